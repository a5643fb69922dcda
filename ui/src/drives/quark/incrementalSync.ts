// Keeping a folder in step with someone else's Quark share through the
// drive's incremental-update feature.
import { NativeHttpClient } from '../../bridge/http'
import { asList, asRecord, num, replyMessage, text, type Json } from '../common/fid/protocol'
import { messageOf, stoppableDelay } from '../common/wait'
import type {
  FileEventFn,
  LogFn,
  LogLevel,
  SyncOptions,
  SyncResult,
  SyncType,
  IncrementalSyncService,
} from '../contract'
import { QuarkTransferService } from './client'
import { api, KEYS, syncHeaders } from './share'
import { QuarkSyncQueryService, type ShareBasicInfo } from './syncQueries'

export const SYNC_STOPPED = '同步已停止'
export const NEVER_SAVED_BY_HAND = '该分享尚未手动转存过，请先在夸克APP中手动保存一次，之后即可使用增量同步'
export const STILL_41013 = '41013 重试后仍未成功，稍后再试'
const NO_UPDATE_TEXT = '没有需要转存的新增内容'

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
