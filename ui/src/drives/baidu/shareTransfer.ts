// Saving other people's Baidu shares: verifying the link (pass code, share
// page, the whole root listing), the drive's asynchronous save task, the
// split save for shares the drive refuses as too many files, finding out
// what a save produced, folder creation and deletion.
import { NativeHttpClient } from '../../bridge/http'
import { createCodedError, TASK_CANCELLED, type CodedError } from '../../tasks/retry/retryPolicy'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { collectPages, type Collected } from '../common/paging'
import { BdstokenCache, fetchBdstoken, type BdstokenSource } from './bdstoken'
import {
  ACCEPT_LANGUAGE,
  APP_ID,
  baiduContext,
  collapseSlashes,
  errnoOf,
  FORM_TYPE,
  JSON_ACCEPT,
  makeDpLogid,
  makeLogid,
  panOrigin,
  panUrl,
  readJsonReply,
  sleep,
  WEB_USER_AGENT,
  type BaiduClientOptions,
  type BaiduContext,
} from './common'
import { cleanLinks, countBaiduLinks, extractBaiduLinks, hasBaiduLinks, parseShareLinks, parseShareLinksLegacy, upgradeScheme, type BaiduLink } from './shareLinks'
import { messageOf } from '../../bridge/errors'
import type { ShareRecordTransferService } from '../contract'

export interface BaiduShareItem {
  fs_id: string
  server_filename: string
  isdir: number
  path: string
}

export interface BaiduShareInfo {
  shareid: string
  user_id: string
  uk: string
  /** The share link as given. */
  surl: string
  fs_id_list: string[]
  filename: string
  fileList: BaiduShareItem[]
}

export interface BaiduTransferredFile {
  fs_id: string
  fid: string
  filename: string
  server_filename: string
  file_name: string
  isdir: number
  dir: boolean
  size: number
  path: string
}

export type BaiduTransferResult =
  | { success: true; message: string; transferredFiles: BaiduTransferredFile[]; duplicated?: boolean; existingFile?: unknown }
  | { success: false; error: string }

export type TaskState = 'running' | 'completed' | 'failed' | 'unknown' | 'query_failed' | 'query_error'

export interface TaskQuery {
  status: TaskState
  progress?: unknown
  error?: string
}

/** How a wait for a save task ended. */
export type TaskOutcome =
  | { state: 'completed' }
  | { state: 'failed'; error: string }
  | { state: 'timeout' | 'unknown' | 'cancelled'; error: string }

export interface TransferOptions extends BaiduClientOptions {
  /** Where the bdstoken comes from (default: the template-variable call with this service's cookie). */
  bdstoken?: BdstokenSource
}

const SAVE_ERRORS: Readonly<Record<number, string>> = Object.freeze({
  [-6]: '身份验证失败，请重新登录',
  [-7]: '文件或目录名错误',
  [-8]: '文件已存在',
  [-9]: '文件不存在',
  2: '转存请求参数异常',
  12: '批量操作失败',
  111: '有其他应用正在操作，请稍后再试',
  115: '请求受限，请稍后再试',
  120: '文件名包含敏感词',
  130: '转存失败，无权访问',
  31190: '文件已被和谐',
})

const DELETE_ERRORS: Readonly<Record<number, string>> = Object.freeze({
  [-6]: SAVE_ERRORS[-6],
  [-7]: SAVE_ERRORS[-7],
  [-9]: SAVE_ERRORS[-9],
  111: SAVE_ERRORS[111],
  2: '参数错误',
})

const PAGE_ACCEPT =
  'text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9'
const MOBILE_USER_AGENT = 'netdisk;13.9.0;iPhone12ProMax;ios-iphone;17.1.1;zh_CN'
const STOPPED = '任务已停止'
const TASK_UNFINISHED = '转存任务未完成或失败'
const ROOT_PAGE = 20
const CHILD_PAGE = 200
const OWN_PAGE = 100
const FIRST_FOLDER_CHUNK = 5

interface CountExceeded extends CodedError {
  fileCountExceeded: true
}

function countExceeded(message: string): CountExceeded {
  const error = createCodedError(message, { errno: 12 }) as CountExceeded
  error.fileCountExceeded = true
  return error
}

function isStop(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return message === TASK_CANCELLED || message === STOPPED
}

/** The errno an error carries, also through the retry policy's wrapping. */
function errnoOfError(error: unknown): number | undefined {
  const own = (error as CodedError | null)?.errno
  if (typeof own === 'number') return own
  const cause = (error as { cause?: unknown } | null)?.cause
  return cause ? errnoOfError(cause) : undefined
}

/** "a=1&b=2" in the given order, each value form-encoded. */
function query(pairs: [string, unknown][]): string {
  return new URLSearchParams(pairs.map(([name, value]) => [name, String(value)])).toString()
}

export class BaiduTransferService implements ShareRecordTransferService<BaiduShareInfo> {
  private readonly http: NativeHttpClient
  private readonly tokens: BdstokenCache
  private readonly context: BaiduContext
  private readonly sekeys = new Map<string, string>()

  constructor(cookie: string, options: TransferOptions = {}) {
    this.context = baiduContext(options)
    const origin = panOrigin()
    this.http = new NativeHttpClient({
      Cookie: cookie,
      Host: new URL(origin).host,
      Connection: 'keep-alive',
      'Upgrade-Insecure-Requests': '1',
      'User-Agent': WEB_USER_AGENT,
      Accept: JSON_ACCEPT,
      'Content-Type': FORM_TYPE,
      'Sec-Fetch-Site': 'same-site',
      'Sec-Fetch-Mode': 'navigate',
      Referer: origin,
      'Accept-Encoding': 'gzip, deflate, br',
      'Accept-Language': ACCEPT_LANGUAGE,
    })
    const source = options.bdstoken
    this.tokens = new BdstokenCache(() => (source ? source(this.cookie()) : fetchBdstoken(this.http)))
  }

  private cookie(): string {
    return this.http.getCookie() ?? ''
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
    this.tokens.clear()
  }

  getBdsToken(): Promise<string> {
    return this.tokens.get()
  }

  getLogid(): string {
    return makeLogid(this.context.now())
  }

  // ---- links ----------------------------------------------------------------

  parseShareLinks(textValue: string): BaiduLink[] {
    return parseShareLinks(textValue)
  }
  parseShareLinksLegacy(textValue: string): BaiduLink[] {
    return parseShareLinksLegacy(textValue)
  }
  cleanLinks(textValue: string): string {
    return cleanLinks(textValue)
  }
  extractBaiduLinks(textValue: string): string[] {
    return extractBaiduLinks(textValue)
  }
  hasBaiduLinks(textValue: string): boolean {
    return hasBaiduLinks(textValue)
  }
  countBaiduLinks(textValue: string): number {
    return countBaiduLinks(textValue)
  }

  /** The pass code after "pwd=" in a link, up to "&"; empty when none. */
  extractPwd(url: string): string {
    const at = url.indexOf('pwd=')
    if (at < 0) return ''
    return url.slice(at + 4).split('&')[0]
  }

  // ---- verification -----------------------------------------------------------

  /** The share's sekey from the mobile verification; empty on any failure. */
  async getSekeyFromVerify(uk: string, shareid: string, shareUrl: string): Promise<string> {
    const pwd = this.extractPwd(shareUrl)
    if (!pwd) return ''
    const known = this.sekeys.get(`${shareid}:${pwd}`)
    if (known !== undefined) return known
    try {
      const logid = Math.random().toString(36).slice(2, 15)
      const url = panUrl(`/share/verify?shareid=${shareid}&uk=${uk}&clienttype=1&app_id=${APP_ID}&logid=${encodeURIComponent(logid)}`)
      const reply = readJsonReply(
        await this.http.post(url, { body: `pwd=${pwd}&vcode=`, headers: { Referer: shareUrl, 'User-Agent': MOBILE_USER_AGENT } }),
      )
      const randsk = errnoOf(reply) === 0 ? text(reply.randsk) : ''
      const sekey = randsk ? decodeURIComponent(randsk) : ''
      if (sekey) this.sekeys.set(`${shareid}:${pwd}`, sekey)
      return sekey
    } catch {
      return ''
    }
  }

  async getHtmlContent(url: string, headers: Record<string, string> = {}): Promise<string> {
    const reply = asRecord(await this.http.get(url, { headers }))
    return typeof reply.body === 'string' ? reply.body : JSON.stringify(reply)
  }

  /** Proves a share's pass code to later requests (the BDCLND token of a verification made elsewhere). */
  setShareToken(randsk: string): void {
    if (randsk) this.setBdclnd(randsk)
  }

  private setBdclnd(randsk: string): void {
    const cookie = this.cookie()
    const pattern = /BDCLND=[^;]*;?/
    this.http.setCookie(pattern.test(cookie) ? cookie.replace(pattern, `BDCLND=${randsk};`) : `${cookie};BDCLND=${randsk}`)
  }

  private dropBdclnd(): void {
    const kept = this.cookie()
      .split(';')
      .map((part) => part.trim())
      .filter((part) => part !== '' && !part.startsWith('BDCLND='))
    this.http.setCookie(kept.join('; '))
  }

  /** Someone else's share, with every item of its root; throws with the user's text. */
  async verifyShareLink(url: string, pwd?: string, attempt = 0, signal?: AbortSignal): Promise<BaiduShareInfo> {
    try {
      const bdstoken = await this.getBdsToken()
      const link = upgradeScheme(url)
      const longForm = /surl=([A-Za-z0-9_-]+)/.exec(link)
      let surl: string
      let page: string
      if (longForm) {
        surl = longForm[1]
        page = `/s/1${surl}`
      } else {
        const id = /\/s\/([^?#&]+)/.exec(link)?.[1] ?? ''
        page = `/s/${id}`
        surl = id.replace(/^1/, '')
      }
      const referer = panOrigin() + page

      if (pwd) await this.verifyPassCode(surl, pwd, referer, signal)

      const html = await this.getHtmlContent(link, {
        Accept: PAGE_ACCEPT,
        'Accept-Language': ACCEPT_LANGUAGE,
        'Sec-Fetch-Dest': 'document',
        'Sec-Fetch-Mode': 'navigate',
        'Sec-Fetch-Site': 'same-site',
        'Upgrade-Insecure-Requests': '1',
      })
      if (html.includes('分享的文件已经被取消了')) throw new Error('分享链接已失效')
      if (html.includes('分享的文件不存在')) throw new Error('分享的文件不存在')
      if (html.includes('无法访问') && ['涉及侵权', '低俗', '反动'].some((word) => html.includes(word))) throw new Error('链接有问题')
      const shareid = /"shareid":(\d+),"/.exec(html)?.[1]
      const uk = /"share_uk":"(\d+)","/.exec(html)?.[1]
      if (!shareid || !uk) throw new Error('无法提取分享基本信息')

      let list: Json[]
      try {
        list = await this.context.retry(() => this.readRoot(surl, bdstoken, signal), {
          domain: 'baidu',
          phase: 'verify',
          signal,
          logger: (line) => console.log(`[BaiduTransfer] ${line}`),
        })
      } catch (error) {
        const errno = errnoOfError(error)
        if ((errno === -9 || errno === 110 || errno === -21) && pwd && attempt === 0) {
          console.warn(`[BaiduTransfer] 分享列表 errno=${errno}，清除 BDCLND 后重新验证`)
          this.dropBdclnd()
          return await this.verifyShareLink(url, pwd, 1, signal)
        }
        if (errno === -21) throw new Error('链接有问题')
        throw error
      }
      if (list.length === 0) throw new Error('分享文件列表为空')
      const fileList = list.map((item) => ({
        fs_id: text(item.fs_id),
        server_filename: text(item.server_filename),
        isdir: num(item.isdir ?? item.is_dir ?? 0),
        path: text(item.path),
      }))
      return {
        shareid,
        user_id: uk,
        uk,
        surl: url,
        fs_id_list: fileList.map((item) => item.fs_id),
        filename: fileList.length === 1 ? fileList[0].server_filename : `${fileList.length}个文件`,
        fileList,
      }
    } catch (error) {
      console.error('验证分享链接失败:', messageOf(error))
      if (error instanceof Error) throw error
      throw new Error('验证分享链接失败')
    }
  }

  private async verifyPassCode(surl: string, pwd: string, referer: string, signal?: AbortSignal): Promise<void> {
    for (let attempt = 0; attempt < 3; attempt++) {
      let reply: Json
      try {
        reply = readJsonReply(
          await this.http.post(
            panUrl(`/share/verify?surl=${surl}&t=${this.context.now()}&channel=chunlei&web=1&clienttype=0`),
            { body: query([['pwd', pwd], ['vcode', ''], ['vcode_str', '']]), headers: { 'Content-Type': FORM_TYPE, Referer: referer }, abortSignal: signal },
          ),
        )
      } catch (error) {
        throw new Error(`提取码验证失败: ${messageOf(error)}`)
      }
      const errno = errnoOf(reply)
      if (errno === 0) {
        this.setBdclnd(text(reply.randsk))
        return
      }
      if (errno === -62 && attempt < 2) {
        await sleep(this.context.timings.verifyRetryMs)
        continue
      }
      if (errno === -62) break
      throw new Error(`提取码验证失败: 提取码验证失败，错误码: ${errno ?? 'n/a'}`)
    }
    throw new Error('提取码验证失败，已达到最大重试次数')
  }

  /** Every root item of the share, page by page; a refused page is a coded error. */
  private async readRoot(surl: string, bdstoken: string, signal?: AbortSignal): Promise<Json[]> {
    const items: Json[] = []
    for (let page = 1; ; page++) {
      const url = panUrl(
        `/share/list?web=5&app_id=${APP_ID}&desc=1&showempty=0&page=${page}&num=${ROOT_PAGE}&order=time&shorturl=${surl}` +
          `&root=1&view_mode=1&channel=chunlei&web=1&bdstoken=${bdstoken}&clienttype=0`,
      )
      const reply = readJsonReply(await this.http.get(url, { abortSignal: signal }))
      const errno = errnoOf(reply)
      if (errno !== 0) {
        throw createCodedError(`获取分享文件列表失败，错误码: ${errno ?? 'n/a'}`, { errno, showMsg: reply.show_msg })
      }
      const list = asList(reply.list)
      items.push(...list)
      if (list.length < ROOT_PAGE) return items
    }
  }

  // ---- the user's own folders ------------------------------------------------

  private async ownPage(dir: string, page: number, size: number, signal?: AbortSignal): Promise<Json[]> {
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

  /** A folder's entries with whether the listing was read to its end. */
  private listOwn(dir: string, signal?: AbortSignal): Promise<Collected<Json>> {
    return collectPages((page) => this.ownPage(dir, page, OWN_PAGE, signal).then((items) => ({ items })), {
      pageSize: OWN_PAGE,
      gapMs: this.context.timings.pageGapMs,
      signal,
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
  private async snapshot(targetPath: string, signal?: AbortSignal): Promise<Json[] | null> {
    const listing = await this.listOwn(targetPath, signal)
    return listing.complete ? listing.items : null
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
  private async waitTask(taskId: string, signal?: AbortSignal, timeout = this.context.timings.taskTimeoutMs): Promise<TaskOutcome> {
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
      if (!listing.complete) return { success: false, error: `读取父目录失败: ${messageOf(listing.error, parent)}` }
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

function partialText(outcome: { successCount: number; failedItems: BaiduShareItem[] }): string {
  const names = outcome.failedItems.map((item) => item.server_filename).join('、')
  return `部分项目转存失败：成功 ${outcome.successCount} 个，失败 ${outcome.failedItems.length} 个（${names}）`
}
