// The Quark drive's own share features: creating share links, and keeping
// a folder in step with someone else's share through the drive's
// incremental-update feature.
import { NativeHttpClient } from '../../bridge/http'
import {
  apiUrl,
  asList,
  asRecord,
  clientKeys,
  num,
  pathSegments,
  replyMessage,
  shareApiUrl,
  text,
  webOrigin,
  type Json,
} from '../common/fid/protocol'
import { collectPages } from '../common/paging'
import { interruptibleDelay, messageOf, stoppableDelay } from '../common/wait'
import type {
  FileEventFn,
  LogFn,
  LogLevel,
  ShareAnswer,
  ShareCreateOptions,
  ShareCreationCapability,
  SyncOptions,
  SyncResult,
  SyncType,
  IncrementalSyncService,
} from '../contract'
import { QuarkTransferService } from './client'
import { QUARK_PROFILE } from './profile'
import { sleep } from '../../bridge/globalTicker'

const KEYS = () => clientKeys(QUARK_PROFILE)
const api = (path: string) => apiUrl(QUARK_PROFILE, path)

export const SYNC_STOPPED = '同步已停止'
export const NEVER_SAVED_BY_HAND = '该分享尚未手动转存过，请先在夸克APP中手动保存一次，之后即可使用增量同步'
export const STILL_41013 = '41013 重试后仍未成功，稍后再试'
const NO_UPDATE_TEXT = '没有需要转存的新增内容'
const PASSCODE_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
const LOOKUP_PAGE = 100

/** The header set of the file browser, which share creation uses. */
function browserHeaders(cookie: string): Record<string, string> {
  const origin = webOrigin(QUARK_PROFILE)
  return {
    Host: new URL(api('/')).host,
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: origin,
    Referer: `${origin}/`,
    'User-Agent': QUARK_PROFILE.browserUserAgent,
    Cookie: cookie,
  }
}

/** The fixed header set of every sync request. */
export function syncHeaders(cookie: string): Record<string, string> {
  const origin = webOrigin(QUARK_PROFILE)
  return {
    Cookie: cookie,
    'User-Agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: origin,
    Referer: `${origin}/`,
  }
}

// ---- share creation ------------------------------------------------------

export interface ShareTimings {
  /** Wait between share-task polls. */
  taskGapMs: number
  /** Polls before a share task counts as timed out. */
  maxPolls: number
}

export const DEFAULT_SHARE_TIMINGS: ShareTimings = { taskGapMs: 500, maxPolls: 10 }

export class QuarkShareApiService implements ShareCreationCapability {
  private readonly http: NativeHttpClient
  private readonly timings: ShareTimings

  constructor(cookie: string, timings: Partial<ShareTimings> = {}) {
    this.http = new NativeHttpClient(browserHeaders(cookie))
    this.timings = { ...DEFAULT_SHARE_TIMINGS, ...timings }
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
  }

  generatePasscode(random: () => number = Math.random): string {
    let code = ''
    for (let i = 0; i < 4; i++) code += PASSCODE_CHARS[Math.floor(random() * PASSCODE_CHARS.length)]
    return code
  }

  shareFile(entry: { fid: string; file_name?: string }, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    return this.shareFiles([entry.fid], entry.file_name || '未命名文件', options)
  }

  createShareLink(fids: string[], title: string, options?: ShareCreateOptions): Promise<ShareAnswer> {
    return this.shareFiles(fids, title, options)
  }

  async shareFiles(fids: string[], title: string, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    const signal = options.signal
    try {
      const mode = options.passcodeMode ?? (options.password ? 'custom' : 'none')
      const body: Json = { fid_list: fids, title, url_type: mode === 'none' ? 1 : 2, expired_type: options.period ?? 1 }
      if (mode === 'random') body.passcode = this.generatePasscode()
      else if (mode !== 'none') body.passcode = options.password || this.generatePasscode()
      const created = asRecord(await this.http.post(api('/1/clouddrive/share'), { params: KEYS(), data: body, abortSignal: signal }))
      const taskId = text(asRecord(created.data).task_id)
      if (!taskId) throw new Error(replyMessage(created) || '创建分享失败')
      const shareId = await this.waitForShareTask(taskId, signal)
      if (!shareId) throw new Error('分享任务超时')
      const link = asRecord(
        await this.http.post(api('/1/clouddrive/share/password'), { params: KEYS(), data: { share_id: shareId }, abortSignal: signal }),
      )
      const data = link.data
      if (!data || typeof data !== 'object') throw new Error('获取分享信息失败')
      const record = asRecord(data)
      return { success: true, shareUrl: text(record.share_url), sharePassword: text(record.passcode), message: title }
    } catch (error) {
      const message = messageOf(error, '分享失败')
      return { success: false, error: message, message }
    }
  }

  /** The share id once the share task finishes; null after the last poll. */
  async waitForShareTask(taskId: string, signal?: AbortSignal): Promise<string | null> {
    for (let poll = 0; poll < this.timings.maxPolls; poll++) {
      if (signal?.aborted) throw new Error('任务已被取消')
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/task'), { params: { ...KEYS(), task_id: taskId, retry_index: poll }, abortSignal: signal }),
      )
      const data = asRecord(reply.data)
      const status = data.status
      if (status === 2) return data.share_id === undefined || data.share_id === null ? null : text(data.share_id)
      if (status === -1 || status === 3) {
        const message = text(data.error_msg) || text(data.message) || replyMessage(reply)
        const code = data.error_code ?? reply.code
        if (num(code) === 41002 && message.includes('文件个数超出限制')) throw new Error('数量超限')
        let failure = message || '任务失败'
        if (code !== undefined && code !== null && code !== '') failure += ` (错误码: ${text(code)})`
        if (!message) failure += ' - 未返回具体错误信息，请检查文件是否存在或网络连接'
        throw new Error(failure)
      }
      await sleep(this.timings.taskGapMs)
    }
    return null
  }

  /** The first 100 raw entries of a folder. */
  async getDirectChildren(folderFid: string, signal?: AbortSignal): Promise<Json[]> {
    const reply = asRecord(
      await this.http.get(api('/1/clouddrive/file/sort'), {
        params: { ...KEYS(), pdir_fid: folderFid, _page: 1, _size: LOOKUP_PAGE },
        abortSignal: signal,
      }),
    )
    return asList(asRecord(reply.data).list)
  }
}

// ---- queries around the sync ---------------------------------------------

export interface UpdateStatus {
  save_as_status: number
  show_more_update?: number
  inUpdateList?: boolean
}

export interface ShareBasicInfo {
  title: string
  first_fid: string
  first_fid_token: string
  stoken: string
  file_count: number
  pwd_id: string
  [field: string]: unknown
}

export interface QueryTimings {
  /** Wait between the groups of a batch status query. */
  groupGapMs: number
  /** Wait between the groups of files whose paths are looked up. */
  enrichGapMs: number
}

export const DEFAULT_QUERY_TIMINGS: QueryTimings = { groupGapMs: 1000, enrichGapMs: 100 }

export class QuarkSyncQueryService {
  private readonly http: NativeHttpClient
  private readonly headers: Record<string, string>
  private readonly timings: QueryTimings

  constructor(options: { httpClient: NativeHttpClient; headers: Record<string, string> }, timings: Partial<QueryTimings> = {}) {
    this.http = options.httpClient
    this.headers = options.headers
    this.timings = { ...DEFAULT_QUERY_TIMINGS, ...timings }
  }

  async getShareUpdates(page = 1, pageSize = 100): Promise<unknown> {
    return this.http.post(api('/1/clouddrive/share/update_list'), {
      params: KEYS(),
      data: {
        page,
        needTotalNum: 1,
        share_read_statues: [0, 1],
        fetch_total: 1,
        fetch_max_file_update_pos: 1,
        fetch_update_files: 1,
        page_size: pageSize,
      },
      headers: this.headers,
    })
  }

  extractPwdId(url: string): string {
    try {
      const parsed = new URL(url)
      if (parsed.pathname.includes('/s/')) {
        const last = parsed.pathname.split('/').filter(Boolean).pop()
        if (last) return last
      }
    } catch {
      // not an address: read the id after "/s/" below
    }
    const match = /\/s\/([A-Za-z0-9]+)/.exec(url ?? '')
    if (match) return match[1]
    throw new Error('Invalid share url format')
  }

  async getShareUpdateStatus(url: string): Promise<UpdateStatus> {
    try {
      const pwdId = this.extractPwdId(url)
      const list = asList(asRecord(asRecord(await this.getShareUpdates(1, 100)).data).list)
      const entry = list.find((item) => text(item.pwd_id) === pwdId)
      if (!entry) return { save_as_status: 0, inUpdateList: false }
      return { save_as_status: num(entry.save_as_status), show_more_update: num(entry.show_more_update), inUpdateList: true }
    } catch (error) {
      console.warn('获取分享更新状态失败:', messageOf(error))
      return { save_as_status: 0, inUpdateList: true }
    }
  }

  async getBatchShareUpdateStatus(urls: string[]): Promise<Record<string, UpdateStatus>> {
    const answer: Record<string, UpdateStatus> = {}
    for (let start = 0; start < urls.length; start += 5) {
      if (start > 0) await interruptibleDelay(this.timings.groupGapMs)
      const group = urls.slice(start, start + 5)
      const statuses = await Promise.all(
        group.map((url) => this.getShareUpdateStatus(url).catch((): UpdateStatus => ({ save_as_status: 1 }))),
      )
      group.forEach((url, index) => (answer[url] = statuses[index]))
    }
    return answer
  }

  async refreshShareStoken(pwdId: string): Promise<string> {
    const reply = asRecord(
      await this.http.post(shareApiUrl(QUARK_PROFILE, '/1/clouddrive/share/sharepage/token'), {
        params: KEYS(),
        data: { pwd_id: pwdId, share_pwd: '', pdir_fid: '0' },
        headers: this.headers,
        preserveRawCookie: true,
      }),
    )
    const data = asRecord(reply.data)
    const stoken = text(data.stoken) || text(asRecord(data.data).stoken) || text(reply.stoken)
    if (!stoken) throw new Error('Failed to get share token')
    return stoken
  }

  async getShareBasicInfo(url: string): Promise<ShareBasicInfo> {
    const pwdId = this.extractPwdId(url)
    const stoken = await this.refreshShareStoken(pwdId)
    const origin = webOrigin(QUARK_PROFILE)
    const reply = asRecord(
      await this.http.get(shareApiUrl(QUARK_PROFILE, '/1/clouddrive/share/sharepage/detail'), {
        params: {
          ...KEYS(),
          pwd_id: pwdId,
          stoken,
          pdir_fid: '0',
          force: '0',
          _page: '1',
          _size: '50',
          _fetch_banner: '0',
          _fetch_share: '1',
          _fetch_total: '1',
          _sort: 'file_type:asc,file_name:asc',
        },
        headers: {
          ...this.headers,
          accept: 'application/json, text/plain, */*',
          'accept-language': 'zh-CN,zh;q=0.9,en;q=0.8',
          'cache-control': 'no-cache',
          origin,
          referer: `${origin}/`,
          'sec-fetch-dest': 'empty',
          'sec-fetch-mode': 'cors',
          'sec-fetch-site': 'same-site',
        },
      }),
    )
    const data = asRecord(reply.data)
    if (!data.share || typeof data.share !== 'object') throw new Error('Failed to get share detail')
    const share = asRecord(data.share)
    const first = asList(data.list)[0]
    return {
      title: text(first?.file_name) || text(share.title),
      first_fid: text(share.first_fid),
      first_fid_token: text(first?.share_fid_token),
      stoken,
      file_count: num(share.file_only_num),
      pwd_id: pwdId,
    }
  }

  async listFolderPage(fid: string, page = 1, size = LOOKUP_PAGE): Promise<Json[]> {
    const reply = asRecord(
      await this.http.get(api('/1/clouddrive/file/sort'), {
        params: { ...KEYS(), pdir_fid: fid, _page: page, _size: size },
        headers: this.headers,
      }),
    )
    return asList(asRecord(reply.data).list)
  }

  /** Every entry of a folder; throws when a page fails, so a lookup never mistakes a partial list for the whole. */
  private async listWholeFolder(fid: string): Promise<Json[]> {
    const listing = await collectPages<Json>(
      async (page) => {
        const reply = asRecord(
          await this.http.get(api('/1/clouddrive/file/sort'), {
            params: { ...KEYS(), pdir_fid: fid, _page: page, _size: LOOKUP_PAGE },
            headers: this.headers,
          }),
        )
        const list = asRecord(reply.data).list
        return Array.isArray(list) ? { items: asList(list), total: num(asRecord(reply.metadata)._total) || undefined } : null
      },
      { pageSize: LOOKUP_PAGE },
    )
    if (!listing.complete) throw new Error(`读取文件夹列表失败: ${messageOf(listing.error, fid)}`)
    return listing.items
  }

  async getFolderFidByPath(path: string): Promise<string> {
    let current = '0'
    for (const segment of pathSegments(path ?? '')) {
      const found = (await this.listWholeFolder(current)).find(
        (item) => item.dir === true && text(item.file_name) === segment && text(item.fid) !== '',
      )
      if (!found) throw new Error(`Folder not found: ${segment}`)
      current = text(found.fid)
    }
    return current
  }

  async getFileFidByPath(path: string): Promise<string | null> {
    try {
      const segments = pathSegments(path ?? '')
      const name = segments.pop()
      if (!name) return null
      const parent = await this.getFolderFidByPath(segments.join('/'))
      const found = (await this.listWholeFolder(parent)).find((item) => item.dir !== true && text(item.file_name) === name)
      return found ? text(found.fid) : null
    } catch {
      return null
    }
  }

  async searchFiles(keyword: string, page = 1, size = 100): Promise<Json[]> {
    try {
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/file/search'), {
          params: { ...KEYS(), q: keyword, _page: page, _size: size, _fetch_total: '1', _sort: 'file_type:asc,updated_at:desc', _is_hl: '1' },
          headers: this.headers,
        }),
      )
      return asList(asRecord(reply.data).list)
    } catch {
      return []
    }
  }

  async getFileFullPath(fid: string): Promise<string | null> {
    try {
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/file/info'), {
          params: { pr: QUARK_PROFILE.pr, fr: 'pc', fid, _fetch_full_path: '1' },
          headers: this.headers,
        }),
      )
      const data = asRecord(reply.data)
      if (!reply.data) return null
      const names = asList(data.full_path).map((part) => text(part.file_name))
      return `/${[...names, text(data.file_name)].filter((name) => name !== '').join('/')}`
    } catch {
      return null
    }
  }

  async enrichFileListWithPaths<T extends Json>(files: T[], folderFid: string): Promise<T[]> {
    const groups = new Map<string, T[]>()
    for (const file of files) {
      const key = text(file.pdir_name)
      groups.set(key, [...(groups.get(key) ?? []), file])
    }
    let first = true
    for (const [folderName, group] of groups) {
      if (!first) await interruptibleDelay(this.timings.enrichGapMs)
      first = false
      const mark = (needs: boolean) => group.forEach((file) => ((file as Json)._needsFidLookup = needs))
      let folder = folderFid
      if (folderName !== '') {
        const candidates = (await this.searchFiles(folderName, 1, 50)).filter(
          (item) => (item.dir === true || item.type === 0) && text(item.file_name) === folderName,
        )
        if (candidates.length === 0) {
          mark(true)
          continue
        }
        candidates.sort((a, b) => num(b.updated_at) - num(a.updated_at))
        folder = text(candidates[0].fid)
      }
      try {
        const folderPath = await this.getFileFullPath(folder)
        const entries = await this.listWholeFolder(folder)
        for (const file of group) {
          const found = entries.find((entry) => entry.dir !== true && text(entry.file_name) === text(file.file_name))
          const record = file as Json
          if (!found) {
            record._needsFidLookup = true
            continue
          }
          record.fid = text(found.fid)
          record.pdir_fid = folder
          record.fullPath = folderPath ? `${folderPath.replace(/\/$/, '')}/${text(file.file_name)}` : null
          record._needsFidLookup = false
        }
      } catch {
        mark(true)
      }
    }
    return files
  }
}

// ---- incremental sync ----------------------------------------------------

export interface SyncTimings {
  /** Wait before repeating a failed incremental-save attempt. */
  retryDelayMs: number
  /** First wait between task polls; the task's `tq_gap` replaces it. */
  pollGapMs: number
  minPollGapMs: number
  maxPollGapMs: number
  maxPolls: number
}

export const DEFAULT_SYNC_TIMINGS: SyncTimings = {
  retryDelayMs: 3000,
  pollGapMs: 2000,
  minPollGapMs: 500,
  maxPollGapMs: 120000,
  maxPolls: 180,
}

/** The wait after a poll whose task says `tqGap`: clamped to the bounds, else the current gap. */
export function nextPollGap(tqGap: unknown, current: number, timings: Pick<SyncTimings, 'minPollGapMs' | 'maxPollGapMs'> = DEFAULT_SYNC_TIMINGS): number {
  const value = typeof tqGap === 'number' ? tqGap : Number(tqGap)
  if (!Number.isFinite(value) || value <= 0) return current
  return Math.min(timings.maxPollGapMs, Math.max(timings.minPollGapMs, value))
}

export interface TaskPollAnswer {
  success: boolean
  syncedFiles: number
  message: string
  targetFolderName?: string
  targetFolderFid?: string
  retryable?: boolean
}

export interface PerformanceStats {
  totalSyncTasks: number
  successfulSyncs: number
  failedSyncs: number
  totalApiCalls: number
  totalSyncTime: number
  averageSyncTime: number
  incrementalSyncs: number
  noUpdateSkips: number
  startTime: number
}

export interface SyncTask {
  taskId: string
  shareUrl: string
  localPath: string
}

export interface BatchSyncOptions {
  maxConcurrency?: number
  onTaskComplete?: (taskId: string, result: SyncResult) => void
  onBatchProgress?: (done: number, total: number) => void
  onTaskProgress?: (taskId: string, text: string, kind: string) => void
}

function freshStats(): PerformanceStats {
  return {
    totalSyncTasks: 0,
    successfulSyncs: 0,
    failedSyncs: 0,
    totalApiCalls: 0,
    totalSyncTime: 0,
    averageSyncTime: 0,
    incrementalSyncs: 0,
    noUpdateSkips: 0,
    startTime: Date.now(),
  }
}

type Attempt = SyncResult & { retryable?: boolean }

export class QuarkSyncService implements IncrementalSyncService {
  private readonly http: NativeHttpClient
  private readonly query: QuarkSyncQueryService
  private readonly timings: SyncTimings
  private transfer: QuarkTransferService | null = null
  private stats = freshStats()

  constructor(cookie: string, timings: Partial<SyncTimings> = {}) {
    this.timings = { ...DEFAULT_SYNC_TIMINGS, ...timings }
    const headers = syncHeaders(cookie)
    this.http = new NativeHttpClient(headers)
    this.query = new QuarkSyncQueryService({ httpClient: this.http, headers })
  }

  /** The cookie this service sends (renewed by the drive's Set-Cookie replies). */
  getCookie(): string {
    return this.http.getCookie() ?? ''
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
    this.transfer?.updateCookie(cookie)
  }

  /** A transfer service for this service's own cookie, made on first use. */
  getTransferService(): QuarkTransferService {
    return (this.transfer ??= new QuarkTransferService(this.getCookie()))
  }

  getBatchShareUpdateStatus(urls: string[]) {
    return this.query.getBatchShareUpdateStatus(urls)
  }
  getShareBasicInfo(url: string) {
    return this.query.getShareBasicInfo(url)
  }
  getFileFidByPath(path: string) {
    return this.query.getFileFidByPath(path)
  }
  getFolderFidByPath(path: string) {
    return this.query.getFolderFidByPath(path)
  }
  searchFiles(keyword: string, page?: number, size?: number) {
    return this.query.searchFiles(keyword, page, size)
  }
  getFileFullPath(fid: string) {
    return this.query.getFileFullPath(fid)
  }
  enrichFileListWithPaths<T extends Json>(files: T[], folderFid: string) {
    return this.query.enrichFileListWithPaths(files, folderFid)
  }

  /**
   * Saves what was added to a share since the user last saved it into the
   * folder at `targetPath` (created when missing). File events name each
   * saved file as "📫 <name>".
   */
  async syncFolderSimple(
    shareUrl: string,
    targetPath: string,
    onProgress?: FileEventFn,
    log?: LogFn,
    options: SyncOptions = {},
  ): Promise<SyncResult> {
    const say = (message: string, level: LogLevel) => log?.(message, level)
    const stopped = () => options.shouldCancel?.() === true
    const stopAnswer = (syncType: SyncType): SyncResult => ({ success: false, syncedFiles: 0, syncType, message: SYNC_STOPPED })
    try {
      say('开始同步...', 'info')
      if (stopped()) return stopAnswer('incremental')
      say('正在检查分享是否有新内容...', 'info')
      const basic = await this.getShareBasicInfo(shareUrl)
      if (stopped()) return stopAnswer('ultra_simple_incremental')

      let targetFid: string
      try {
        targetFid = await this.getFolderFidByPath(targetPath)
      } catch (error) {
        if (!messageOf(error).includes('Folder not found')) throw error
        try {
          targetFid = await this.getTransferService().createFolderPath(targetPath)
        } catch (createError) {
          throw new Error(`目标目录创建失败: ${targetPath} - ${messageOf(createError)}`)
        }
      }

      let answer: Attempt
      try {
        answer = await this.officialIncrementalSave(basic, targetFid, onProgress, say, options)
      } catch (error) {
        return { success: false, syncedFiles: 0, syncType: 'ultra_simple_incremental', message: `同步异常: ${messageOf(error)}` }
      }
      const result: SyncResult = { ...answer, syncType: 'ultra_simple_incremental' }
      if (result.success && result.syncedFiles === 0) return { ...result, syncType: 'no_update', message: '未检测到新增文件' }
      return result
    } catch (error) {
      const message = `同步失败: ${messageOf(error)}`
      say(message, 'error')
      return { success: false, syncedFiles: 0, syncType: 'incremental', message }
    }
  }

  /**
   * Up to three attempts. A task that failed with 41013 is tried again;
   * when the third attempt fails that way the answer is a failure marked
   * retryable (the next run may succeed), never "no update".
   */
  private async officialIncrementalSave(
    basic: ShareBasicInfo,
    targetFid: string,
    onProgress: FileEventFn | undefined,
    say: (message: string, level: LogLevel) => void,
    options: SyncOptions,
  ): Promise<Attempt> {
    const attempts = 3
    for (let attempt = 1; ; attempt++) {
      if (options.shouldCancel?.()) return { success: false, syncedFiles: 0, syncType: 'official_incremental', message: SYNC_STOPPED }
      let answer: Attempt
      try {
        answer = await this.incrementalAttempt(basic, targetFid, onProgress, say, options)
      } catch (error) {
        if (attempt >= attempts) throw error
        await stoppableDelay(this.timings.retryDelayMs, options.shouldCancel)
        continue
      }
      if (!answer.retryable) return answer
      if (attempt >= attempts) {
        say(STILL_41013, 'warning')
        return { success: false, syncedFiles: 0, syncType: 'official_incremental', message: STILL_41013, retryable: true }
      }
      say(`转存任务返回 41013，${this.timings.retryDelayMs / 1000} 秒后重试（第 ${attempt + 1} 次）`, 'warning')
      await stoppableDelay(this.timings.retryDelayMs, options.shouldCancel)
    }
  }

  private async incrementalAttempt(
    basic: ShareBasicInfo,
    targetFid: string,
    onProgress: FileEventFn | undefined,
    say: (message: string, level: LogLevel) => void,
    options: SyncOptions,
  ): Promise<Attempt> {
    const base = { syncType: 'official_incremental' as const }
    const stopped = (): Attempt => ({ ...base, success: false, syncedFiles: 0, message: SYNC_STOPPED })
    const noUpdate = (message: string): Attempt => {
      say(NO_UPDATE_TEXT, 'success')
      return { ...base, success: true, syncedFiles: 0, message }
    }
    const headers = syncHeaders(this.getCookie())
    try {
      const items: Json[] = []
      for (let page = 1; page <= 100; page++) {
        if (options.shouldCancel?.()) {
          say(SYNC_STOPPED, 'warning')
          return stopped()
        }
        this.stats.totalApiCalls++
        const reply = asRecord(
          await this.http.post(api('/1/clouddrive/share/inc_update_list'), {
            params: KEYS(),
            data: { page_size: 100, pwd_id: basic.pwd_id, stoken: basic.stoken, page },
            headers,
          }),
        )
        if (num(reply.status) !== 200 || reply.code !== 0) {
          // A refused listing is no answer about updates: only the drive's "nothing new" is one.
          const said = replyMessage(reply)
          console.warn('增量更新列表读取中断:', said)
          if (num(reply.code) === 41040 || said.includes('没有新增文件')) return noUpdate(NO_UPDATE_TEXT)
          if (num(reply.code) === 41043 || said.includes('用户未转存过此分享')) return { ...base, success: false, syncedFiles: 0, message: NEVER_SAVED_BY_HAND }
          return { ...base, success: false, syncedFiles: 0, message: `读取增量列表失败: ${said || `code ${text(reply.code)}`}` }
        }
        const data = asRecord(reply.data)
        const update = asRecord(data.share_inc_update)
        const list = asList(update.list)
        items.push(...list)
        const total = num(update.total)
        if (data.finish === true || list.length === 0 || items.length >= total) break
      }

      let kept = items
      if (options.sourceFolderFid) {
        try {
          const folders = await this.getTransferService().collectSubtreeFolderFids(basic, options.sourceFolderFid, 800)
          kept = items.filter((item) => folders.has(text(item.pdir_fid)))
        } catch {
          kept = items
        }
      }
      if (kept.length > 0) say(`检测到 ${kept.length} 个新文件`, 'success')
      const tokens = kept.map((item) => text(item.share_fid_token)).filter((token) => token !== '')
      if (tokens.length === 0) return noUpdate('未检测到新增文件')

      say('正在提交批量转存...', 'info')
      this.stats.totalApiCalls++
      const reply = asRecord(
        await this.http.post(api('/1/clouddrive/share/sharepage/save'), {
          params: { entry: 'update_share', ...KEYS() },
          headers: { ...headers, 'Content-Type': 'application/json' },
          body: JSON.stringify({
            fid_token_list: tokens,
            pdir_fid: targetFid,
            exclude_fids: [],
            mode: 'inc',
            to_pdir_fid: targetFid,
            pwd_id: basic.pwd_id,
            stoken: basic.stoken,
          }),
        }),
      )
      const data = asRecord(reply.data)
      const taskId = text(data.task_id)
      if (num(reply.status) === 200 && taskId) {
        say('已提交转存，等待服务端处理...', 'info')
        const poll = await this.checkIncrementalTaskStatus(taskId, options.shouldCancel)
        if (poll.success) {
          for (const item of kept) onProgress?.(`📫 ${text(item.file_name)}`, 'success')
          return {
            ...base,
            success: true,
            syncedFiles: kept.length,
            message: `转存成功: ${kept.length} 个文件`,
            newFileList: kept,
            targetFolderFid: poll.targetFolderFid || targetFid,
            shareTitle: basic.title,
          }
        }
        if (options.shouldCancel?.()) say(SYNC_STOPPED, 'warning')
        return { ...base, success: false, syncedFiles: 0, message: poll.message, retryable: poll.retryable }
      }
      const message = text(data.message) || replyMessage(reply)
      if (num(reply.code) === 14001 || message.includes('no update files') || message.includes('没有新增文件')) return noUpdate(NO_UPDATE_TEXT)
      return { ...base, success: false, syncedFiles: 0, message: `转存失败: ${message || text(reply.status)}` }
    } catch (error) {
      const message = messageOf(error)
      if (/"code"\s*:\s*41040/.test(message) || message.includes('没有新增文件')) return noUpdate(NO_UPDATE_TEXT)
      if (/"code"\s*:\s*41043/.test(message) || message.includes('用户未转存过此分享')) {
        return { ...base, success: false, syncedFiles: 0, message: NEVER_SAVED_BY_HAND }
      }
      return { ...base, success: false, syncedFiles: 0, message: `转存异常: ${message}` }
    }
  }

  /** Polls an incremental save task; a failure whose message carries 41013 is marked retryable. */
  async checkIncrementalTaskStatus(taskId: string, shouldCancel?: () => boolean): Promise<TaskPollAnswer> {
    const stopped: TaskPollAnswer = { success: false, syncedFiles: 0, message: SYNC_STOPPED }
    let gap = this.timings.pollGapMs
    try {
      for (let poll = 0; poll < this.timings.maxPolls; poll++) {
        if (shouldCancel?.()) return stopped
        this.stats.totalApiCalls++
        const reply = asRecord(
          await this.http.get(api('/1/clouddrive/task'), {
            params: { task_id: taskId, retry_index: poll, ...KEYS() },
            headers: syncHeaders(this.getCookie()),
            preserveRawCookie: true,
          }),
        )
        const data = asRecord(reply.data)
        const record = 'data' in data ? asRecord(data.data) : data
        if (typeof record.status !== 'number') return { success: false, syncedFiles: 0, message: 'Task status payload is invalid' }
        const saveAs = asRecord(record.save_as)
        if (record.status === 2) {
          return {
            success: true,
            syncedFiles: num(saveAs.save_as_sum_num),
            message: 'ok',
            targetFolderName: text(saveAs.to_pdir_name),
            targetFolderFid: text(saveAs.to_pdir_fid),
          }
        }
        if (record.status < 0 || record.status === 3) {
          const message =
            text(saveAs.error_message) || text(saveAs.error_msg) || text(record.error) || text(record.message) || 'Task failed'
          return { success: false, syncedFiles: 0, message, retryable: message.includes('41013') }
        }
        gap = nextPollGap(record.tq_gap ?? asRecord(reply.metadata).tq_gap, gap, this.timings)
        if (shouldCancel?.()) return stopped
        await stoppableDelay(gap, shouldCancel)
      }
      return { success: false, syncedFiles: 0, message: 'Task polling timed out' }
    } catch (error) {
      const message = messageOf(error)
      return { success: false, syncedFiles: 0, message: `Task polling error: ${message}`, retryable: message.includes('41013') }
    }
  }

  async executeSingleSyncTask(task: SyncTask, options: BatchSyncOptions = {}): Promise<SyncResult> {
    const started = Date.now()
    this.stats.totalSyncTasks++
    const result = await this.syncFolderSimple(task.shareUrl, task.localPath, (eventText, kind) =>
      options.onTaskProgress?.(task.taskId, eventText, kind),
    )
    const spent = Date.now() - started
    this.stats.totalSyncTime += spent
    this.stats.averageSyncTime = this.stats.totalSyncTime / this.stats.totalSyncTasks
    if (result.success) {
      this.stats.successfulSyncs++
      if (result.syncType === 'no_update') this.stats.noUpdateSkips++
      else this.stats.incrementalSyncs++
    } else {
      this.stats.failedSyncs++
    }
    return result
  }

  async batchSyncFolders(tasks: SyncTask[], options: BatchSyncOptions = {}): Promise<Record<string, SyncResult>> {
    const limit = Math.max(1, options.maxConcurrency ?? 3)
    const answer: Record<string, SyncResult> = {}
    let next = 0
    let done = 0
    const worker = async () => {
      while (next < tasks.length) {
        const task = tasks[next++]
        let result: SyncResult
        try {
          result = await this.executeSingleSyncTask(task, options)
        } catch (error) {
          result = { success: false, syncedFiles: 0, syncType: 'incremental', message: `同步失败: ${messageOf(error)}` }
        }
        answer[task.taskId] = result
        done++
        options.onTaskComplete?.(task.taskId, result)
        options.onBatchProgress?.(done, tasks.length)
      }
    }
    await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker))
    return answer
  }

  getPerformanceStats() {
    const runTime = Date.now() - this.stats.startTime
    const rate = this.stats.totalSyncTasks === 0 ? '0%' : `${((this.stats.successfulSyncs / this.stats.totalSyncTasks) * 100).toFixed(1)}%`
    return {
      ...this.stats,
      runTime,
      successRate: rate,
      averageSyncTimeFormatted: `${(this.stats.averageSyncTime / 1000).toFixed(1)}秒`,
      runTimeFormatted: `${(runTime / 60000).toFixed(1)}分钟`,
    }
  }

  resetPerformanceStats(): void {
    this.stats = freshStats()
  }
}
