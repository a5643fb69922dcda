// Saving other people's Baidu shares: the save request and its refusals, the
// split save for shares the drive refuses as too many files, and folders
// saved child by child. Below it: the session and links (shareSession), the
// link's verification (shareVerification), and where a save lands
// (saveTarget: own folders, what a save produced, save tasks, deletion).
import { createCodedError, TASK_CANCELLED, type CodedError } from '../../tasks/retry/retryPolicy'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { APP_ID, collapseSlashes, errnoOf, FORM_TYPE, makeDpLogid, panUrl, readJsonReply, sleep } from './common'
import { messageOf } from '../../bridge/errors'
import type { ShareRecordTransferService } from '../contract'
import {
  SAVE_ERRORS,
  STOPPED,
  TASK_UNFINISHED,
  CHILD_PAGE,
  FIRST_FOLDER_CHUNK,
  countExceeded,
  isStop,
  query,
} from './shareSession'
import { BaiduSaveTarget } from './saveTarget'
import type { BaiduShareInfo, BaiduShareItem, BaiduTransferResult } from './shareSession'

export type { BaiduShareInfo, BaiduShareItem, BaiduTransferredFile, BaiduTransferResult, TaskOutcome, TaskQuery, TaskState, TransferOptions } from './shareSession'

export class BaiduTransferService extends BaiduSaveTarget implements ShareRecordTransferService<BaiduShareInfo> {
  // ---- saving ----------------------------------------------------------------

  private async sendSave(info: BaiduShareInfo, fsIds: string[], targetPath: string, signal?: AbortSignal): Promise<Json> {
    if (signal?.aborted) throw new Error(TASK_CANCELLED)
    const bdstoken = await this.getBdsToken()
    const sekey = info.uk && info.shareid && info.surl ? await this.getSekeyFromVerify(info.uk, info.shareid, info.surl) : ''
    let url = `/share/transfer?shareid=${info.shareid}&from=${info.user_id}&bdstoken=${bdstoken}&channel=chunlei&web=1&clienttype=0`
    if (sekey) url += `&sekey=${encodeURIComponent(sekey)}`
    url += '&ondup=newcopy&async=1'
    return readJsonReply(
      await this.http.post(panUrl(url), {
        body: query([['fsidlist', `[${fsIds.join(',')}]`], ['path', targetPath]]),
        headers: { 'Content-Type': FORM_TYPE },
        abortSignal: signal,
      }),
    )
  }

  private assess(reply: Json): { errno: number | undefined; accepted: boolean; duplicates: Json[]; taskId: string } {
    const errno = errnoOf(reply)
    const duplicated = asRecord(reply.duplicated)
    const duplicates = num(duplicated.total) > 0 ? asList(duplicated.list) : []
    const showMsg = text(reply.show_msg)
    const timedOut = errno === 4 && (showMsg.includes('超时') || /timeout/i.test(showMsg))
    const accepted = errno === 0 || (errno === 4 && duplicates.length > 0 && !timedOut)
    return { errno, accepted, duplicates, taskId: text(reply.task_id ?? reply.taskid) }
  }

  private refusal(reply: Json): CodedError {
    const errno = errnoOf(reply)
    const showMsg = text(reply.show_msg)
    const message = showMsg || (errno !== undefined ? SAVE_ERRORS[errno] : undefined) || `转存失败，错误码: ${errno ?? 'n/a'}`
    return createCodedError(message, { errno, showMsg: showMsg || undefined, hasDuplicateList: this.assess(reply).duplicates.length > 0 })
  }

  private duplicatedResult(duplicates: Json[]): BaiduTransferResult {
    return {
      success: true,
      message: '文件已存在于目标目录',
      duplicated: true,
      existingFile: duplicates[0],
      transferredFiles: duplicates.map((entry) => this.normalizeTransferFile(entry)),
    }
  }

  /**
   * Saves the share's root items into `targetPath`. A save task that fails,
   * times out or ends in an unknown state is a failure; only the drive's
   * refusal for too many files (errno 12, or a task failing for that) leads
   * to the split save. A split save that could not save every item fails.
   */
  async transferFiles(info: BaiduShareInfo, targetPath: string, signal?: AbortSignal): Promise<BaiduTransferResult> {
    try {
      await this.getBdsToken()
      const count = info.fs_id_list.length
      if (count > 50000) console.warn(`⚠️ [BaiduTransfer] 文件数量极大(${count}个)，可能触发服务器限制`)
      else if (count > 10000) console.warn(`⚠️ [BaiduTransfer] 文件数量较大(${count}个)`)
      const before = await this.snapshot(targetPath, signal)
      const names = info.fileList.map((item) => item.server_filename)
      const produced = () => this.resolveTransferredFiles(targetPath, before, signal, names)

      let first: Json | null = null
      try {
        first = await this.sendSave(info, info.fs_id_list, targetPath, signal)
      } catch (error) {
        if (isStop(error) || signal?.aborted) throw error
        console.warn(`[BaiduTransfer] 直接转存失败，使用重试机制: ${messageOf(error)}`)
      }
      if (first) {
        const verdict = this.assess(first)
        if (verdict.errno === 0 && verdict.taskId) {
          const outcome = await this.waitTask(verdict.taskId, signal)
          if (outcome.state === 'completed') return { success: true, message: '转存成功', transferredFiles: await produced() }
          if (outcome.state === 'cancelled') throw new Error(TASK_CANCELLED)
          if (outcome.state === 'failed' && this.isFileCountExceededError(new Error(outcome.error))) {
            return await this.splitSave(info, targetPath, before, signal)
          }
          return { success: false, error: `${TASK_UNFINISHED}: ${outcome.error}` }
        }
        if (verdict.errno === 0) return { success: true, message: '转存成功', transferredFiles: await produced() }
        if (verdict.errno === 4 && verdict.accepted) return this.duplicatedResult(verdict.duplicates)
        if (verdict.errno === 12) return await this.splitSave(info, targetPath, before, signal)
      }

      let attempt = 0
      const reply = await this.context.retry(
        async () => {
          const current = attempt++ === 0 && first ? first : await this.sendSave(info, info.fs_id_list, targetPath, signal)
          if (!this.assess(current).accepted) throw this.refusal(current)
          return current
        },
        { domain: 'baidu', phase: 'transfer', signal, logger: (line) => console.log(`[BaiduTransfer] ${line}`) },
      )
      const verdict = this.assess(reply)
      if (verdict.errno === 0 && verdict.taskId) {
        const outcome = await this.waitTask(verdict.taskId, signal)
        if (outcome.state === 'cancelled') throw new Error(TASK_CANCELLED)
        if (outcome.state !== 'completed') return { success: false, error: `${TASK_UNFINISHED}: ${outcome.error}` }
        return { success: true, message: '转存成功', transferredFiles: await produced() }
      }
      if (verdict.errno === 0) return { success: true, message: '转存成功', transferredFiles: await produced() }
      if (verdict.errno === 4 && verdict.duplicates.length > 0) return this.duplicatedResult(verdict.duplicates)
      return { success: false, error: `转存失败，错误码: ${verdict.errno ?? 'n/a'}` }
    } catch (error) {
      if (isStop(error) || signal?.aborted) return { success: false, error: STOPPED }
      console.error('转存文件失败:', messageOf(error))
      return { success: false, error: messageOf(error, '转存失败') }
    }
  }

  /** The split save of a share the drive refused as too many files at once. */
  private async splitSave(info: BaiduShareInfo, targetPath: string, before: Json[] | null, signal?: AbortSignal): Promise<BaiduTransferResult> {
    const names = info.fileList.map((item) => item.server_filename)
    if (info.fileList.length === 1 && info.fileList[0].isdir === 1) {
      const item = info.fileList[0]
      const folder = collapseSlashes(`${targetPath}/${item.server_filename}`)
      const made = await this.createDirectory(folder)
      if (!made.success && !(made.error ?? '').includes('已存在')) console.warn(`[BaiduTransfer] 创建文件夹失败: ${made.error}`)
      const result = await this.transferFolderByChildren(info, folder, item.path, signal)
      if (!result.success) return result
      // What this save made in the target: the new folder, or (when the folder was there) what went into it.
      const top = await this.resolveTransferredFiles(targetPath, before, signal, names)
      return top.length > 0 ? { ...result, transferredFiles: top } : result
    }
    const outcome = await this.transferItemsRecursively(info, targetPath, info.fileList, signal)
    if (outcome.successCount === 0) return { success: false, error: '所有项目均无法转存' }
    if (outcome.failedItems.length > 0) return { success: false, error: partialText(outcome) }
    await sleep(this.context.timings.splitSettleMs)
    return {
      success: true,
      message: `递归转存完成，成功 ${outcome.successCount} 个项目`,
      transferredFiles: await this.resolveTransferredFiles(targetPath, before, signal, names),
    }
  }

  /** The children of a share folder (every page) as a share info of their own. */
  async getShareFolderChildren(info: BaiduShareInfo, dirPath: string): Promise<BaiduShareInfo> {
    const bdstoken = await this.getBdsToken()
    const children: Json[] = []
    for (let page = 1; ; page++) {
      const url = panUrl(
        `/share/list?uk=${info.user_id}&shareid=${info.shareid}&order=name&desc=0&showempty=0&web=1&page=${page}&num=${CHILD_PAGE}` +
          `&dir=${encodeURIComponent(dirPath)}&t=${Math.random()}&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}` +
          `&logid=${this.getLogid()}&clienttype=0&dp-logid=${makeDpLogid(this.context.now())}`,
      )
      const reply = readJsonReply(await this.http.get(url))
      const list = asList(reply.list)
      if (errnoOf(reply) !== 0 || (page === 1 && list.length === 0)) {
        throw new Error(`获取文件夹内容失败，错误码: ${errnoOf(reply) ?? 'n/a'}`)
      }
      children.push(...list)
      if (list.length < CHILD_PAGE) break
    }
    const fileList = children.map((child) => ({
      fs_id: text(child.fs_id),
      server_filename: text(child.server_filename),
      isdir: num(child.isdir),
      path: text(child.path) || `${dirPath}/${text(child.server_filename)}`,
    }))
    return { ...info, fs_id_list: fileList.map((item) => item.fs_id), fileList, filename: `${info.filename}/${dirPath}` }
  }

  /** One save request for the info's items; errno 12 throws the count-exceeded error. */
  async transferFilesBatch(info: BaiduShareInfo, targetPath: string, signal?: AbortSignal): Promise<{ success: boolean; message?: string; error?: string }> {
    const finish = async (reply: Json) => {
      const { taskId } = this.assess(reply)
      if (!taskId) return { success: true, message: '转存成功' }
      const outcome = await this.waitTask(taskId, signal)
      if (outcome.state === 'completed') return { success: true, message: '转存完成' }
      if (outcome.state === 'cancelled') throw new Error(TASK_CANCELLED)
      if (outcome.state === 'failed' && this.isFileCountExceededError(new Error(outcome.error))) throw countExceeded(outcome.error)
      return { success: false, error: `${TASK_UNFINISHED}: ${outcome.error}` }
    }
    try {
      const first = await this.sendSave(info, info.fs_id_list, targetPath, signal)
      const errno = errnoOf(first)
      if (errno === 0) return await finish(first)
      if (errno === 12) throw countExceeded(text(first.show_msg) || '转存文件数超限')
      let attempt = 0
      const reply = await this.context.retry(
        async () => {
          const current = attempt++ === 0 ? first : await this.sendSave(info, info.fs_id_list, targetPath, signal)
          if (errnoOf(current) === 12) throw countExceeded(text(current.show_msg) || '转存文件数超限')
          if (!this.assess(current).accepted) throw this.refusal(current)
          return current
        },
        { domain: 'baidu', phase: 'transfer', signal, logger: (line) => console.log(`[BaiduTransfer] ${line}`) },
      )
      return errnoOf(reply) === 0 ? await finish(reply) : { success: true, message: '转存成功' }
    } catch (error) {
      if (isStop(error) || signal?.aborted) return { success: false, error: STOPPED }
      if (this.isFileCountExceededError(error)) throw error
      return { success: false, error: messageOf(error, '转存失败') }
    }
  }

  /** Saves items one request at a time where the drive allows, halving what it refuses as too many. */
  async transferItemsRecursively(
    info: BaiduShareInfo,
    targetPath: string,
    items: BaiduShareItem[],
    signal?: AbortSignal,
  ): Promise<{ successCount: number; failedItems: BaiduShareItem[] }> {
    const subset = (part: BaiduShareItem[]): BaiduShareInfo => ({ ...info, fs_id_list: part.map((item) => item.fs_id), fileList: part })
    const failedItems: BaiduShareItem[] = []
    let successCount = 0

    // Files: one batch, halved while the drive finds it too large.
    const saveFiles = async (part: BaiduShareItem[]): Promise<void> => {
      try {
        const result = await this.transferFilesBatch(subset(part), targetPath, signal)
        if (result.error === STOPPED) throw new Error(STOPPED)
        if (result.success) successCount += part.length
        else failedItems.push(...part)
      } catch (error) {
        if (isStop(error)) throw error
        if (this.isFileCountExceededError(error) && part.length > 1) {
          const half = Math.ceil(part.length / 2)
          await saveFiles(part.slice(0, half))
          await saveFiles(part.slice(half))
        } else {
          failedItems.push(...part)
        }
      }
    }
    const files = items.filter((item) => item.isdir !== 1)
    if (files.length > 0) await saveFiles(files)

    const folders = items.filter((item) => item.isdir === 1)
    const failedFolders: BaiduShareItem[] = []
    let size = FIRST_FOLDER_CHUNK
    let index = 0
    let oneByOne = false
    while (index < folders.length && !oneByOne) {
      if (signal?.aborted) throw new Error(STOPPED)
      const chunk = folders.slice(index, index + size)
      try {
        const result = await this.transferFilesBatch(subset(chunk), targetPath, signal)
        if (!result.success) throw new Error(result.error)
        successCount += chunk.length
        index += chunk.length
      } catch (error) {
        if (!this.isFileCountExceededError(error)) throw error
        if (chunk.length === 1) oneByOne = true
        else size = Math.max(1, Math.floor(chunk.length / 2))
      }
    }
    for (const folder of oneByOne ? folders.slice(index) : []) {
      try {
        const result = await this.transferFilesBatch(subset([folder]), targetPath, signal)
        if (result.error === STOPPED) throw new Error(STOPPED)
        if (result.success) successCount++
        else failedFolders.push(folder)
      } catch (error) {
        if (isStop(error)) throw error
        failedFolders.push(folder)
      }
    }

    // A folder that cannot go whole goes child by child into a folder of its name.
    for (const folder of failedFolders) {
      if (signal?.aborted) throw new Error(STOPPED)
      try {
        const into = collapseSlashes(`${targetPath}/${folder.server_filename}`)
        const made = await this.createDirectory(into)
        if (!made.success) throw new Error(made.error)
        const children = await this.getShareFolderChildren(info, folder.path)
        const inner = await this.transferItemsRecursively(children, into, children.fileList, signal)
        successCount += inner.successCount
        if (inner.failedItems.length > 0) failedItems.push(folder)
      } catch (error) {
        if (isStop(error)) throw error
        console.warn(`[BaiduTransfer] 文件夹 ${folder.server_filename} 分批转存失败: ${messageOf(error)}`)
        failedItems.push(folder)
      }
    }
    return { successCount, failedItems }
  }

  /** Saves a share folder's children into `targetPath` (a folder of its name). */
  async transferFolderByChildren(info: BaiduShareInfo, targetPath: string, folderPath: string, signal?: AbortSignal): Promise<BaiduTransferResult> {
    let children: BaiduShareInfo
    try {
      children = await this.getShareFolderChildren(info, folderPath)
    } catch {
      return { success: false, error: '文件过大或文件夹为空' }
    }
    if (children.fileList.length === 0) return { success: false, error: '文件过大或文件夹为空' }
    try {
      const before = await this.snapshot(targetPath, signal)
      const outcome = await this.transferItemsRecursively(children, targetPath, children.fileList, signal)
      if (outcome.successCount === 0) return { success: false, error: '文件过大或无法转存' }
      if (outcome.failedItems.length > 0) return { success: false, error: partialText(outcome) }
      await sleep(this.context.timings.splitSettleMs)
      const names = children.fileList.map((item) => item.server_filename)
      return { success: true, message: '递归转存成功', transferredFiles: await this.resolveTransferredFiles(targetPath, before, signal, names) }
    } catch (error) {
      if (isStop(error)) throw error
      if (this.isFileCountExceededError(error)) return { success: false, error: '文件夹内容过于复杂，无法转存' }
      return { success: false, error: messageOf(error, '按子文件分批转存失败') }
    }
  }
}

function partialText(outcome: { successCount: number; failedItems: BaiduShareItem[] }): string {
  const names = outcome.failedItems.map((item) => item.server_filename).join('、')
  return `部分项目转存失败：成功 ${outcome.successCount} 个，失败 ${outcome.failedItems.length} 个（${names}）`
}
