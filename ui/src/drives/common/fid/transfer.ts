// Reading and saving share links on the drives that speak the fid protocol
// (Quark, UC): server-side save tasks, chunked saves that halve on the
// drive's file-count limit, the child-by-child fallback, finding out what a
// save produced, and batches. Share links and folders are its base classes
// (transferShareLinks.ts, transferFolders.ts).
import { pickRandomDelay } from '../../../tasks/retry/randomDelay'
import type {
  BatchTransferSummary,
  DelayRange,
  LogFn,
  ShareFileRef,
  ShareInfo,
  ShareTransferService,
  TransferResult,
} from '../../contract'
import { apiUrl, asRecord, failureReply, num, replyMessage, text, toShareRef, type Json } from './protocol'
import { formatFileSize } from '../format'
import { pollTask } from '../taskWait'
import { cancelledError, interruptibleDelay, isCancelled, messageOf, stoppableDelay, TASK_CANCELLED } from '../wait'
import { FidFolders } from './transferFolders'
import {
  fail,
  SAVE_CHUNK,
  TOO_LARGE,
  isCountExceeded,
  isCountExceededReply,
  cancelledResult,
  COUNT_EXCEEDED,
  UNRESOLVED,
  SAVED_NAMES_UNKNOWN,
  DEFAULT_TRANSFER_TIMINGS,
  type TransferTimings,
  type TaskWaitResult,
  type Artifacts,
  type ResolveRequest,
  type RecursiveOutcome,
} from './transferShareLinks'

export { COUNT_EXCEEDED, DEFAULT_TRANSFER_TIMINGS, SAVED_NAMES_UNKNOWN, UNRESOLVED, type Artifacts, type ResolveRequest, type TaskWaitResult, type TransferTimings } from './transferShareLinks'

export class FidTransferService extends FidFolders implements ShareTransferService {

  // ---- saving -----------------------------------------------------------

  async transferFile(info: ShareInfo, targetFid = '0', signal?: AbortSignal): Promise<TransferResult> {
    return info.fileList.length > 1
      ? this.transferMultipleFiles(info, targetFid, signal)
      : this.transferSingleItem(info, targetFid, signal)
  }

  private saveBody(info: ShareInfo, targetFid: string, fids: string[], tokens: string[]): Json {
    return {
      fid_list: fids,
      fid_token_list: tokens,
      to_pdir_fid: targetFid,
      pwd_id: info.pwd_id,
      stoken: info.stoken,
      pdir_fid: '0',
      scene: 'link',
    }
  }

  private postSave(info: ShareInfo, body: Json, signal?: AbortSignal): Promise<unknown> {
    return this.http.post(apiUrl(this.profile, '/1/clouddrive/share/sharepage/save'), {
      params: this.keys,
      data: body,
      headers: {
        ...this.shareHeaders(info.pwd_id),
        Accept: 'application/json, text/plain, */*',
        'Content-Type': 'application/json;charset=UTF-8',
      },
      abortSignal: signal,
    })
  }

  async transferSingleItem(info: ShareInfo, targetFid = '0', signal?: AbortSignal): Promise<TransferResult> {
    let before: Json[] | null
    try {
      before = await this.safeGetFileList(targetFid, signal)
    } catch {
      return cancelledResult()
    }
    let reply: Json
    try {
      reply = asRecord(await this.postSave(info, this.saveBody(info, targetFid, [info.first_fid], [info.fid_token]), signal))
    } catch (error) {
      // A request the stop cut off may still have reached the drive.
      if (signal?.aborted) return cancelledResult(true)
      return fail(messageOf(error, '转存失败'))
    }
    const taskId = text(asRecord(reply.data).task_id)
    if (num(reply.status) !== 200 || !taskId) return fail(replyMessage(reply) || '转存请求失败')
    try {
      const waited = await this.waitForTask(taskId, signal)
      if (!waited.success) return fail('转存失败')
      const artifacts = await this.resolveTransferArtifacts({ targetFid, beforeFiles: before, taskPayload: waited.payload, abortSignal: signal })
      if (artifacts.files.length === 0 && before !== null) return fail(UNRESOLVED)
      return this.successResult(info, targetFid, artifacts, info.title, formatFileSize(info.size), taskId)
    } catch (error) {
      // The save went out: a stop now leaves it to the drive.
      if (isCancelled(error) || signal?.aborted) return cancelledResult(true)
      if (!isCountExceeded(error)) return fail(messageOf(error, '转存失败'))
      const item = info.fileList[0]
      const name = item?.file_name || info.title || '分享内容'
      let folder = targetFid
      let folderBefore: Json[] | null = before
      try {
        folder = await this.createFolder(targetFid, name)
        folderBefore = []
      } catch (createError) {
        console.warn('⚠️ 创建同名文件夹失败，改为直接转存到目标目录:', messageOf(createError))
      }
      try {
        return await this.transferFolderByChildren(info, folder, item?.fid || info.first_fid, signal, folderBefore)
      } catch (childError) {
        if (isCancelled(childError) || signal?.aborted) return cancelledResult()
        return fail(TOO_LARGE)
      }
    }
  }

  async transferMultipleFiles(info: ShareInfo, targetFid = '0', signal?: AbortSignal): Promise<TransferResult> {
    let before: Json[] | null
    try {
      before = await this.safeGetFileList(targetFid, signal)
    } catch {
      return cancelledResult()
    }
    const items = info.fileList
    if (items.length === 0) return fail('分享链接中没有可转存的文件')
    const payloads: Json[] = []
    let position = 0
    let chunk = SAVE_CHUNK
    while (position < items.length) {
      const size = Math.min(chunk, items.length - position)
      try {
        const waited = await this.transferFileBatch(info, targetFid, items.slice(position, position + size), signal)
        payloads.push(waited.payload)
        position += size
        chunk = SAVE_CHUNK
      } catch (error) {
        if (isCancelled(error) || signal?.aborted) return cancelledResult(true)
        if (!isCountExceeded(error)) return fail(messageOf(error, '批量转存失败'))
        if (size === 1) return fail(TOO_LARGE)
        chunk = Math.max(1, Math.floor(size / 2))
      }
    }
    try {
      const artifacts = await this.resolveTransferArtifacts({ targetFid, beforeFiles: before, taskPayload: payloads, abortSignal: signal })
      if (artifacts.files.length === 0 && before !== null) return fail(UNRESOLVED)
      return this.successResult(info, targetFid, artifacts, `${items.length}个文件 - ${info.title}`, formatFileSize(info.size))
    } catch (error) {
      if (isCancelled(error)) return cancelledResult(true)
      return fail(messageOf(error, '批量转存失败'))
    }
  }

  /** Saves `items` as one request and waits for its task; throws COUNT_EXCEEDED on the file-count limit. */
  async transferFileBatch(info: ShareInfo, targetFid: string, items: ShareFileRef[], signal?: AbortSignal): Promise<TaskWaitResult> {
    let reply: Json
    try {
      reply = asRecord(
        await this.postSave(
          info,
          this.saveBody(
            info,
            targetFid,
            items.map((item) => item.fid),
            items.map((item) => item.share_fid_token),
          ),
          signal,
        ),
      )
    } catch (error) {
      if (signal?.aborted) throw cancelledError()
      if (isCountExceededReply(failureReply(error))) throw new Error(COUNT_EXCEEDED)
      throw error
    }
    const taskId = text(asRecord(reply.data).task_id)
    if (num(reply.status) !== 200 || !taskId) throw new Error(replyMessage(reply) || '批量转存请求失败')
    const waited = await this.waitForTask(taskId, signal)
    if (!waited.success) throw new Error(text(waited.payload.message) || '转存任务失败')
    return waited
  }

  async transferItemsRecursively(info: ShareInfo, targetFid: string, items: ShareFileRef[], signal?: AbortSignal): Promise<RecursiveOutcome> {
    const outcome: RecursiveOutcome = { successCount: 0, failedItems: [], payloads: [] }
    let position = 0
    let chunk = SAVE_CHUNK
    let oneByOne = false
    while (position < items.length) {
      const size = Math.min(chunk, items.length - position)
      try {
        const waited = await this.transferFileBatch(info, targetFid, items.slice(position, position + size), signal)
        outcome.payloads.push(waited.payload)
        outcome.successCount += size
        position += size
        chunk = SAVE_CHUNK
      } catch (error) {
        if (!isCountExceeded(error)) throw error
        if (size === 1) {
          oneByOne = true
          break
        }
        chunk = Math.max(1, Math.floor(size / 2))
      }
    }
    if (oneByOne) {
      for (const item of items.slice(position)) {
        try {
          const waited = await this.transferFileBatch(info, targetFid, [item], signal)
          outcome.payloads.push(waited.payload)
          outcome.successCount++
        } catch (error) {
          if (isCancelled(error) || signal?.aborted) throw cancelledError()
          outcome.failedItems.push(item)
        }
      }
    }
    for (const item of outcome.failedItems) {
      if (!item.dir) {
        console.warn(`⚠️ 文件过大，无法转存: ${item.file_name}`)
        continue
      }
      let folder = targetFid
      try {
        folder = await this.createFolder(targetFid, item.file_name)
      } catch (error) {
        console.warn('⚠️ 创建同名文件夹失败，改为转存到上级目录:', messageOf(error))
      }
      const children = (await this.getShareFolderChildren(info, item.fid)).fileList
      const inner = await this.transferItemsRecursively(info, folder, children, signal)
      outcome.successCount += inner.successCount
      outcome.payloads.push(...inner.payloads)
    }
    return outcome
  }

  async transferFolderByChildren(
    info: ShareInfo,
    targetFid: string,
    folderFid: string,
    signal?: AbortSignal,
    before: Json[] | null = null,
  ): Promise<TransferResult> {
    const children = (await this.getShareFolderChildren(info, folderFid)).fileList
    if (children.length === 0) return fail(TOO_LARGE)
    const outcome = await this.transferItemsRecursively(info, targetFid, children, signal)
    if (outcome.successCount === 0) return fail(TOO_LARGE)
    const artifacts = await this.resolveTransferArtifacts({ targetFid, beforeFiles: before, taskPayload: outcome.payloads, abortSignal: signal })
    if (artifacts.files.length === 0 && before !== null) return fail(UNRESOLVED)
    const size = children.reduce((sum, child) => sum + child.size, 0)
    return this.successResult(info, targetFid, artifacts, info.title, formatFileSize(size))
  }

  /**
   * Polls a save task until it ends. Ends with COUNT_EXCEEDED on the
   * file-count limit, TASK_CANCELLED_BY_USER on cancel, and after a bounded
   * number of failed polls in a row with "任务状态查询连续失败 <n> 次: …".
   */
  async waitForTask(taskId: string, signal?: AbortSignal): Promise<TaskWaitResult> {
    return pollTask<TaskWaitResult>(
      async (retryIndex) => {
        let reply: Json
        try {
          reply = asRecord(
            await this.http.get(apiUrl(this.profile, '/1/clouddrive/task'), {
              params: { ...this.keys, task_id: taskId, retry_index: retryIndex },
              abortSignal: signal,
            }),
          )
        } catch (error) {
          if (signal?.aborted) throw cancelledError()
          if (isCountExceededReply(failureReply(error))) throw new Error(COUNT_EXCEEDED)
          throw error
        }
        if (isCountExceededReply(reply)) throw new Error(COUNT_EXCEEDED)
        const data = asRecord(reply.data)
        const record = 'data' in data ? asRecord(data.data) : data
        if (typeof record.status !== 'number') throw new Error(replyMessage(reply) || '任务状态无效')
        if (record.status === 2) return { done: true, value: { success: true, payload: record } }
        if (record.status === 3) return { done: true, value: { success: false, payload: record } }
        const gap = num(asRecord(reply.metadata).tq_gap)
        return { done: false, gapMs: gap > 0 ? gap : this.timings.taskGapMs }
      },
      {
        signal,
        gapMs: this.timings.taskGapMs,
        failureGapMs: this.timings.pollFailureGapMs,
        maxConsecutiveFailures: this.timings.maxConsecutivePollFailures,
        isFatal: isCountExceeded,
      },
    )
  }

  interruptibleDelay(ms: number, signal?: AbortSignal): Promise<void> {
    return interruptibleDelay(ms, signal)
  }

  // ---- what a save produced ---------------------------------------------

  /**
   * The files a save produced: the target's new entries when the before
   * snapshot exists; else (or when nothing is new) the entries the tasks
   * name as saved. A failed snapshot never makes every entry count.
   */
  async resolveTransferArtifacts(request: ResolveRequest): Promise<Artifacts> {
    const none: Artifacts = { files: [], reusedExisting: false, resolvedBy: 'transferred_files' }
    const listed = await this.safeGetFileList(request.targetFid, request.abortSignal)
    if (!listed || listed.length === 0) return none
    const before = request.beforeFiles
    if (before) {
      const known = new Set(before.map((entry) => text(entry.fid)))
      const fresh = listed.filter((entry) => text(entry.fid) !== '' && !known.has(text(entry.fid)))
      if (fresh.length > 0) return { files: fresh, reusedExisting: false, resolvedBy: 'transferred_files' }
    }
    const payloads = Array.isArray(request.taskPayload) ? request.taskPayload : request.taskPayload ? [request.taskPayload] : []
    const fids = new Set(payloads.flatMap((payload) => this.extractTaskSavedFids(payload)))
    const named = this.findFilesByTaskFids(listed, fids)
    // Without a snapshot nothing says the named files were there before.
    if (named.length > 0) return { files: named, reusedExisting: Boolean(before), resolvedBy: 'task_fids' }
    return none
  }

  extractTaskSavedFids(payload: unknown): string[] {
    const saveAs = asRecord(asRecord(payload).save_as)
    const fids = new Set<string>()
    for (const value of [saveAs.save_as_top_fids, saveAs.save_as_select_top_fids, saveAs.top_fids]) {
      const parts = Array.isArray(value) ? value.map(text) : typeof value === 'string' ? value.split(/[,\s|]+/) : []
      for (const part of parts) if (part.trim() !== '') fids.add(part.trim())
    }
    return [...fids]
  }

  findFilesByTaskFids(listed: Json[], fids: Iterable<string>): Json[] {
    const wanted = new Set(fids)
    return listed.filter((entry) => wanted.has(text(entry.fid)))
  }

  toTransferFiles(entries: Json[]): ShareFileRef[] {
    return entries.map((entry) => ({ ...toShareRef(entry), share_fid_token: '' }))
  }

  private successResult(info: ShareInfo, targetFid: string, artifacts: Artifacts, fileName: string, fileSize: string, taskId?: string): TransferResult {
    const files = this.toTransferFiles(artifacts.files)
    const result: TransferResult = {
      success: true,
      fileName,
      fileSize,
      targetPath: targetFid,
      transferredFiles: files,
      reusedExisting: artifacts.reusedExisting,
      resolvedBy: artifacts.resolvedBy,
      resolvedFiles: files,
      createdNewCopy: !artifacts.reusedExisting,
      finalName: files[0]?.file_name || info.title,
      finalFid: files[0]?.fid ?? '',
    }
    if (taskId) result.taskId = taskId
    // The drive confirmed the save; only a failed snapshot leaves its names unknown.
    if (files.length === 0) result.note = SAVED_NAMES_UNKNOWN
    return result
  }

  // ---- batches ----------------------------------------------------------

  async batchTransfer(
    urls: string[],
    targetFid = '0',
    delayRange?: DelayRange,
    log?: LogFn,
    shouldStop?: () => boolean,
  ): Promise<BatchTransferSummary> {
    const summary: BatchTransferSummary = { success: 0, failed: 0, total: urls.length, results: [] }
    for (const url of urls) {
      if (shouldStop?.()) {
        log?.('🛑 已停止：取消剩余转存任务', 'warning')
        break
      }
      let result: TransferResult
      try {
        result = await this.transferFile(await this.getShareInfo(url), targetFid)
      } catch (error) {
        summary.results.push(fail(messageOf(error, '处理失败')))
        summary.failed++
        continue
      }
      summary.results.push(result)
      if (result.success) summary.success++
      else summary.failed++
      await this.executeRandomDelay(delayRange, log, shouldStop)
    }
    return summary
  }

  async executeRandomDelay(range?: DelayRange, log?: LogFn, shouldStop?: () => boolean): Promise<void> {
    if (shouldStop?.()) return
    if (!range) {
      await stoppableDelay(this.timings.defaultBatchDelayMs, shouldStop)
      return
    }
    const ms = pickRandomDelay(range.min, range.max)
    log?.(`🔒 安全延迟 ${(ms / 1000).toFixed(1)} 秒`, 'info')
    await stoppableDelay(ms, shouldStop)
  }
}

export { TASK_CANCELLED }
