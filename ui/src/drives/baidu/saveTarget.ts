// Where a save lands: the user's own folders, what a save produced there,
// the drive's save tasks, and deletion.
import { TASK_CANCELLED } from '../../tasks/retry/retryPolicy'
import { asList, num, text, type Json } from '../../bridge/json'
import { collectPages, isWhole, type Collected } from '../../paging/pages'
import { APP_ID, errnoOf, makeDpLogid, panUrl, readJsonReply, sleep } from './common'
import { messageOf } from '../../bridge/errors'
import { DELETE_ERRORS, STOPPED, OWN_PAGE, type CountExceeded, errnoOfError, query } from './shareSession'
import type { BaiduTransferredFile, TaskOutcome, TaskQuery } from './shareSession'
import { BaiduShareVerification } from './shareVerification'

export class BaiduSaveTarget extends BaiduShareVerification {
  // ---- the user's own folders ------------------------------------------------

  /** One page of a folder; a refusal throws with its errno. Read whole through `listOwn`. */
  protected async ownPage(dir: string, page: number, size: number, signal?: AbortSignal): Promise<Json[]> {
    const bdstoken = await this.getBdsToken()
    const url = panUrl(`/api/list?order=name&desc=0&showempty=0&web=1&page=${page}&num=${size}&dir=${encodeURIComponent(dir)}&bdstoken=${bdstoken}`)
    const reply = readJsonReply(await this.http.get(url, { abortSignal: signal }))
    if (errnoOf(reply) !== 0) throw new Error(`列目录失败，错误码: ${errnoOf(reply) ?? 'n/a'}`)
    return asList(reply.list).map((entry) => ({
      fs_id: text(entry.fs_id),
      filename: text(entry.server_filename),
      isdir: num(entry.isdir),
      size: num(entry.size),
      path: text(entry.path),
    }))
  }

  async getFileListSinglePage(dir: string, page = 1, num = OWN_PAGE): Promise<Json[]> {
    try {
      return await this.ownPage(dir, page, num)
    } catch {
      return []
    }
  }

  /** A folder's entries through the paging rule, with its cut when it was not read whole. */
  protected listOwn(dir: string, signal?: AbortSignal): Promise<Collected<Json>> {
    return collectPages((page) => this.ownPage(dir, page, OWN_PAGE, signal).then((items) => ({ items })), {
      pageSize: OWN_PAGE,
      keyOf: (entry) => text(entry.fs_id) || text(entry.path),
      signal,
      pause: () => sleep(this.context.timings.pageGapMs),
    })
  }

  /** What could be read of a folder (an empty list when nothing). */
  async getFileList(dir: string): Promise<Json[]> {
    return (await this.listOwn(dir)).items
  }

  async createDirectory(path: string): Promise<{ success: boolean; error?: string }> {
    try {
      const bdstoken = await this.getBdsToken()
      const reply = readJsonReply(
        await this.http.post(panUrl(`/api/create?a=commit&bdstoken=${bdstoken}`), {
          body: query([['path', path], ['isdir', '1'], ['block_list', '[]']]),
        }),
      )
      const errno = errnoOf(reply)
      if (errno === 0 || errno === -8) return { success: true }
      return { success: false, error: `创建目录失败，错误码: ${errno ?? 'n/a'}` }
    } catch (error) {
      return { success: false, error: messageOf(error) }
    }
  }

  // ---- what a save produced ------------------------------------------------------

  normalizeTransferFile(raw: Json): BaiduTransferredFile {
    const name = text(raw.server_filename ?? raw.filename ?? raw.file_name)
    const isdir = num(raw.isdir)
    const fsId = text(raw.fs_id ?? raw.fid)
    return { fs_id: fsId, fid: fsId, filename: name, server_filename: name, file_name: name, isdir, dir: isdir === 1, size: num(raw.size), path: text(raw.path) }
  }

  buildSnapshotKey(file: Json): string {
    const fsId = text(file.fs_id)
    if (fsId) return `fs:${fsId}`
    const path = text(file.path)
    if (path) return `path:${path}`
    return `fallback:${text(file.filename ?? file.server_filename)}:${text(file.isdir)}:${text(file.size)}`
  }

  /** The target's entries before a save, or null when the target could not be read whole. */
  protected async snapshot(targetPath: string, signal?: AbortSignal): Promise<Json[] | null> {
    const listing = await this.listOwn(targetPath, signal)
    return isWhole(listing) ? listing.items : null
  }

  /**
   * The entries of the target that a save produced: those not in the before
   * snapshot. Without a snapshot, the entries named like the saved items.
   */
  async resolveTransferredFiles(targetPath: string, before: Json[] | null, signal?: AbortSignal, names: string[] = []): Promise<BaiduTransferredFile[]> {
    if (signal?.aborted) throw new Error(TASK_CANCELLED)
    await sleep(this.context.timings.resolveWaitMs)
    const after = (await this.listOwn(targetPath, signal)).items.map((entry) => this.normalizeTransferFile(entry))
    if (!before) return after.filter((entry) => names.includes(entry.filename))
    const known = new Set(before.map((entry) => this.buildSnapshotKey(entry)))
    return after.filter((entry) => !known.has(this.buildSnapshotKey(entry as unknown as Json)))
  }

  // ---- save tasks ------------------------------------------------------------

  async queryTransferTask(taskId: string, signal?: AbortSignal): Promise<TaskQuery> {
    try {
      const bdstoken = await this.getBdsToken()
      const url = panUrl(
        `/share/taskquery?taskid=${taskId}&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}` +
          `&logid=${this.getLogid()}&clienttype=0&dp-logid=${makeDpLogid(this.context.now())}`,
      )
      const reply = readJsonReply(await this.http.get(url, { abortSignal: signal }))
      const errno = errnoOf(reply)
      if (errno !== 0) return { status: 'query_failed', error: `查询失败，错误码: ${errno ?? 'n/a'}` }
      const status = reply.status
      if (status === 0 || status === 'running') return { status: 'running', progress: reply.progress }
      if (status === 1 || status === 'success' || status === 'completed') return { status: 'completed' }
      if (status === 2 || status === 'failed') return { status: 'failed', error: text(reply.error_msg) || '转存任务失败' }
      return { status: 'unknown', error: `未知任务状态: ${text(status)}` }
    } catch (error) {
      return { status: 'query_error', error: messageOf(error) }
    }
  }

  /** Polls a save task until it ends, the signal stops it or the time is up. */
  protected async waitTask(taskId: string, signal?: AbortSignal, timeout = this.context.timings.taskTimeoutMs): Promise<TaskOutcome> {
    const start = this.context.now()
    let lastProgress: unknown
    let last: TaskQuery | null = null
    let warnedUnknown = false
    while (this.context.now() - start < timeout) {
      if (signal?.aborted) return { state: 'cancelled', error: STOPPED }
      const answer = await this.queryTransferTask(taskId, signal)
      last = answer
      if (answer.status === 'completed') return { state: 'completed' }
      if (answer.status === 'failed') return { state: 'failed', error: answer.error ?? '转存任务失败' }
      if (answer.status === 'running' && answer.progress !== lastProgress) {
        lastProgress = answer.progress
        console.log(`[BaiduTransfer] 转存任务 ${taskId} 进度: ${text(answer.progress)}`)
      } else if (answer.status === 'unknown' && !warnedUnknown) {
        warnedUnknown = true
        console.warn(`[BaiduTransfer] ${answer.error}`)
      } else if (answer.status === 'query_failed' || answer.status === 'query_error') {
        console.warn(`[BaiduTransfer] 查询转存任务失败: ${answer.error}`)
      }
      await sleep(this.context.timings.taskPollMs)
    }
    console.warn(`[BaiduTransfer] 转存任务 ${taskId} 等待超时`)
    if (last?.status === 'unknown') return { state: 'unknown', error: last.error ?? '未知任务状态' }
    return { state: 'timeout', error: '等待转存任务超时' }
  }

  /** True only when the task completed. */
  async waitForTransferCompletion(taskId: string, signal?: AbortSignal, timeout = this.context.timings.taskTimeoutMs): Promise<boolean> {
    return (await this.waitTask(taskId, signal, timeout)).state === 'completed'
  }

  isFileCountExceededError(error: unknown): boolean {
    if ((error as Partial<CountExceeded> | null)?.fileCountExceeded === true) return true
    if (errnoOfError(error) === 12) return true
    const message = messageOf(error)
    return /文件数量|数量限制|批量.*失败|超.*限制/.test(message)
  }

  // ---- deletion ------------------------------------------------------------

  /** Deletes one path; a path not in its (fully read) parent succeeds at once. */
  async deleteFile(path: string): Promise<{ success: boolean; error?: string }> {
    try {
      const cut = path.lastIndexOf('/')
      const parent = path.slice(0, cut) || '/'
      const name = path.slice(cut + 1)
      const listing = await this.listOwn(parent)
      const unread = listing.cut ?? listing.failure
      if (unread) return { success: false, error: `读取父目录失败: ${unread.message}` }
      if (!listing.items.some((entry) => text(entry.filename) === name)) return { success: true }
      const bdstoken = await this.getBdsToken()
      const reply = readJsonReply(
        await this.http.post(panUrl(`/rest/2.0/xpan/file?method=filemanager&opera=delete&bdstoken=${bdstoken}`), {
          body: query([['filelist', JSON.stringify([path])]]),
        }),
      )
      const errno = errnoOf(reply)
      if (errno === 0) return { success: true }
      return { success: false, error: text(reply.show_msg) || (errno !== undefined ? DELETE_ERRORS[errno] : undefined) || `删除失败，错误码: ${errno ?? 'n/a'}` }
    } catch (error) {
      return { success: false, error: messageOf(error, '删除失败') }
    }
  }

  async deleteFiles(paths: string[]): Promise<{ success: number; failed: number; errors: string[] }> {
    const summary = { success: 0, failed: 0, errors: [] as string[] }
    for (const [index, path] of paths.entries()) {
      if (index > 0) await sleep(this.context.timings.deleteGapMs)
      const result = await this.deleteFile(path)
      if (result.success) summary.success++
      else {
        summary.failed++
        summary.errors.push(`${path}: ${result.error}`)
      }
    }
    return summary
  }
}
