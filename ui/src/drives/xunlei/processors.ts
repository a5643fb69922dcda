// The Xunlei cleaner and rename processors: folders listed whole by id
// through the file browser ("0", "" and "/" are the root), advertising
// files moved to the recycle bin, names changed by id.
import { CleanerService, RenameService } from '../../tasks/processors/organiseServices'
import { stripCharacters } from '../../tasks/processors/renameRules'
import type { OperationResult, ScanOptions, TargetItem } from '../../tasks/processors/types'
import { entryItem, FolderMissing } from '../common/items'
import { XunleiFileBrowserService } from './client'
import { XUNLEI } from './constants'
import type { Page } from '../../paging/pages'

/** Characters a name on the drive cannot hold: the path separators. */
export const XUNLEI_REFUSED_CHARACTERS = '\\/'

/** A whole folder on page 1, the drive's end with it; a cut listing throws `ListingCut`. */
async function listing(browser: XunleiFileBrowserService, folderId: string, page: number): Promise<Page<TargetItem>> {
  if (page !== 1) return { items: [], more: false }
  return { items: (await browser.listFolder(folderId)).map(entryItem), more: false }
}

/**
 * A root given as a "/"-path is resolved by name; an id is taken as it is.
 * Only a folder the listings do not hold is missing; a refused listing fails with the drive's words.
 */
async function rootId(browser: XunleiFileBrowserService, root: string): Promise<string> {
  const text = root.trim()
  if (text === '' || text === '0' || text === '/' || text === '根目录') return ''
  if (!text.startsWith('/')) return text
  let id: string
  try {
    id = await browser.getFolderFidByPath(text)
  } catch (error) {
    if (error instanceof FolderMissing) throw new Error(`找不到文件夹: ${root}`)
    throw error
  }
  return id === '0' ? '' : id
}

export class XunleiCleanerService extends CleanerService {
  private readonly browser: XunleiFileBrowserService

  constructor(credentials: string) {
    super(XUNLEI, credentials)
    this.browser = new XunleiFileBrowserService(credentials)
  }

  fetchPage(folderId: string, page: number): Promise<Page<TargetItem>> {
    return listing(this.browser, folderId, page)
  }

  override async *scanFolder(root: string, options: Parameters<CleanerService['scanFolder']>[1] = {}): ReturnType<CleanerService['scanFolder']> {
    yield* super.scanFolder(await rootId(this.browser, root), options)
  }

  protected async deleteItem(item: TargetItem): Promise<OperationResult> {
    const answer = await this.browser.deleteFiles([this.getItemId(item)])
    if (answer.success) return { success: true, message: '删除成功' }
    return { success: false, message: answer.error, error: answer.error }
  }
}

export class XunleiRenameService extends RenameService {
  private readonly browser: XunleiFileBrowserService

  constructor(credentials: string) {
    super(XUNLEI, credentials)
    this.browser = new XunleiFileBrowserService(credentials)
  }

  cleanName(name: string): string {
    return stripCharacters(name, XUNLEI_REFUSED_CHARACTERS)
  }

  fetchPage(folderId: string, page: number, _options?: ScanOptions): Promise<Page<TargetItem>> {
    return listing(this.browser, folderId, page)
  }

  override async *scanFolder(root: string, options: Parameters<RenameService['scanFolder']>[1] = {}): ReturnType<RenameService['scanFolder']> {
    yield* super.scanFolder(await rootId(this.browser, root), options)
  }

  protected async renameItem(item: TargetItem, newName: string): Promise<OperationResult> {
    const answer = await this.browser.renameFile(this.getItemId(item), newName)
    const data = { originalName: this.getItemName(item), newName }
    if (answer.success) return { success: true, message: '重命名成功', data }
    return { success: false, message: answer.error || '重命名失败', error: answer.error || '重命名失败', data }
  }
}
