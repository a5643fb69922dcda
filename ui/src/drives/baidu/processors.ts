// The Baidu cleaner and rename processors, on the open-platform file client
// of the processor's account slot. Folders are addressed by path.
import type { OperationResult, ScanOptions, TargetItem } from '../../tasks/processors/types'
import { CleanerService, RenameService } from '../../tasks/processors/organiseServices'
import { stripCharacters } from '../../tasks/processors/renameRules'
import { asList, text, type Json } from '../../bridge/json'
import { errnoOf } from './common'
import { formatBaiduErrno } from './errno'
import { BaiduOfficialFileService, getBaiduFolderPage, renameBaiduFile, type OfficialFileOptions } from './officialFiles'

/** Characters Baidu refuses in a name. */
export const BAIDU_REFUSED_CHARACTERS = '<>|*?,/'

const CLEANER_PAGE_SIZE = 50
const RENAME_PAGE_SIZE = 40

function baiduItem(raw: Json): TargetItem {
  const name = text(raw.server_filename)
  const isdir = Number(raw.isdir) === 1 ? 1 : 0
  return {
    id: text(raw.path) || text(raw.fs_id),
    name,
    isDirectory: isdir === 1,
    path: text(raw.path) || undefined,
    size: Number(raw.size) || 0,
    original: raw,
  }
}

function folderOf(root: string): string {
  return root === '' || root === '0' ? '/' : root
}

export class BaiduCleanerService extends CleanerService {
  readonly official: BaiduOfficialFileService

  constructor(credentials: string, slotId?: number, options: OfficialFileOptions = {}) {
    super('baidu', credentials)
    this.official = new BaiduOfficialFileService(slotId, options)
  }

  override getOptimalPageSize(): number {
    return CLEANER_PAGE_SIZE
  }

  /** One page of a folder; a failed listing throws (the walk decides what it means). */
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[]> {
    const byTime = options.sortByTime === true
    const list = await this.official.list(folderOf(folderId), page, CLEANER_PAGE_SIZE, byTime ? 'time' : 'name', byTime ? '1' : '0')
    return list.map(baiduItem)
  }

  protected async deleteItem(item: TargetItem): Promise<OperationResult> {
    const reply = await this.official.deleteFiles([String(item.path ?? item.id)])
    const errno = errnoOf(reply)
    if (errno === 0) return { success: true, message: '删除成功' }
    return {
      success: false,
      message: formatBaiduErrno(errno, { action: '删除', detailErrno: errnoOf(asList(reply.info)[0]), fallbackMsg: text(reply.show_msg) || undefined }),
      error: `errno:${errno ?? ''}`,
    }
  }
}

export class BaiduRenameService extends RenameService {
  readonly official: BaiduOfficialFileService

  constructor(credentials: string, slotId?: number, options: OfficialFileOptions = {}) {
    super('baidu', credentials)
    this.official = new BaiduOfficialFileService(slotId, options)
  }

  override getOptimalPageSize(): number {
    return RENAME_PAGE_SIZE
  }

  cleanName(name: string): string {
    return stripCharacters(name, BAIDU_REFUSED_CHARACTERS)
  }

  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[]> {
    const entries = await getBaiduFolderPage(this.official, folderOf(folderId), page, { pageSize: RENAME_PAGE_SIZE, sortByTime: options.sortByTime === true })
    return entries.map((entry) => baiduItem(entry as unknown as Json))
  }

  protected renameItem(item: TargetItem, newName: string): Promise<OperationResult> {
    return renameBaiduFile(this.official, { path: String(item.path ?? item.id), filename: this.getItemName(item) }, newName)
  }
}
