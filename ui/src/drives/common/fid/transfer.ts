// Reading and saving share links on the drives that speak the fid protocol
// (Quark, UC): share token and detail, server-side save tasks, chunked saves
// that halve on the drive's file-count limit, the child-by-child fallback,
// folder creation and paths, and finding out what a save produced.
import { endpointHostPort } from '../../../bridge/endpoints'
import { NativeHttpClient } from '../../../bridge/http'
import { pickRandomDelay } from '../../../tasks/retry/randomDelay'
import type {
  BatchTransferSummary,
  DelayRange,
  LogFn,
  ParsedShareLink,
  ResolvedBy,
  ShareFileRef,
  ShareInfo,
  ShareTransferService,
  TransferResult,
} from '../../contract'
import {
  apiUrl,
  asList,
  asRecord,
  clientKeys,
  failureReply,
  num,
  pathSegments,
  replyMessage,
  shareApiUrl,
  text,
  toShareRef,
  webOrigin,
  type FidDriveProfile,
  type Json,
} from './protocol'
import { formatFileSize } from '../format'
import { collectPages } from '../paging'
import { pollTask } from '../taskWait'
import { cancelledError, interruptibleDelay, isCancelled, messageOf, stoppableDelay, TASK_CANCELLED } from '../wait'

export interface TransferTimings {
  /** Wait between the pages of a folder listing. */
  pageGapMs: number
  /** Wait between task polls when the drive gives no `tq_gap`. */
  taskGapMs: number
  /** Wait after a failed task poll. */
  pollFailureGapMs: number
  /** Consecutive failed task polls after which a wait gives up. */
  maxConsecutivePollFailures: number
  /** Rename attempt n is followed by a wait of n times this. */
  renameRetryBaseMs: number
  /** Wait between the links of a batch without a delay range. */
  defaultBatchDelayMs: number
}

export const DEFAULT_TRANSFER_TIMINGS: TransferTimings = {
  pageGapMs: 100,
  taskGapMs: 2000,
  pollFailureGapMs: 2000,
  maxConsecutivePollFailures: 10,
  renameRetryBaseMs: 1000,
  defaultBatchDelayMs: 1000,
}

export const COUNT_EXCEEDED = 'QUARK_SINGLE_SAVE_FILE_COUNT_EXCEEDED'
export const UNRESOLVED = '转存成功但未返回可用对象（resolvedBy=none）'
export const SAVED_NAMES_UNKNOWN = '已转存，但转存前未能读取目标目录，保存的文件名未知'
const TOO_LARGE = '文件过大'
const CANCELLED_TEXT = '已取消'
const TRANSFER_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36'

const SAVE_CHUNK = 100
const SHARE_PAGE = 50
const SHARE_FOLDER_PAGE = 200
const FOLDER_PAGE = 100
const MAX_SHARE_PAGES = 1000

export interface TaskWaitResult {
  success: boolean
  payload: Json
}

export interface Artifacts {
  files: Json[]
  reusedExisting: boolean
  resolvedBy: ResolvedBy
}

export interface ResolveRequest {
  targetFid: string
  /** The target's entries before the save; null when that snapshot failed. */
  beforeFiles: Json[] | null | undefined
  /** Finished task records of the save (one per chunk). */
  taskPayload?: Json | Json[] | null
  abortSignal?: AbortSignal
}

interface RecursiveOutcome {
  successCount: number
  failedItems: ShareFileRef[]
  payloads: Json[]
}

function isCountExceededReply(reply: unknown): boolean {
  const r = asRecord(reply)
  return num(r.status) === 404 && (num(r.code) === 41014 || num(r.code) === 41035)
}

function isCountExceeded(error: unknown): boolean {
  return error instanceof Error && error.message === COUNT_EXCEEDED
}

function fail(error: string): TransferResult {
  return { success: false, error }
}

function cancelledResult(): TransferResult {
  return { success: false, error: CANCELLED_TEXT, cancelled: true }
}

function escapeRegExp(textValue: string): string {
  return textValue.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

export class FidTransferService implements ShareTransferService {
  protected readonly http: NativeHttpClient
  protected readonly timings: TransferTimings

  constructor(
    protected readonly profile: FidDriveProfile,
    cookie: string,
    timings: Partial<TransferTimings> = {},
  ) {
    this.timings = { ...DEFAULT_TRANSFER_TIMINGS, ...timings }
    const origin = webOrigin(profile)
    this.http = new NativeHttpClient({
      'User-Agent': TRANSFER_UA,
      Cookie: cookie,
      Accept: 'application/json, text/plain, */*',
      'Accept-Language': 'zh-CN,zh;q=0.9',
      'Content-Type': 'application/json;charset=UTF-8',
      Origin: origin,
      Referer: `${origin}/`,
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

  protected shareHeaders(pwdId: string): Record<string, string> {
    const origin = webOrigin(this.profile)
    return { Origin: origin, Referer: `${origin}/s/${pwdId}` }
  }

  // ---- share links ------------------------------------------------------

  parseShareUrlAndPwd(url: string, pwd?: string): ParsedShareLink {
    const trimmed = (url ?? '').trim()
    const host = endpointHostPort(this.profile.webRole)
    const match = new RegExp(`https?://${escapeRegExp(host)}/s/([A-Za-z0-9]+)`).exec(trimmed)
    if (!match) throw new Error('无效的分享链接格式')
    const pwdId = match[1]
    const code =
      (pwd ?? '').trim() ||
      /[?&]pwd=([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i.exec(trimmed)?.[1] ||
      /(?:提取码|密码|pwd)\s*[:：]?\s*([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i.exec(trimmed)?.[1] ||
      /\s([A-Za-z0-9]{4,8})$/.exec(trimmed)?.[1] ||
      ''
    return { shareUrl: `https://${host}/s/${pwdId}`, pwdId, sharePwd: code.trim() }
  }

  validateShareUrl(url: string): { valid: boolean; error?: string } {
    const value = (url ?? '').trim()
    if (value === '') return { valid: false, error: '分享链接不能为空' }
    const host = endpointHostPort(this.profile.webRole)
    if (/https?:\/\//.test(value) && value.includes(host) && value.includes('/s/') && /[A-Za-z0-9]/.test(value)) {
      return { valid: true }
    }
    return { valid: false, error: this.profile.invalidShareLinkText }
  }

  // Share reading asks for the total on every page; folder listings on the first only.
  private async shareDetailPage(pwdId: string, stoken: string, folderFid: string, page: number, size: number): Promise<Json> {
    const first = page === 1 ? '1' : '0'
    return asRecord(
      await this.http.get(shareApiUrl(this.profile, '/1/clouddrive/share/sharepage/detail'), {
        params: {
          ...this.keys,
          pwd_id: pwdId,
          stoken,
          pdir_fid: folderFid,
          force: '0',
          _page: String(page),
          _size: String(size),
          _fetch_total: size === SHARE_PAGE ? '1' : first,
          _fetch_share: first,
        },
        headers: this.shareHeaders(pwdId),
      }),
    )
  }

  /**
   * Reads a share: its token, then every page of its top level (50 a page),
   * so a share of more than one page is read whole.
   */
  async getShareInfo(url: string, pwd?: string): Promise<ShareInfo> {
    try {
      const link = this.parseShareUrlAndPwd(url, pwd)
      const tokenReply = asRecord(
        await this.http.post(shareApiUrl(this.profile, '/1/clouddrive/share/sharepage/token'), {
          params: this.keys,
          data: { pwd_id: link.pwdId, passcode: link.sharePwd, share_pwd: link.sharePwd, pdir_fid: '0' },
          headers: this.shareHeaders(link.pwdId),
        }),
      )
      const stoken = text(asRecord(tokenReply.data).stoken)
      if (!stoken) throw new Error('获取分享token失败')

      const firstReply = await this.shareDetailPage(link.pwdId, stoken, '0', 1, SHARE_PAGE)
      const data = asRecord(firstReply.data)
      if (!data.share || typeof data.share !== 'object') throw new Error('获取分享详情失败')
      const items = asList(data.list)
      if (items.length === 0) throw new Error('分享链接中没有文件')
      const total = num(asRecord(firstReply.metadata)._total)
      let last = items.length
      for (let page = 2; page <= MAX_SHARE_PAGES && last >= SHARE_PAGE && (total <= 0 || items.length < total); page++) {
        const more = asList(asRecord((await this.shareDetailPage(link.pwdId, stoken, '0', page, SHARE_PAGE)).data).list)
        last = more.length
        items.push(...more)
      }

      const share = asRecord(data.share)
      const firstItem = items[0]
      const isOwner = typeof data.is_owner === 'number' ? data.is_owner : typeof share.is_owner === 'number' ? share.is_owner : undefined
      const info: ShareInfo = {
        title: text(firstItem.file_name) || text(share.title),
        size: num(share.size),
        fileCount: num(share.file_num) || items.length,
        pwd_id: link.pwdId,
        stoken,
        first_fid: text(share.first_fid),
        fid_token: text(firstItem.share_fid_token),
        fileList: items.map(toShareRef),
      }
      if (isOwner !== undefined) info.is_owner = isOwner
      if (data.fid_token_map && typeof data.fid_token_map === 'object') info.fidTokenMap = asRecord(data.fid_token_map)
      return info
    } catch (error) {
      throw new Error(`解析分享链接失败: ${messageOf(error, '未知错误')}`)
    }
  }

  async getShareSelectFileStat(info: ShareInfo): Promise<{ include_items: number; user_remain_capacity: number; include_items_size: number }> {
    const reply = asRecord(
      await this.http.post(apiUrl(this.profile, '/1/clouddrive/share/sharepage/select_file_stat'), {
        params: this.keys,
        data: {
          stoken: info.stoken,
          pwd_id: info.pwd_id,
          current_dir_fid: '0',
          fid_token_map: info.fidTokenMap && typeof info.fidTokenMap === 'object' ? info.fidTokenMap : { '0': info.fid_token },
        },
        headers: this.shareHeaders(info.pwd_id),
      }),
    )
    const data = asRecord(reply.data)
    const code = typeof reply.code === 'number' ? reply.code : num(data.code)
    const stats = 'include_items' in data ? data : asRecord(data.data)
    if (code !== 0 || !('include_items' in stats)) throw new Error(replyMessage(reply) || '获取分享统计失败')
    return {
      include_items: num(stats.include_items),
      user_remain_capacity: num(stats.user_remain_capacity),
      include_items_size: num(stats.include_items_size),
    }
  }

  /** Every entry of a share folder, 200 a page. */
  async getShareFolderChildren(info: Pick<ShareInfo, 'pwd_id' | 'stoken'> & Partial<ShareInfo>, folderFid: string): Promise<ShareInfo> {
    const children: Json[] = []
    for (let page = 1; page <= MAX_SHARE_PAGES; page++) {
      const list = asList(asRecord((await this.shareDetailPage(info.pwd_id, info.stoken, folderFid, page, SHARE_FOLDER_PAGE)).data).list)
      children.push(...list)
      if (list.length < SHARE_FOLDER_PAGE) break
    }
    const refs = children.map(toShareRef)
    return {
      title: info.title ?? '',
      size: refs.reduce((sum, child) => sum + child.size, 0),
      fileCount: refs.length,
      pwd_id: info.pwd_id,
      stoken: info.stoken,
      first_fid: folderFid,
      fid_token: refs[0]?.share_fid_token || info.fid_token || '',
      fileList: refs,
    }
  }

  /** Folder ids of a share subtree, breadth first from `rootFid` (included), at most `limit`. */
  async collectSubtreeFolderFids(info: Pick<ShareInfo, 'pwd_id' | 'stoken'>, rootFid: string, limit = 800): Promise<Set<string>> {
    const found = new Set<string>()
    if (!rootFid) return found
    found.add(rootFid)
    const queue = [rootFid]
    while (queue.length > 0 && found.size < limit) {
      const fid = queue.shift()!
      let children: ShareFileRef[]
      try {
        children = (await this.getShareFolderChildren(info, fid)).fileList
      } catch (error) {
        console.warn(`[群合集过滤] 列子目录失败，跳过 fid=${fid}:`, messageOf(error))
        continue
      }
      for (const child of children) {
        if (!child.dir || found.has(child.fid)) continue
        found.add(child.fid)
        queue.push(child.fid)
        if (found.size >= limit) break
      }
    }
    return found
  }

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
      if (signal?.aborted) return cancelledResult()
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
      if (isCancelled(error) || signal?.aborted) return cancelledResult()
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
        if (isCancelled(error) || signal?.aborted) return cancelledResult()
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
      if (isCancelled(error)) return cancelledResult()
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

  // ---- folders ----------------------------------------------------------

  /**
   * Creates a folder: first under a temporary name, then renamed (the
   * drive's own way of making a named folder); answers its fid.
   */
  async createFolder(parentFid: string, name: string): Promise<string> {
    const stamp = new Date().toISOString().replace(/[-:T]/g, '').slice(0, 14)
    const temporary = `新建文件夹-${stamp}`
    let fid = ''
    try {
      const reply = asRecord(
        await this.http.post(apiUrl(this.profile, '/1/clouddrive/file'), {
          params: this.keys,
          data: { pdir_fid: parentFid, file_name: temporary, dir_path: '', dir_init_lock: false },
        }),
      )
      fid =
        (num(reply.status) === 200 ? text(asRecord(reply.data).fid) : '') || text(reply.fid) || text(reply.file_id) || text(reply.id)
      if (!fid) throw new Error(replyMessage(reply) || '创建临时文件夹失败：未找到FID')
      if (!(await this.retryRenameFolder(fid, name))) {
        await this.deleteFolder(fid)
        fid = ''
        throw new Error(`创建文件夹失败: ${name}, 重命名步骤失败`)
      }
      return fid
    } catch (error) {
      const message = messageOf(error)
      if (fid) await this.deleteFolder(fid)
      if (message.includes('创建临时文件夹失败') || message.includes('重命名步骤失败')) throw error
      throw new Error(`创建文件夹失败: ${name}, 原因: ${message}`)
    }
  }

  async retryRenameFolder(fid: string, name: string, attempts = 3): Promise<boolean> {
    for (let attempt = 1; attempt <= attempts; attempt++) {
      try {
        const reply = asRecord(
          await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/rename'), { params: this.keys, data: { fid, file_name: name } }),
        )
        if (num(reply.status) === 200) return true
      } catch (error) {
        console.warn(`重命名文件夹失败（第 ${attempt} 次）:`, messageOf(error))
      }
      if (attempt < attempts) await interruptibleDelay(this.timings.renameRetryBaseMs * attempt)
    }
    return false
  }

  async deleteFolder(fid: string): Promise<void> {
    try {
      const reply = asRecord(
        await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/delete'), {
          params: this.keys,
          data: { action_type: 2, filelist: [fid], exclude_fids: [] },
        }),
      )
      if (num(reply.status) !== 200) console.warn('删除临时文件夹失败:', replyMessage(reply))
    } catch (error) {
      console.warn('删除临时文件夹失败:', messageOf(error))
    }
  }

  /** The fid of a "/"-separated path, each missing folder created; "/" is the root. */
  async createFolderPath(path: string): Promise<string> {
    let current = '0'
    for (const segment of pathSegments(path ?? '')) {
      try {
        current = (await this.findFolderByName(current, segment)) ?? (await this.createFolder(current, segment))
      } catch (error) {
        throw new Error(`创建路径失败: ${path}, 在创建 "${segment}" 时出错: ${messageOf(error)}`)
      }
    }
    return current
  }

  /**
   * The fid of the folder named `name` under `parentFid`, or null. The whole
   * folder is read; when it cannot be read whole and the name is not among
   * what was read, this throws rather than answer "absent".
   */
  async findFolderByName(parentFid: string, name: string): Promise<string | null> {
    const listing = await this.listFolder(parentFid)
    const found = listing.items.find((entry) => entry.dir === true && text(entry.file_name) === name)
    if (found) return text(found.fid)
    if (!listing.complete) throw new Error(`读取文件夹列表失败: ${messageOf(listing.error, '列表不完整')}`)
    return null
  }

  private async listFolder(fid: string, signal?: AbortSignal) {
    try {
      return await collectPages<Json>(
        async (page) => {
          const reply = asRecord(
            await this.http.get(apiUrl(this.profile, '/1/clouddrive/file/sort'), {
              params: { ...this.keys, pdir_fid: fid, _page: page, _size: FOLDER_PAGE },
              abortSignal: signal,
            }),
          )
          const list = asRecord(reply.data).list
          return Array.isArray(list) ? { items: asList(list), total: num(asRecord(reply.metadata)._total) || undefined } : null
        },
        { pageSize: FOLDER_PAGE, gapMs: this.timings.pageGapMs, signal },
      )
    } catch (error) {
      if (signal?.aborted || isCancelled(error)) throw cancelledError()
      throw error
    }
  }

  /** Every raw entry of a folder; a failing page ends the listing with what it has. */
  async getFileList(fid: string, signal?: AbortSignal): Promise<Json[]> {
    const listing = await this.listFolder(fid, signal)
    if (!listing.complete) console.warn('获取文件列表失败:', messageOf(listing.error, '列表不完整'))
    return listing.items
  }

  /** The whole folder, or null when it could not be read whole (cancellation is rethrown). */
  async safeGetFileList(fid: string, signal?: AbortSignal): Promise<Json[] | null> {
    const listing = await this.listFolder(fid, signal)
    if (listing.complete) return listing.items
    console.warn(`⚠️ [${this.profile.label}TransferService] 目录快照获取失败，继续执行主链`)
    return null
  }

  async isFileExists(fid: string, name: string, size: number): Promise<boolean> {
    return (await this.getFileList(fid)).some((entry) => text(entry.file_name) === name && num(entry.size) === size)
  }

  formatSize(bytes: number): string {
    return formatFileSize(bytes)
  }
}

export { TASK_CANCELLED }
