// The file browser of the drives that speak the fid protocol (Quark, UC):
// folder pages, whole folders, path resolution, breadcrumbs and search.
import { NativeHttpClient } from '../../../bridge/http'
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
  SearchCapability,
  SearchPage,
} from '../../contract'
import { formatFileSize, formatTime, getFileIcon } from '../format'
import {
  apiUrl,
  asList,
  asRecord,
  clientKeys,
  failureReply,
  num,
  pathSegments,
  replyMessage,
  text,
  toDriveEntry,
  webOrigin,
  type FidDriveProfile,
  type Json,
} from './protocol'
import { failureText } from '../../../bridge/errors'
import { folderByPath, folderListing, walkFolder } from '../folderWalk'
import { collectPages } from '../../../paging/pages'
import { fidFolderPage } from './pages'
import { interruptibleDelay, messageOf } from '../wait'

export interface BrowserTimings {
  /** Wait between the pages of a whole-folder listing. */
  pageGapMs: number
  /** Wait between two polls of a copy task. */
  copyPollGapMs: number
  /** Polls of a copy task before it counts as unconfirmed. */
  copyMaxPolls: number
}

export const DEFAULT_BROWSER_TIMINGS: BrowserTimings = { pageGapMs: 100, copyPollGapMs: 1000, copyMaxPolls: 10 }

/** The copy task's client keys beyond `pr` and `fr`. */
const COPY_KEYS = { sys: 'win32', ve: '3.19.0' }

export const COPY_TASK_FAILED = '复制任务失败'

/** A copy task that never reported its end within the polls: not known to be done. */
export function copyUnconfirmedText(polls: number): string {
  return `复制未确认：复制任务 ${polls} 次查询后仍未完成，请稍后在网盘中确认`
}

const WHOLE_PAGE_SIZE = 100

const SORTS: Record<string, string> = {
  name: 'file_type:asc,file_name:asc',
  name_desc: 'file_type:asc,file_name:desc',
  time: 'file_type:asc,updated_at:desc',
  time_asc: 'file_type:asc,updated_at:asc',
}

export interface Breadcrumb {
  name: string
  fid: string
  path: string
}

export class FidFileBrowserService implements FileBrowserService, SearchCapability, FileCopyCapability {
  protected readonly http: NativeHttpClient
  protected readonly timings: BrowserTimings

  constructor(
    protected readonly profile: FidDriveProfile,
    cookie: string,
    timings: Partial<BrowserTimings> = {},
  ) {
    this.timings = { ...DEFAULT_BROWSER_TIMINGS, ...timings }
    const origin = webOrigin(profile)
    this.http = new NativeHttpClient({
      Host: new URL(apiUrl(profile, '/')).host,
      Accept: 'application/json, text/plain, */*',
      'Accept-Language': 'zh-CN',
      'Content-Type': 'application/json;charset=UTF-8',
      Origin: origin,
      Referer: `${origin}/`,
      'User-Agent': profile.browserUserAgent,
      Cookie: cookie,
    })
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
  }

  getCookie(): string {
    return this.http.getCookie() ?? ''
  }

  protected get keys(): Record<string, string> {
    return clientKeys(this.profile)
  }

  /** One page for a view; a run reads whole folders through `listWholeFolder`. */
  async getFolderContent(fid = '0', page = 1, pageSize = 50, options: FolderContentOptions = {}): Promise<FolderPage> {
    try {
      const answer = await fidFolderPage(this.http, this.profile, fid, page, pageSize, {
        sort: SORTS[options.sortBy ?? 'time'] ?? SORTS.time,
        extra: { _fetch_total: '1', _fetch_sub_dirs: '0' },
        timeout: options.timeout,
        signal: options.abortSignal,
      })
      const files = answer.items.map(toDriveEntry)
      const total = answer.total ? answer.total : files.length
      return { files, hasMore: page * pageSize < total, total }
    } catch (error) {
      // A stop is no failure.
      if (!options.abortSignal?.aborted) console.error('获取文件夹内容失败:', error instanceof Error ? error.message : error)
      throw error
    }
  }

  /** Every entry of one folder, 100 per page, read by the paging rule; a cut is the listing's notice. */
  async listWholeFolder(fid: string, signal?: AbortSignal): Promise<FolderListing> {
    const collected = await collectPages<Json>((page) => fidFolderPage(this.http, this.profile, fid, page, WHOLE_PAGE_SIZE, { signal }), {
      pageSize: WHOLE_PAGE_SIZE,
      keyOf: (item) => text(item.fid),
      signal,
      pause: () => interruptibleDelay(this.timings.pageGapMs, signal),
      // A listing that failed says why in the drive's words; the folder may well exist.
      failure: (error) => failureText(error, `无法访问文件夹: ${fid}`),
    })
    return folderListing(collected, toDriveEntry)
  }

  /** A folder or sub-folder not listed whole fails the walk. */
  async getAllFolderContent(fid = '0', recursive = false, abortSignal?: AbortSignal, maxDepth = 5): Promise<DriveFileEntry[]> {
    if (abortSignal?.aborted) throw new Error('已取消')
    return walkFolder(this, fid, { recursive, maxDepth, signal: abortSignal })
  }

  /**
   * The folder id of a "/"-separated path. Each folder is read whole, so a
   * folder beyond the first page is found.
   */
  async getFolderFidByPath(path: string): Promise<string> {
    return folderByPath(this, pathSegments(path ?? '').join('/'), { root: '0', missing: (segment) => new Error(`找不到文件夹: ${segment}`) })
  }

  /**
   * Copies one file into a folder and waits for the copy task: status 2 is
   * done, 3 failed; a task still running after the last poll is reported as
   * unconfirmed, never as done.
   */
  async copyIntoFolder(source: CopySource, folder: CopyTarget, signal?: AbortSignal): Promise<OperationAnswer> {
    const keys = { pr: this.profile.pr, fr: 'pc', ...COPY_KEYS }
    let taskId = ''
    try {
      const reply = asRecord(
        await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/copy'), {
          params: keys,
          data: { to_pdir_fid: folder.fid, filelist: [source.fid], action_type: 2, copy_source: 1 },
          abortSignal: signal,
        }),
      )
      if (reply.code !== 0) return { success: false, error: `复制失败: ${replyMessage(reply) || '未知错误'}` }
      taskId = text(asRecord(reply.data).task_id)
    } catch (error) {
      const refused = failureReply(error)
      return { success: false, error: `复制失败: ${(refused && replyMessage(refused)) || messageOf(error, '未知错误')}` }
    }
    if (!taskId) return { success: true }
    const polls = this.timings.copyMaxPolls
    for (let attempt = 0; attempt < polls; attempt++) {
      try {
        const task = asRecord(
          await this.http.get(apiUrl(this.profile, '/1/clouddrive/task'), {
            params: { ...keys, task_id: taskId, retry_index: attempt },
            abortSignal: signal,
          }),
        )
        const status = asRecord(task.data).status
        if (task.code === 0 && status === 2) return { success: true }
        if (task.code === 0 && status === 3) return { success: false, error: COPY_TASK_FAILED }
      } catch (error) {
        if (signal?.aborted) return { success: false, error: messageOf(error, '复制已取消') }
        // A failed poll is one poll without an answer.
      }
      if (attempt < polls - 1) {
        try {
          await interruptibleDelay(this.timings.copyPollGapMs, signal)
        } catch (error) {
          return { success: false, error: messageOf(error) }
        }
      }
    }
    return { success: false, error: copyUnconfirmedText(polls) }
  }

  async buildBreadcrumbs(path: string): Promise<Breadcrumb[]> {
    const crumbs: Breadcrumb[] = [{ name: '根目录', fid: '0', path: '/' }]
    let sofar = ''
    for (const segment of pathSegments(path ?? '')) {
      sofar += `/${segment}`
      try {
        crumbs.push({ name: segment, fid: await this.getFolderFidByPath(sofar), path: sofar })
      } catch {
        break
      }
    }
    return crumbs
  }

  async searchFiles(keyword: string, fid = '0', page = 1, pageSize = 50): Promise<SearchPage> {
    try {
      const params: Record<string, unknown> = {
        pr: this.profile.pr,
        fr: 'pc',
        q: keyword,
        _page: page,
        _size: pageSize,
        _fetch_total: 1,
        _sort: 'file_type:desc,updated_at:desc',
        _is_hl: 1,
      }
      if (fid !== '0') params.pdir_fid = fid
      const reply = asRecord(await this.http.get(apiUrl(this.profile, '/1/clouddrive/file/search'), { params }))
      const data = asRecord(reply.data)
      if (!Array.isArray(data.list)) return { files: [], total: 0, hasMore: false, page }
      const files = asList(data.list).map((raw) => ({
        ...toDriveEntry(raw),
        dir: raw.type === 0,
        path: text(raw.path),
      }))
      const total = numOrUndefined(data.total) ?? numOrUndefined(asRecord(data.metadata).total) ?? files.length
      return { files, total, hasMore: files.length === pageSize && page * pageSize < total, page }
    } catch (error) {
      console.error('搜索文件失败:', error instanceof Error ? error.message : error)
      throw error
    }
  }

  globalSearch(keyword: string, page = 1, pageSize = 50): Promise<SearchPage> {
    return this.searchFiles(keyword, '0', page, pageSize)
  }

  searchInFolder(keyword: string, fid: string, page = 1, pageSize = 50): Promise<SearchPage> {
    return this.searchFiles(keyword, fid, page, pageSize)
  }

  getFileIcon(entry: Pick<DriveFileEntry, 'isDirectory' | 'name'>): string {
    return getFileIcon(entry)
  }

  formatFileSize(bytes: number): string {
    return formatFileSize(bytes)
  }

  formatTime(seconds: string | number): string {
    return formatTime(seconds)
  }
}

function numOrUndefined(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : typeof value === 'string' && value !== '' ? num(value) : undefined
}
