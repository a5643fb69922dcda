// The Baidu file browser: folders listed by full path through the web API
// with the account's cookie (or the open-platform token when the account has
// none); search and folder creation through the open platform.
import { NativeHttpClient } from '../../bridge/http'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { formatFileSize } from '../common/format'
import { folderListing, walkFolder } from '../common/folderWalk'
import { collectPages } from '../../paging/pages'
import { interruptibleDelay } from '../common/wait'
import type {
  CopySource,
  CopyTarget,
  DriveFileEntry,
  FileBrowserService,
  FileCopyCapability,
  FolderContentOptions,
  FolderListing,
  FolderPage,
  OperationAnswer,
} from '../contract'
import { baiduContext, collapseSlashes, errnoOf, FORM_TYPE, JSON_ACCEPT, panOrigin, panUrl, parentPath, WEB_USER_AGENT, type BaiduContext } from './common'
import { errorToText, formatBaiduErrno } from './errno'
import { BaiduOfficialFileService, type OfficialFileOptions } from './officialFiles'
import { httpStatus, messageOf } from '../../bridge/errors'

const SORTS: Record<string, [order: string, desc: string]> = {
  name: ['name', '0'],
  name_desc: ['name', '1'],
  time: ['time', '1'],
  time_asc: ['time', '0'],
  size: ['size', '0'],
  size_desc: ['size', '1'],
}

const WHOLE_PAGE = 100

export interface BrowserOptions extends OfficialFileOptions {
  /** The open-platform client for search and folder creation (default: the active slot's). */
  official?: BaiduOfficialFileService
}

/** A Baidu listing record in the common shape. */
export function convertBaiduFileToUnified(record: Json, now = Date.now()): DriveFileEntry {
  const path = text(record.path)
  const mtime = num(record.server_mtime)
  return {
    id: text(record.fs_id),
    name: text(record.server_filename) || '未知文件',
    isDirectory: num(record.isdir) === 1,
    size: num(record.size),
    updatedAt: mtime > 0 ? String(Math.floor(mtime)) : String(Math.floor(now / 1000)),
    parentId: parentPath(path),
    path,
    original: record,
  }
}

export class BaiduFileBrowserService implements FileBrowserService, FileCopyCapability {
  private readonly http: NativeHttpClient
  private cookie: string
  private officialToken = ''
  private readonly official: BaiduOfficialFileService
  private readonly context: BaiduContext

  constructor(cookie: string, options: BrowserOptions = {}) {
    this.cookie = cookie
    this.context = baiduContext(options)
    this.official = options.official ?? new BaiduOfficialFileService(undefined, options)
    this.http = new NativeHttpClient({
      Cookie: cookie,
      'User-Agent': WEB_USER_AGENT,
      Accept: JSON_ACCEPT,
      'Content-Type': FORM_TYPE,
      Referer: `${panOrigin()}/`,
    })
  }

  setOfficialToken(token: string): void {
    this.officialToken = token
  }

  updateCookie(cookie: string): void {
    console.log('🔄 更新BaiduFileBrowserService的Cookie')
    this.cookie = cookie
    this.http.setCookie(cookie)
  }

  async getFileList(dir = '/', page = 1, pageSize = 100, order = 'name', desc = '0', options: { abortSignal?: AbortSignal; timeout?: number } = {}): Promise<FolderPage> {
    try {
      const params: Record<string, unknown> = { method: 'list', order, desc, showempty: '0', web: '1', start: (page - 1) * pageSize, limit: pageSize, dir }
      if (!this.cookie && this.officialToken) params.access_token = this.officialToken
      const reply = asRecord(await this.http.get(panUrl('/rest/2.0/xpan/file'), { params, abortSignal: options.abortSignal, timeout: options.timeout }))
      const errno = errnoOf(reply)
      if (errno !== 0) {
        const message = formatBaiduErrno(errno, { action: '获取文件列表', fallbackMsg: text(reply.errmsg) || undefined })
        if (errno === -9) console.warn(`[百度] 目录不存在: ${dir}`)
        // The errno travels with the text: callers tell rate limiting by it.
        throw Object.assign(new Error(message), { errno })
      }
      const records = Array.isArray(reply.list) ? asList(reply.list) : []
      const files = records.map((record, index) => {
        try {
          return convertBaiduFileToUnified(record)
        } catch {
          return {
            id: record.fs_id !== undefined ? text(record.fs_id) : `error_${index}`,
            name: text(record.server_filename) || `错误文件_${index}`,
            isDirectory: false,
            size: 0,
            updatedAt: new Date().toISOString(),
            parentId: '',
            path: text(record.path),
            original: record,
          }
        }
      })
      return { files, hasMore: files.length >= pageSize, total: files.length }
    } catch (error) {
      const message = messageOf(error)
      if (message.includes('bdstoken')) throw new Error(`文件列表加载失败: ${message}`)
      if (httpStatus(error) === 401) throw new Error('百度网盘登录已过期，请重新扫码登录')
      throw error
    }
  }

  /** Baidu folders are named by path. */
  async getFolderFidByPath(path: string): Promise<string> {
    return path
  }

  getFolderContent(dir = '/', page = 1, pageSize = 100, options: FolderContentOptions = {}): Promise<FolderPage> {
    const [order, desc] = SORTS[options.sortBy ?? 'name'] ?? SORTS.name
    return this.getFileList(dir, page, pageSize, order, desc, { abortSignal: options.abortSignal, timeout: options.timeout })
  }

  /** Every entry of one folder, page by page through the paging rule; a cut is the listing's notice. */
  async listWholeFolder(dir: string, abortSignal?: AbortSignal): Promise<FolderListing> {
    const collected = await collectPages(
      async (page) => ({ items: (await this.getFileList(dir, page, WHOLE_PAGE, 'name', '0', { abortSignal })).files }),
      {
        pageSize: WHOLE_PAGE,
        keyOf: (entry) => entry.id,
        signal: abortSignal,
        pause: () => interruptibleDelay(this.context.timings.pageGapMs, abortSignal),
        failure: (error) => messageOf(error, `列目录失败: ${dir}`),
      },
    )
    return folderListing(collected, (entry) => entry)
  }

  /**
   * Every entry of a folder, and of its subfolders when recursive. A folder
   * or subfolder that failed or was cut short fails the call (a partial
   * listing would read as missing files).
   */
  async getAllFolderContent(dir = '/', recursive = false, abortSignal?: AbortSignal, maxDepth = 5): Promise<DriveFileEntry[]> {
    const enter = (entry: DriveFileEntry, folder: string) => (folder === '/' ? `/${entry.name}` : `${folder}/${entry.name}`)
    return walkFolder(this, dir, { recursive, maxDepth, signal: abortSignal, enter })
  }

  convertBaiduFileToUnified(record: Json): DriveFileEntry {
    return convertBaiduFileToUnified(record)
  }

  getParentPath(path: string): string {
    return parentPath(path)
  }

  async searchFiles(keyword: string, dir = '/'): Promise<DriveFileEntry[]> {
    try {
      return (await this.official.search(keyword, dir, '1')).map((record) => convertBaiduFileToUnified(record))
    } catch (error) {
      console.error('搜索文件失败:', error instanceof Error ? error.message : error)
      throw error
    }
  }

  formatFileSize(bytes: number): string {
    return formatFileSize(bytes)
  }

  /** Copies a file (named by path) into a folder (named by path) through the open platform. */
  async copyIntoFolder(source: CopySource, folder: CopyTarget, signal?: AbortSignal): Promise<OperationAnswer> {
    const name = source.name || '未知文件'
    try {
      const reply = await this.official.copy([{ path: source.path || `/${name}`, dest: folder.path || '/', newname: name }], signal)
      const errno = errnoOf(reply)
      if (errno === 0) return { success: true }
      return { success: false, error: formatBaiduErrno(errno, { action: '复制', fallbackMsg: text(reply.errmsg) || undefined }) }
    } catch (error) {
      return { success: false, error: errorToText(error) }
    }
  }

  async createFolder(name: string, parentPath = '/'): Promise<{ success: boolean; error?: string }> {
    try {
      const made = await this.official.createFolder(collapseSlashes(`${parentPath}/${name}`))
      return made ? { success: true } : { success: false, error: '创建文件夹失败' }
    } catch (error) {
      return { success: false, error: messageOf(error) }
    }
  }
}
