// The Xunlei file browser: listing, search, folders, renames, the recycle
// bin, copies, moves and shares through the core's Xunlei commands, each
// signed with the access token and device id of the slot's credential.
import { command } from './commands'
import type { XunleiListEntry, XunleiListReply } from './commands'
import type {
  CopySource,
  CopyTarget,
  DriveFileEntry,
  FileBrowserService,
  FileCopyCapability,
  FileOperationsCapability,
  FolderContentOptions,
  FolderListing,
  FolderPage,
  OperationAnswer,
  SearchCapability,
  SearchPage,
  ShareAnswer,
  ShareCreateOptions,
  ShareCreationCapability,
} from '../contract'
import { formatFileSize } from '../common/format'
import { folderByPath, walkFolder, wholeEntries } from '../common/folderWalk'
import { FolderMissing } from '../common/items'
import { messageOf } from '../common/wait'
import { ListingCut } from '../../bridge/errors'
import { parseXunleiCredential } from './credentialText'

export const XUNLEI_CREDENTIAL_MISSING = '迅雷凭证缺失，请重新登录迅雷账号'
export const XUNLEI_LIST_FAILED = '迅雷列目录失败'
export const XUNLEI_SEARCH_FAILED = '迅雷搜索失败'

export interface XunleiTokens {
  accessToken: string
  deviceId: string
}

/** A drive folder id as the core takes it: "", "0" and "/" are the root (""). */
export function xunleiParentId(folder: string | undefined | null): string {
  const id = String(folder ?? '').trim()
  return id === '0' || id === '/' ? '' : id
}

/** The slot's credential, re-read by `updateCookie`; its tokens or the missing-credential failure. */
export class XunleiCredentialHolder {
  private credential: XunleiTokens = { accessToken: '', deviceId: '' }

  constructor(credential = '') {
    this.updateCookie(credential)
  }

  updateCookie(credential: string): void {
    const { accessToken, deviceId } = parseXunleiCredential(credential)
    this.credential = { accessToken, deviceId }
  }

  /** The tokens every command is signed with; throws when either is missing. */
  tokens(): XunleiTokens {
    if (!this.credential.accessToken || !this.credential.deviceId) throw new Error(XUNLEI_CREDENTIAL_MISSING)
    return { ...this.credential }
  }
}

export const XUNLEI_PHASE_COMPLETE = 'PHASE_TYPE_COMPLETE'

const pendingPhase = (phase: unknown): phase is string => typeof phase === 'string' && phase !== '' && phase !== XUNLEI_PHASE_COMPLETE

/**
 * Whether an entry is only the placeholder an announced upload made: its
 * phase (in `original`) is one other than complete. Its size is the one
 * announced; it holds none of it.
 */
export function isPlaceholder(entry: { original?: unknown }): boolean {
  return pendingPhase((entry.original as { phase?: unknown } | null | undefined)?.phase)
}

/** A listing entry in the browsers' common shape; a placeholder keeps its phase in `original`. */
export function xunleiEntry(raw: XunleiListEntry, parentId = ''): DriveFileEntry {
  const size = Number(raw.size)
  return {
    id: String(raw.id ?? ''),
    name: String(raw.name ?? ''),
    size: Number.isFinite(size) ? size : 0,
    isDirectory: raw.is_dir === true,
    updatedAt: raw.modified_time,
    parentId: parentId || '0',
    ...(pendingPhase(raw.phase) ? { original: { phase: raw.phase } } : {}),
  }
}

const collator = new Intl.Collator('zh-CN')
const byName = (a: DriveFileEntry, b: DriveFileEntry) => collator.compare(a.name, b.name)
const timeOf = (entry: DriveFileEntry) => {
  const at = Date.parse(String(entry.updatedAt ?? ''))
  return Number.isFinite(at) ? at : 0
}

const ORDERS: Readonly<Record<string, (a: DriveFileEntry, b: DriveFileEntry) => number>> = Object.freeze({
  name: byName,
  name_desc: (a, b) => byName(b, a),
  time_asc: (a, b) => timeOf(a) - timeOf(b),
  size: (a, b) => a.size - b.size,
  size_desc: (a, b) => b.size - a.size,
  time: (a, b) => timeOf(b) - timeOf(a),
})

/** Folders first, then by `sortBy` ("time", newest first, for anything unknown), ties by name. */
export function sortXunleiEntries(entries: DriveFileEntry[], sortBy = 'time'): DriveFileEntry[] {
  const order = Object.prototype.hasOwnProperty.call(ORDERS, sortBy) ? ORDERS[sortBy] : ORDERS.time
  return [...entries].sort((a, b) => Number(b.isDirectory) - Number(a.isDirectory) || order(a, b) || byName(a, b))
}

/**
 * The service's own words in a core text that carries its JSON reply
 * ("列表失败: {"error":"unauthenticated",…,"error_description":"…"}"): the
 * step and the `error_description` (else `error`); other texts unchanged.
 */
export function xunleiWords(message: string): string {
  const start = message.indexOf('{')
  if (start < 0) return message
  const field = (name: string) => {
    const found = new RegExp(`"${name}"\\s*:\\s*("(?:[^"\\\\]|\\\\.)*")`).exec(message.slice(start))
    if (!found) return ''
    try {
      return String(JSON.parse(found[1])).trim()
    } catch {
      return ''
    }
  }
  const said = field('error_description') || field('error')
  if (!said) return message
  const step = message.slice(0, start).trim()
  return step ? `${step} ${said}` : said
}

function failure(reply: { message?: string | null } | null | undefined, fallback: string): string {
  const message = typeof reply?.message === 'string' ? reply.message.trim() : ''
  return message ? xunleiWords(message) : fallback
}

/** The message of a successful reply (the core says there when a list was cut short). */
function notice(reply: { message?: string | null }): { notice?: string } {
  const message = typeof reply.message === 'string' ? reply.message.trim() : ''
  return message ? { notice: message } : {}
}

export class XunleiFileBrowserService
  extends XunleiCredentialHolder
  implements FileBrowserService, SearchCapability, FileOperationsCapability, FileCopyCapability, ShareCreationCapability
{
  /** Every live entry of a folder (all pages, as the core follows them); a cut listing fails with the core's note. */
  async listFolder(folder: string): Promise<DriveFileEntry[]> {
    return wholeEntries(await this.listWholeFolder(folder))
  }

  /**
   * The entries, every page as the core follows the page tokens; a listing
   * the core cut short carries its note, a failed page throws `ListingCut`
   * in the drive's words.
   */
  async listWholeFolder(folder: string): Promise<FolderListing> {
    const parentId = xunleiParentId(folder)
    const reply: XunleiListReply = await command('xunlei_drive_list', { ...this.tokens(), parentId }).catch((error: unknown) => {
      throw new ListingCut(xunleiWords(messageOf(error)) || XUNLEI_LIST_FAILED)
    })
    if (reply?.success !== true) throw new ListingCut(failure(reply, XUNLEI_LIST_FAILED))
    const said = notice(reply)
    return { files: (reply.files ?? []).map((raw) => xunleiEntry(raw, parentId)), complete: !said.notice, ...said }
  }

  /** The drive lists a folder whole: page 1 holds everything, later pages are empty. A view shows a cut listing with its note. */
  async getFolderContent(folder = '0', page = 1, _pageSize = 100, options: FolderContentOptions = {}): Promise<FolderPage> {
    if (page !== 1) return { files: [], hasMore: false, total: 0 }
    const listed = await this.listWholeFolder(folder)
    const files = sortXunleiEntries(listed.files, String(options.sortBy ?? 'time'))
    return { files, hasMore: false, total: files.length, ...(listed.notice ? { notice: listed.notice } : {}) }
  }

  async getAllFolderContent(folder = '0', recursive = false, abortSignal?: AbortSignal, maxDepth = Infinity): Promise<DriveFileEntry[]> {
    return walkFolder(this, folder, { recursive, maxDepth, signal: abortSignal, withPaths: true, order: (entries) => sortXunleiEntries(entries, 'name') })
  }

  /** The id of a folder path, each segment a folder of its parent; "/" is "0". */
  async getFolderFidByPath(path: string): Promise<string> {
    return folderByPath(this, path, { root: '0', missing: (segment) => new FolderMissing(`文件夹不存在: ${segment} (在路径 ${path} 中)`) })
  }

  async searchFiles(keyword: string, _folder?: string, page = 1): Promise<SearchPage> {
    if (!keyword.trim()) return { files: [], total: 0, hasMore: false, page }
    const reply = await command('xunlei_drive_search', { ...this.tokens(), keyword, parentId: '' })
    if (reply?.success !== true) throw new Error(failure(reply, XUNLEI_SEARCH_FAILED))
    const files = sortXunleiEntries((reply.files ?? []).map((raw) => xunleiEntry(raw)), 'name')
    return { files, total: files.length, hasMore: false, page, ...notice(reply) }
  }

  formatFileSize(bytes: number): string {
    return formatFileSize(bytes)
  }

  async createFolder(parentFid: string, name: string): Promise<OperationAnswer<{ fid: string }>> {
    const reply = await command('xunlei_mkdir', { ...this.tokens(), parentId: xunleiParentId(parentFid), name })
    if (reply?.success === true && reply.id) return { success: true, fid: reply.id }
    return { success: false, error: failure(reply, '创建文件夹失败') }
  }

  async renameFile(fid: string, name: string): Promise<OperationAnswer> {
    const reply = await command('xunlei_rename', { ...this.tokens(), fileId: fid, name })
    return reply?.success === true ? { success: true } : { success: false, error: failure(reply, '重命名失败') }
  }

  /** Moves the entries to the recycle bin one by one; the first refusal ends it. */
  async deleteFiles(fids: string[]): Promise<OperationAnswer<{ taskId: string }>> {
    for (const fileId of fids) {
      const reply = await command('xunlei_trash', { ...this.tokens(), fileId })
      if (reply?.success !== true) return { success: false, error: failure(reply, '删除失败') }
    }
    return { success: true, taskId: '' }
  }

  async moveFiles(fids: string[], targetFid: string): Promise<OperationAnswer<{ taskId: string }>> {
    const reply = await command('xunlei_move', { ...this.tokens(), fileIds: fids, parentId: xunleiParentId(targetFid) })
    return reply?.success === true ? { success: true, taskId: '' } : { success: false, error: failure(reply, '移动失败') }
  }

  async copyIntoFolder(source: CopySource, folder: CopyTarget): Promise<OperationAnswer> {
    const reply = await command('xunlei_copy', { ...this.tokens(), fileIds: [source.fid], parentId: xunleiParentId(folder.fid) })
    return reply?.success === true ? { success: true } : { success: false, error: failure(reply, '复制失败') }
  }

  /** One share of the files; the drive's expiration text, else `period` in days (0 or none: permanent). The drive always sets a code. */
  async createShareLink(fids: string[], title: string, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    const days = typeof options.period === 'number' && options.period > 0 ? options.period : 0
    const reply = await command('xunlei_create_share', {
      ...this.tokens(),
      fileIds: fids,
      expirationDays: options.expirationDays || (days > 0 ? String(days) : '-1'),
      restoreLimit: '-1',
      title,
    })
    const url = String(reply?.share_url ?? '')
    if (reply?.success !== true || !url) {
      const error = failure(reply, '分享失败')
      return { success: false, error, message: error }
    }
    const code = String(reply.pass_code ?? '')
    const shareUrl = code && !url.includes('pwd=') ? `${url}?pwd=${code}` : url
    return { success: true, shareUrl, sharePassword: code, message: '分享成功' }
  }
}
