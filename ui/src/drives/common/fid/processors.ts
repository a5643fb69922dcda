// The cleaner and rename processors of the drives that speak the fid
// protocol (Quark, UC): listing, root resolution, delete and the name
// clean-up. Each drive's module builds them with its profile.
import { NativeHttpClient } from '../../../bridge/http'
import { CleanerService, RenameService } from '../../../tasks/processors/organiseServices'
import { stripCharacters } from '../../../tasks/processors/renameRules'
import type { OperationResult, ScanOptions, TargetItem } from '../../../tasks/processors/types'
import type { WalkOptions, WalkPage } from '../../../tasks/processors/baseBusinessService'
import type { DiskType } from '../../../config/driveIds'
import { FidFileBrowserService } from './browser'
import { FolderMissing } from '../items'
import { apiUrl, asRecord, clientKeys, num, replyMessage, text, webOrigin, type FidDriveProfile, type Json } from './protocol'
import { ListingCut, failureText, messageOf } from '../../../bridge/errors'
import { readWhole, type Page } from '../../../paging/pages'
import { fidFolderPage } from './pages'

/** User agent of every processor request but the Quark cleaner's. */
export const PROCESSOR_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'

/** Characters the drives refuse in a name. */
export const FID_REFUSED_CHARACTERS = '\\[]:<>|*?,/%'

const CLEANER_PAGE_SIZE = 30
const RENAME_PAGE_SIZE = 40
const WALK_PAGE_SIZE = 100

export function processorHttp(profile: FidDriveProfile, cookie: string, userAgent: string, contentType: string): NativeHttpClient {
  const origin = webOrigin(profile)
  return new NativeHttpClient({
    Cookie: cookie,
    Accept: 'application/json, text/plain, */*',
    'Content-Type': contentType,
    Origin: origin,
    Referer: `${origin}/`,
    'User-Agent': userAgent,
  })
}

/** A listing entry as the processors yield it. */
export function fidItem(raw: Json): TargetItem {
  const fid = text(raw.fid)
  const name = text(raw.file_name)
  const item: TargetItem = {
    id: fid,
    name,
    isDirectory: raw.dir === true,
    size: num(raw.size),
    original: raw,
  }
  if (typeof raw.path === 'string' && raw.path !== '') item.path = raw.path
  return item
}

/** A root the drive lists as it is: "0" or a lower-case hexadecimal fid. */
function isFid(root: string): boolean {
  return root === '0' || /^[0-9a-f]+$/.test(root)
}

export class FidCleanerService extends CleanerService {
  protected readonly http: NativeHttpClient

  constructor(
    diskType: DiskType,
    cookie: string,
    protected readonly profile: FidDriveProfile,
    userAgent: string,
    private readonly browser: () => Pick<FidFileBrowserService, 'getFolderFidByPath'>,
  ) {
    super(diskType, cookie)
    this.http = processorHttp(profile, cookie, userAgent, 'application/json;charset=UTF-8')
  }

  override getOptimalPageSize(): number {
    return CLEANER_PAGE_SIZE
  }

  /** One page of a folder with the announced total; a failed or refused listing throws with the drive's message. */
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<Page<TargetItem>> {
    const answer = await fidFolderPage(this.http, this.profile, folderId === '/' ? '0' : folderId, page, CLEANER_PAGE_SIZE, {
      sort: options.sortByTime ? 'updated_at:desc' : 'file_name:asc',
      extra: { _fetch_total: '1', _fetch_sub_dirs: '0' },
      signal: options.signal,
    })
    return { items: answer.items.map(fidItem), total: answer.total }
  }

  override async *scanFolder(root: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    let folder = root === '/' || root === '' ? '0' : root
    if (!isFid(folder)) {
      try {
        folder = await this.browser().getFolderFidByPath(root)
      } catch (error) {
        // Only a folder the listing does not hold is missing; a failed listing says why.
        if (messageOf(error).startsWith('找不到文件夹')) throw new Error(`找不到文件夹: ${root}`)
        if (error instanceof ListingCut) throw error
        throw new Error(failureText(error, `无法访问文件夹: ${root}`))
      }
    }
    yield* super.scanFolder(folder, options)
  }

  protected async deleteItem(item: TargetItem): Promise<OperationResult> {
    const reply = asRecord(
      await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/delete'), {
        params: clientKeys(this.profile),
        body: JSON.stringify({ action_type: 2, filelist: [this.getItemId(item)], exclude_fids: [] }),
      }),
    )
    if (reply.status === 200) return { success: true, message: '删除成功' }
    return { success: false, message: replyMessage(reply) || '删除失败', error: `status:${text(reply.status)}` }
  }
}

/**
 * The rename processors' path walk: each segment a folder of its parent,
 * the parent read whole by the paging rule, so a folder past the first page
 * is found and a cut listing fails rather than read as "missing".
 */
export async function walkToFolder(path: string, listPage: (folderId: string, page: number) => Promise<Page<TargetItem>>): Promise<string> {
  if (path === '/' || path === '' || path === '根目录') return '0'
  let current = '0'
  for (const segment of path.split('/').filter((part) => part !== '')) {
    const parent = current
    const entries = await readWhole((page) => listPage(parent, page), { pageSize: WALK_PAGE_SIZE, keyOf: (item) => item.id })
    const found = entries.find((item) => item.isDirectory && item.name === segment)
    if (!found) throw new FolderMissing(`文件夹不存在: ${segment} (在路径 ${path} 中)`)
    current = found.id
  }
  return current
}

/** Rename on a fid drive: the listing and rename call are the drive's. */
export abstract class FidRenameService extends RenameService {
  protected abstract listPage(folderId: string, page: number, pageSize: number, options: ScanOptions): Promise<Page<TargetItem>>

  override getOptimalPageSize(): number {
    return RENAME_PAGE_SIZE
  }

  cleanName(name: string): string {
    return stripCharacters(name, FID_REFUSED_CHARACTERS)
  }

  /** One page of a folder; a failed listing throws with the drive's message. */
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<Page<TargetItem>> {
    return this.listPage(folderId === '/' ? '0' : folderId, page, RENAME_PAGE_SIZE, options)
  }

  override async *scanFolder(root: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    let folder = root === '/' || root === '' || root === '根目录' ? '0' : root
    if (!isFid(folder)) {
      try {
        folder = await walkToFolder(root, (id, page) => this.listPage(id, page, WALK_PAGE_SIZE, {}))
      } catch (error) {
        console.warn('[rename] 路径解析失败:', messageOf(error))
        // Only a folder the listing does not hold is missing; a cut listing says why.
        if (error instanceof FolderMissing) throw new Error(`无法找到文件夹: ${root}`)
        if (error instanceof ListingCut) throw error
        throw new Error(failureText(error, `无法访问文件夹: ${root}`))
      }
    }
    yield* super.scanFolder(folder, options)
  }
}
