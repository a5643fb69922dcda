// Baidu incremental sync through the drive's share subscription. The first
// run subscribes and saves nothing; later runs learn what changed from the
// share-update notices of the message box (or, after a week away, from a
// listing of the whole share), drop what the transfer log says was saved,
// create the folders and save the rest with the mobile incremental save.
// A restricted share (share type 4) goes to the cached-diff sync instead.
import { NativeHttpClient } from '../../bridge/http'
import { messageOf } from '../../bridge/errors'
import type { SyncRunResult } from '../autoSync'
import type { LogLevel } from '../contract'
import { asRecord } from '../../bridge/json'
import { fetchBdstoken } from './bdstoken'
import { BaiduCacheDiffSyncService } from './cachedSync'
import { APP_ID, FORM_TYPE, JSON_ACCEPT, errnoOf, makeDpLogid, makeLogid, panUrl, readJsonReply, sharePrefix } from './common'
import { BaiduSubscribeService, MOBILE_USER_AGENT, b64, form, num, str, type SubscriptionRecord } from './subscribe'
import { TransferLog, type TransferLogRecord } from './transferLog'
import { sleep } from '../../bridge/globalTicker'

export { BaiduSubscribeService, MOBILE_USER_AGENT, type SubscriptionRecord } from './subscribe'

const CUID = '7C3F1A2B9D8E4F60A1B2C3D4E5F60718293A4B5C|VLUMDRA0000001'
const IDFV = '5E0C7B1A-3D2F-4A6B-9C8D-1E2F3A4B5C6D'
const DEVUID = '3f9a1c7e5b2d4f6081a3c5e7092b4d6f8a1c3e5b'
const WEEK_MS = 604_800_000
const PAGE_SIZE = 100
const MAX_PAGES = 100
const MAX_EXTRA_PULLS = 50
const MAX_DETECTED = 1000
const SAVE_BATCH = 100
const NOTICE_TYPE = 107

export const FIRST_RUN_MESSAGE = '本次仅作记录，下次实际更新'
export const NO_TARGET = '无法确定目标路径：未配置目标路径，且无法从分享名称推断，请在任务中指定目标路径'
export const FULL_SCAN_NEEDS_CODE = '兜底扫描需要提取码（?pwd=），任务缺少提取码无法列举分享'

export interface ShareCandidate {
  fs_id: string
  server_filename: string
  path: string
  isdir: '1' | '0'
  size: string
  parent_fsid: string
  already_transfer: false
  server_ctime: string
  server_mtime: string
  category: string
  md5: string
}


export interface IncrementalOptions {
  shareUrl: string
  extractCode: string
  targetPath: string
  sourceSharePath?: string
  onProgress?: (text: string, current: number, total: number) => void
  onLog?: (text: string, level: LogLevel) => void
  signal?: AbortSignal
  taskId?: string
  lastSyncAt?: number
  lastSyncedCursor?: number
  captchaHandler?: (request: { captchaImgUrl: string }) => Promise<string | null | undefined>
}

export interface IncrementalResult extends SyncRunResult {
  newLastSyncAt?: number
  newSyncedCursor?: number
  detectedFiles?: Record<string, unknown>[]
  detectedSummary?: { msgCount: number; fileCount: number } | null
}

export interface EngineDeps {
  sleep?: (ms: number) => Promise<void>
  now?: () => number
  log?: TransferLog
}


export function normaliseSharePath(path: string | undefined): string {
  const text = (path ?? '').trim()
  if (!text || text === '/') return ''
  return `/${text.replace(/^\/+/, '').replace(/\/+$/, '')}`
}

export function joinPath(a: string, b: string): string {
  const left = a.replace(/\/+$/, '')
  const right = b.replace(/^\/+/, '')
  return right ? `${left}/${right}` : a
}

export function getRelativePath(path: string, prefix: string): string {
  let rest = path
  if (prefix) {
    if (path === prefix) return ''
    if (path.startsWith(`${prefix}/`)) rest = path.slice(prefix.length)
  }
  return rest.replace(/^\//, '')
}

function getParentPath(path: string): string | null {
  const at = path.lastIndexOf('/')
  return at <= 0 ? null : path.slice(0, at)
}

function collapseToShareRoot(path: string): string {
  const parts = path.split('/').filter(Boolean)
  if (parts.length === 0) return ''
  return /^\d+$/.test(parts[0]) && parts.length > 1 ? `/${parts[0]}/${parts[1]}` : `/${parts[0]}`
}

function commonPrefix(values: string[]): string {
  let prefix = values[0] ?? ''
  for (const value of values.slice(1)) while (!value.startsWith(prefix)) prefix = prefix.slice(0, -1)
  return prefix
}

export function deriveShareRootAbs(paths: string[], shareName: string): string | null {
  const absolute = paths.filter((path) => path.startsWith('/'))
  if (absolute.length === 0) return null
  if (shareName) {
    const cut = absolute.map((path) => {
      const parts = path.split('/')
      const at = parts.indexOf(shareName, 1)
      return at > 0 ? parts.slice(0, at + 1).join('/') : null
    })
    if (cut.every((value) => value !== null)) {
      const prefix = commonPrefix(cut as string[])
      if (prefix && prefix !== '/') return prefix
    }
  }
  if (absolute.length === 1) return collapseToShareRoot(absolute[0])
  const prefix = commonPrefix(absolute).replace(/\/+$/, '')
  return prefix && prefix !== '/' ? collapseToShareRoot(prefix) : null
}

export function resolveEffectiveSourcePrefix(prefix: string, pending: ShareCandidate[]): string {
  const covers = (candidate: string) => pending.some((entry) => entry.path === candidate || entry.path.startsWith(`${candidate}/`))
  if (covers(prefix)) return prefix
  const parts = prefix.split('/').filter(Boolean)
  for (let drop = 1; drop < parts.length; drop++) {
    const shorter = `/${parts.slice(drop).join('/')}`
    const found = pending.find((entry) => entry.path.endsWith(shorter) || entry.path.includes(`${shorter}/`))
    if (found) {
      const at = found.path.indexOf(shorter)
      return found.path.slice(0, at) + shorter
    }
  }
  return prefix
}

function candidateOf(entry: Record<string, unknown>): ShareCandidate {
  return {
    fs_id: str(entry.fs_id),
    server_filename: str(entry.server_filename ?? entry.name) || str(entry.path).split('/').pop() || '',
    path: str(entry.path),
    isdir: str(entry.isdir) === '1' ? '1' : '0',
    size: str(entry.size ?? 0),
    parent_fsid: str(entry.parent_fsid),
    already_transfer: false,
    server_ctime: str(entry.server_ctime),
    server_mtime: str(entry.server_mtime),
    category: str(entry.category),
    md5: str(entry.md5),
  }
}

/** The share's short code in a link: after "s/" (a leading "1" dropped), else "surl=", else the text. */
export function linkCode(link: string): string {
  const surl = /[?&](?:surl|shortUrl)=([^&#]+)/.exec(link)?.[1]
  if (surl) return surl.replace(/^1/, '')
  const path = /\/s\/([^?&#/]+)/.exec(link)?.[1]
  return (path ?? link).replace(/^1/, '')
}

function parseMaybeJson(value: unknown): unknown {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return null
  }
}

function mobileParams(now: number): string {
  const rand = Math.random().toString(36).slice(2)
  const time = Math.floor(now / 1000)
  const params: Record<string, string> = {
    freeisp: '0',
    rand,
    clienttype: '1',
    time: String(time),
    rand2: Math.random().toString(36).slice(2),
    apn_id: '1_0',
    network_type: 'wifi',
    activestatus: '0',
    channel: 'iPhone_17.1.1_iPhone12ProMax_chunlei_1099a_wifi',
    bgstatus: '1',
    version: '13.20.7',
    app_id: APP_ID,
    queryfree: '0',
    cuid: CUID,
    logid: b64(`${time * 1000},${DEVUID},${rand.slice(0, 4)}`).replace(/=/g, ''),
    idfv: IDFV,
    vip: '2',
    inbackground: '0',
    devuid: DEVUID,
    idfa: '00000000-0000-0000-0000-000000000000',
  }
  return new URLSearchParams(params).toString()
}

interface Detection {
  candidates: ShareCandidate[]
  detectedFiles: Record<string, unknown>[]
  msgCount: number
  highestCursor: number
  complete: boolean
}

export class BaiduIncrementalSyncEngine {
  private readonly http: NativeHttpClient
  readonly subscribe: BaiduSubscribeService
  private accessToken = ''
  private readonly sleep: (ms: number) => Promise<void>
  private readonly now: () => number
  private readonly transferLog: TransferLog
  captchaHandler?: IncrementalOptions['captchaHandler']

  constructor(
    private readonly cookie: string,
    deps: EngineDeps = {},
  ) {
    this.http = new NativeHttpClient({ Cookie: cookie, 'User-Agent': MOBILE_USER_AGENT, Accept: JSON_ACCEPT, 'Content-Type': FORM_TYPE, 'Accept-Language': 'zh-CN,zh;q=0.9' })
    this.subscribe = new BaiduSubscribeService(cookie)
    this.sleep = deps.sleep ?? sleep
    this.now = deps.now ?? Date.now
    this.transferLog = deps.log ?? new TransferLog()
  }

  setAccessToken(token: string): void {
    this.accessToken = token
  }

  getSubscriptionList(): Promise<SubscriptionRecord[]> {
    return this.subscribe.listSubscriptions()
  }

  private bdstoken(): Promise<string> {
    return fetchBdstoken(this.http)
  }

  async incrementalUpdate(options: IncrementalOptions): Promise<IncrementalResult> {
    const log = (text: string, level: LogLevel = 'info') => {
      options.onLog?.(text, level)
      console.log(`[官方增量] ${text}`)
    }
    try {
      let bdstoken = ''
      try {
        bdstoken = await this.bdstoken()
      } catch (error) {
        console.warn('[官方增量] bdstoken:', messageOf(error))
      }
      log('正在检测分享类型...')
      options.onProgress?.('检测分享类型...', 5, 100)
      if ((await this.detectShareType(options.shareUrl)) === 4) {
        log('检测到密享链接 (sharetype=4)，启用缓存diff同步模式', 'warning')
        options.onProgress?.('初始化缓存diff模式...', 8, 100)
        const cached = new BaiduCacheDiffSyncService(this.cookie, this.accessToken || undefined)
        if (bdstoken) {
          cached.setBdstoken(bdstoken)
          log('已设置 bdstoken 用于密享链接 API 调用')
        } else {
          log('获取 bdstoken 失败，share/list API 可能受影响', 'warning')
        }
        const result = asRecord(
          await cached.cachedDiffSync({ ...options, captchaHandler: options.captchaHandler ?? this.captchaHandler } as Parameters<BaiduCacheDiffSyncService['cachedDiffSync']>[0]),
        )
        const saved = num(result.transferredFiles)
        return { ...(result as object), success: result.success === true, syncType: str(result.syncType) || 'cached_diff', syncedFiles: saved, transferredFiles: saved } as IncrementalResult
      }
      log('检测到普通分享，使用API增量模式')
      return await this.subscriptionSync(options, log)
    } catch (error) {
      const message = messageOf(error)
      log(`增量更新失败: ${message}`, 'error')
      return this.failed(message)
    }
  }

  private failed(message: string): IncrementalResult {
    return { success: false, syncType: 'error', syncedFiles: 0, transferredFiles: 0, failedFiles: 0, skippedFiles: 0, newFoldersCreated: 0, errors: [message] }
  }

  async detectShareType(link: string): Promise<number> {
    try {
      const reply = asRecord(await this.http.get(link.replace(/^http:\/\/(?!127\.|localhost)/, 'https://')))
      const page = str(reply.body ?? reply.data ?? JSON.stringify(reply))
      const found = /sharetype["':\s]*(\d+)/.exec(page)?.[1]
      if (found) return Number(found)
      return /限制分享|限制查看|私密分享/.test(page) ? 4 : 1
    } catch {
      return 1
    }
  }

  private checkAbort(signal?: AbortSignal): void {
    if (signal?.aborted) throw new Error('操作已取消')
  }

  private async subscriptionSync(options: IncrementalOptions, log: (text: string, level?: LogLevel) => void): Promise<IncrementalResult> {
    const code = options.extractCode
    log('正在检查订阅状态...')
    const check = await this.subscribe.checkSubscription(options.shareUrl, code)
    if (!check.isSubscribed) {
      log('用户未订阅，正在自动订阅...', 'warning')
      const done = await this.subscribe.subscribe(options.shareUrl, code)
      if (!done.success) {
        log(`自动订阅失败: ${done.message}`, 'error')
        return this.failed(done.message)
      }
      log('订阅成功，本次仅作记录，下次实际更新', 'success')
      return { success: true, syncType: 'no_update', syncedFiles: 0, transferredFiles: 0, message: FIRST_RUN_MESSAGE }
    }
    log('用户已订阅，正在读取订阅信息...')
    if (!check.shareId || !check.uk) return this.failed('未获取到该分享的订阅信息')
    const uk = check.uk
    const shareid = check.shareId
    let shareName = ''
    try {
      const subscription = (await this.subscribe.listSubscriptions()).find((entry) => entry.shareId === shareid)
      shareName = str(subscription?.shareFileList[0]?.server_filename)
    } catch {
      // the name is found later
    }
    let targetRoot = options.targetPath.trim() || (shareName ? `/${shareName}` : '')
    if (!targetRoot) return this.failed(NO_TARGET)
    log(`找到订阅: ${shareName}, UK=${uk}, ID=${shareid}, 目标路径=${targetRoot}`)
    this.checkAbort(options.signal)

    const ownUk = await this.myUk()
    const logged = options.taskId ? await this.transferLog.mtimeByPath(options.taskId) : new Map<string, number>()

    let mode: 'none' | 'server_mtime' | 'imbox' = 'none'
    let candidates: ShareCandidate[] = []
    let detectedFiles: Record<string, unknown>[] = []
    let summary: IncrementalResult['detectedSummary'] = null
    let detection: Detection | null = null
    const now = this.now()
    if (options.lastSyncAt && now - options.lastSyncAt > WEEK_MS) {
      try {
        candidates = await this.fallbackFullScan(uk, shareid, code, log)
        mode = 'server_mtime'
        detectedFiles = candidates.map((entry) => ({ name: entry.server_filename, path: entry.path, isdir: entry.isdir, size: entry.size }))
        log(`更新检测方式: 久离线兜底全量扫描（离线 ${Math.round((now - options.lastSyncAt) / 86_400_000)} 天，候选 ${candidates.length} 项）`)
      } catch (error) {
        log(`兜底扫描失败(${messageOf(error)})，回退为 imbox 路径`, 'warning')
      }
    }
    if (mode === 'none' && ownUk) {
      detection = await this.detectChangesByImbox(uk, shareid, ownUk, options.shareUrl, code, options.lastSyncedCursor ?? 0, log)
      if (detection) {
        mode = 'imbox'
        candidates = detection.candidates
        detectedFiles = detection.detectedFiles
        summary = { msgCount: detection.msgCount, fileCount: detection.detectedFiles.length }
      } else {
        log('imbox 检测不可用', 'warning')
      }
    }

    const pendingAll = candidates.filter((entry) => {
      const mtime = logged.get(entry.path)
      if (mtime === undefined) return true
      if (mtime <= 0) return false
      return num(entry.server_mtime) > mtime
    })
    if (mode === 'none' && candidates.length === 0) {
      log('更新检测未能执行：imbox 检测失败或任务缺少提取码（?pwd=），该任务暂不检测更新，请编辑任务补充提取码', 'warning')
    }
    if (!shareName) shareName = (await this.fetchShareRootName(uk, shareid, code)) || inferShareName(pendingAll)
    if (!options.targetPath.trim() && shareName) targetRoot = `/${shareName}`
    const shareRoot = deriveShareRootAbs(pendingAll.map((entry) => entry.path), shareName)
    const source = normaliseSharePath(options.sourceSharePath)
    let prefix = source ? (shareRoot ? normaliseSharePath(joinPath(shareRoot, source)) : source) : shareRoot ? (getParentPath(shareRoot) ?? '') : ''
    let pending = pendingAll
    if (prefix) {
      prefix = resolveEffectiveSourcePrefix(prefix, pending)
      if (source) pending = pending.filter((entry) => entry.path === prefix || entry.path.startsWith(`${prefix}/`))
    }
    const files = pending.filter((entry) => entry.isdir === '0')
    const folders = pending.filter((entry) => entry.isdir === '1')
    const skipped = candidates.length - pending.length
    const safeCursor = () => (mode === 'imbox' && detection?.complete && detection.highestCursor > 0 ? detection.highestCursor : undefined)
    if (pending.length === 0) {
      log('没有需要转存的新增内容', 'success')
      return { success: true, syncType: 'no_update', syncedFiles: 0, transferredFiles: 0, skippedFiles: skipped, newLastSyncAt: now, newSyncedCursor: safeCursor(), detectedFiles, detectedSummary: summary }
    }

    this.checkAbort(options.signal)
    log('正在创建文件夹...')
    options.onProgress?.('正在创建文件夹...', 40, 100)
    const created = await this.preCreateFolders(pending, targetRoot, prefix, (text) => options.onProgress?.(text, 45, 100))
    log(`已预创建 ${created.length} 个文件夹`, 'success')

    this.checkAbort(options.signal)
    log('正在转存文件...')
    options.onProgress?.('正在转存文件...', 60, 100)
    const saved = await this.transferByFolderGroups(uk, shareid, code, files, targetRoot, prefix, options)
    log(`已转存 ${saved.transferredFiles} 个文件，失败 ${saved.failedFiles} 个`, saved.failedFiles === 0 ? 'success' : 'warning')

    if (options.taskId) {
      const ts = this.now()
      const source: TransferLogRecord['source'] = mode === 'server_mtime' ? 'server_mtime' : 'imbox'
      const records: TransferLogRecord[] = [
        ...saved.details
          .filter((entry) => entry.isdir !== '1' && entry.sharePath)
          .map((entry) => ({ taskId: options.taskId!, fsId: str(entry.fs_id), path: str(entry.sharePath), mtime: num(entry.mtime), source, ts })),
        ...folders.map((entry) => ({ taskId: options.taskId!, fsId: entry.fs_id, path: entry.path, mtime: num(entry.server_mtime), source, ts })),
      ]
      try {
        await this.transferLog.append(records)
      } catch (error) {
        log(`写入转存日志失败(忽略): ${messageOf(error)}`, 'warning')
      }
    }

    const n = saved.transferredFiles
    return {
      success: saved.errors.length === 0,
      syncType: 'official_incremental',
      syncedFiles: n,
      transferredFiles: n,
      failedFiles: saved.failedFiles,
      skippedFiles: skipped,
      newFoldersCreated: created.length,
      errors: saved.errors,
      shareTitle: shareName,
      details: [...saved.details, ...created.map((path) => ({ to: path.split('/').pop(), parent_path: getParentPath(path) ?? '/', isdir: '1' }))],
      newLastSyncAt: now,
      // A run with failed files keeps the old cursor, so the same notices are looked at again.
      newSyncedCursor: saved.failedFiles === 0 ? safeCursor() : undefined,
      message: n > 0 ? `本轮新增 ${n} 个文件` : '暂无新增文件',
      detectedFiles,
      detectedSummary: summary,
    }
  }

  private async myUk(): Promise<string> {
    try {
      const reply = readJsonReply(await this.http.get(panUrl(`/rest/2.0/xpan/nas?method=uinfo&clienttype=0&app_id=${APP_ID}&web=1&channel=chunlei`)))
      return errnoOf(reply) === 0 ? str(reply.uk) : ''
    } catch {
      return ''
    }
  }

  private async sekey(uk: string, shareid: string, code: string): Promise<string> {
    try {
      const reply = readJsonReply(
        await this.http.post(panUrl(`/share/verify?shareid=${shareid}&uk=${uk}&clienttype=1&app_id=${APP_ID}&logid=${encodeURIComponent(makeLogid())}`), {
          body: form({ pwd: code, vcode: '' }),
          headers: { Referer: `${sharePrefix()}1`, 'User-Agent': MOBILE_USER_AGENT },
        }),
      )
      return errnoOf(reply) === 0 && reply.randsk ? decodeURIComponent(str(reply.randsk)) : ''
    } catch {
      return ''
    }
  }

  /** One page of a share folder; errno 140 and failures are tried again, 4 attempts in all. */
  async listSharePage(uk: string, shareid: string, sekey: string, folder: string, page: number): Promise<{ list: Record<string, unknown>[]; total: number } | null> {
    const bdstoken = await this.bdstoken().catch(() => '')
    const where = folder === '/' ? '&root=1' : `&dir=${encodeURIComponent(folder)}`
    const url =
      panUrl(`/share/list?is_from_web=true&sekey=${encodeURIComponent(sekey)}&uk=${uk}&shareid=${shareid}&order=name&desc=0&showempty=0&view_mode=1&web=1&page=${page}&num=${PAGE_SIZE}`) +
      `${where}&t=${this.now()}&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}&logid=${encodeURIComponent(makeLogid())}&clienttype=0&dp-logid=`
    for (let attempt = 1; attempt <= 4; attempt++) {
      try {
        const reply = readJsonReply(
          await this.http.get(url, { headers: { Accept: 'application/json, text/javascript, */*; q=0.01', 'X-Requested-With': 'XMLHttpRequest', Referer: `${sharePrefix()}1` } }),
        )
        const errno = errnoOf(reply)
        if (errno === 0) return { list: (reply.list as Record<string, unknown>[]) ?? [], total: reply.total === undefined ? -1 : num(reply.total) }
        if (errno !== 140) return null
      } catch {
        // tried again below
      }
      if (attempt < 4) await this.sleep(800 * attempt)
    }
    return null
  }

  /** Lists a share folder and everything below it into `out`; false when a listing stopped early. */
  async recursiveListShare(uk: string, shareid: string, sekey: string, folder: string, out: ShareCandidate[], log?: (text: string, level?: LogLevel) => void): Promise<boolean> {
    let complete = true
    for (let page = 1; ; page++) {
      if (page > MAX_PAGES) {
        log?.('分享单目录条目过多（超过安全上限），放弃 server_mtime 精确比对，本轮可能漏报更新', 'warning')
        return false
      }
      const reply = await this.listSharePage(uk, shareid, sekey, folder, page)
      if (!reply) return false
      for (const raw of reply.list) {
        const entry = candidateOf(raw)
        out.push(entry)
        if (entry.isdir === '1') complete = (await this.recursiveListShare(uk, shareid, sekey, entry.path, out, log)) && complete
      }
      if (reply.list.length < PAGE_SIZE) break
      if (reply.total >= 0 && page * PAGE_SIZE >= reply.total) break
    }
    return complete
  }

  private async fallbackFullScan(uk: string, shareid: string, code: string, log: (text: string, level?: LogLevel) => void): Promise<ShareCandidate[]> {
    if (!code) throw new Error(FULL_SCAN_NEEDS_CODE)
    const sekey = await this.sekey(uk, shareid, code)
    if (!sekey) throw new Error('兜底扫描获取 sekey 失败（任务可能缺少提取码）')
    const out: ShareCandidate[] = []
    if (!(await this.recursiveListShare(uk, shareid, sekey, '/', out, log))) throw new Error('兜底扫描列举分享失败')
    log(`兜底扫描：分享全量候选 ${out.length} 项（去重由主流程按已转存日志进行）`)
    return out
  }

  private async fetchShareRootName(uk: string, shareid: string, code: string): Promise<string> {
    if (!code) return ''
    const sekey = await this.sekey(uk, shareid, code)
    if (!sekey) return ''
    const page = await this.listSharePage(uk, shareid, sekey, '/', 1)
    if (page && page.list.length === 1 && str(page.list[0].isdir) === '1') return str(page.list[0].server_filename)
    return ''
  }

  private async pull(channel: string, ecursor?: number): Promise<Record<string, unknown> | null> {
    const fields = [`pulltype=1`, `sids=${encodeURIComponent(JSON.stringify([channel]))}`, 'needprofile=1', 'identity=0', 'new_share_notice=1', 'showlink=true', 'showtransfer=0']
    if (ecursor !== undefined) fields.push(`cursors=${encodeURIComponent(JSON.stringify({ [channel]: { scursor: 0, ecursor } }))}`)
    const reply = readJsonReply(
      await this.http.post(panUrl(`/imbox/msg/pull?clienttype=0&app_id=${APP_ID}&web=1&dp-logid=${makeDpLogid(this.now())}`), {
        body: fields.join('&'),
        headers: { 'Content-Type': FORM_TYPE, 'X-Requested-With': 'XMLHttpRequest', Referer: panUrl('/disk/main') },
      }),
    )
    if (errnoOf(reply) !== 0) return { failed: errnoOf(reply) ?? -1 }
    const sessions = (reply.sessions as Record<string, unknown>[] | undefined) ?? []
    return sessions.find((session) => str(session.sessionid) === channel) ?? null
  }

  async detectChangesByImbox(
    uk: string,
    shareid: string,
    ownUk: string,
    link: string,
    code: string,
    safeCursor: number,
    log: (text: string, level?: LogLevel) => void,
  ): Promise<Detection | null> {
    try {
      const channel = `03_${ownUk}_1101278772418`
      const kept = new Map<string, Record<string, unknown>>()
      let allNotices = 0
      const collect = (session: Record<string, unknown>): number => {
        let added = 0
        for (const raw of (session.msgrecord as Record<string, unknown>[] | undefined) ?? []) {
          if (num(raw.msgtype) !== NOTICE_TYPE) continue
          allNotices++
          const cursor = num(raw.cursor)
          if (cursor > 0 && cursor <= safeCursor) continue
          const id = str(raw.msgid)
          if (kept.has(id)) continue
          kept.set(id, raw)
          added++
        }
        return added
      }
      const first = await this.pull(channel)
      if (first && 'failed' in first) {
        log(`imbox 拉取失败 errno=${str(first.failed)}`, 'warning')
        return null
      }
      if (!first) return null
      collect(first)
      let more = first.has_more !== false
      for (let pulls = 0; pulls < MAX_EXTRA_PULLS && more; pulls++) {
        const lowest = Math.min(...[...kept.values()].map((message) => num(message.cursor)).filter((cursor) => cursor > 0))
        if (!Number.isFinite(lowest) || lowest <= 0) break
        const page = await this.pull(channel, lowest)
        if (!page || 'failed' in page) break
        const messages = (page.msgrecord as unknown[] | undefined) ?? []
        if (messages.length === 0 || collect(page) === 0) break
        more = page.has_more !== false
      }
      const highestCursor = Math.max(0, ...[...kept.values()].map((message) => num(message.cursor)))
      const taskCode = linkCode(link)
      const entries: Record<string, unknown>[] = []
      let belonging = 0
      for (const message of kept.values()) {
        const rich = asRecord(parseMaybeJson(message.rich_text))
        let found = ''
        for (const key of ['android_scheme', 'ios_scheme', 'share_url']) {
          const value = str(rich[key])
          if (value) found = linkCode(value)
        }
        if (!found) continue
        if (!(found === taskCode || found.includes(taskCode) || taskCode.includes(found))) continue
        belonging++
        const list = parseMaybeJson(message.file_list)
        if (Array.isArray(list)) entries.push(...(list as Record<string, unknown>[]))
      }
      if (belonging === 0) {
        log(
          `imbox 无本分享更新通知：保留窗口内 msgtype=107 共 ${allNotices} 条，均未归属到本分享(targetSurl=${taskCode})。若今天确有更新通知，说明该通知不在订阅会话或 shortUrl 匹配失效。`,
          'warning',
        )
        return { candidates: [], detectedFiles: [], msgCount: 0, highestCursor, complete: true }
      }
      const seen = new Set<string>()
      const detected: Record<string, unknown>[] = []
      for (const entry of entries) {
        const path = str(entry.path)
        if (!path || seen.has(path) || detected.length >= MAX_DETECTED) continue
        seen.add(path)
        detected.push({ name: str(entry.server_filename) || path.split('/').pop(), path, isdir: str(entry.isdir), size: str(entry.size) })
      }
      const candidates = entries.map(candidateOf)
      let complete = true
      const folders = candidates.filter((entry) => entry.isdir === '1')
      if (folders.length > 0) {
        if (!code) {
          log('imbox 文件夹通知无提取码无法展开，子文件将延后到下一轮补齐', 'warning')
          complete = false
        } else {
          const sekey = await this.sekey(uk, shareid, code)
          if (!sekey) {
            log('imbox 获取 sekey 失败，文件夹子文件将延后到下一轮补齐', 'warning')
            complete = false
          } else {
            for (const folder of folders) {
              if (!(await this.recursiveListShare(uk, shareid, sekey, folder.path, candidates, log))) {
                log(`imbox 文件夹展开不完整: ${folder.path}，部分子文件将延后到下一轮补齐`, 'warning')
                complete = false
              }
            }
          }
        }
      }
      const unique = new Map<string, ShareCandidate>()
      for (const entry of candidates) if (entry.path && !unique.has(entry.path)) unique.set(entry.path, entry)
      return { candidates: [...unique.values()], detectedFiles: detected, msgCount: belonging, highestCursor, complete }
    } catch (error) {
      log(`imbox 检测异常，回退: ${messageOf(error)}`, 'warning')
      return null
    }
  }

  private async pathExists(path: string, bdstoken: string): Promise<boolean> {
    try {
      const reply = readJsonReply(
        await this.http.get(panUrl('/api/list'), { params: { order: 'name', desc: '0', showempty: '0', web: '1', page: '1', num: '1', dir: path, bdstoken, t: String(this.now()) } }),
      )
      return errnoOf(reply) === 0
    } catch {
      return false
    }
  }

  private async createFolder(path: string, bdstoken: string): Promise<void> {
    const reply = readJsonReply(
      await this.http.post(panUrl(`/api/create?a=commit&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}&clienttype=0`), {
        body: form({ path, isdir: '1', block_list: '[]', ondup: 'overwrite' }),
        headers: { Referer: panUrl('/disk/home') },
      }),
    )
    const errno = errnoOf(reply)
    if (errno !== 0 && errno !== -8) throw new Error(`创建文件夹失败: errno=${errno}`)
  }

  private async preCreateFolders(pending: ShareCandidate[], targetRoot: string, prefix: string, report: (text: string) => void): Promise<string[]> {
    const wanted = new Set<string>()
    for (const entry of pending) {
      const relative = getRelativePath(entry.isdir === '1' ? entry.path : (getParentPath(entry.path) ?? ''), prefix)
      wanted.add(joinPath(targetRoot, relative))
    }
    const bdstoken = await this.bdstoken().catch(() => '')
    const created: string[] = []
    const depth = (path: string) => path.split('/').filter(Boolean).length
    const all = [...wanted].filter((path) => path !== '/' && path !== targetRoot).sort((a, b) => depth(a) - depth(b))
    if (targetRoot !== '/' && !(await this.pathExists(targetRoot, bdstoken))) all.unshift(targetRoot)
    for (const path of all) {
      if (await this.pathExists(path, bdstoken)) continue
      try {
        await this.createFolder(path, bdstoken)
        created.push(path)
        report(`已创建文件夹: ${path}`)
      } catch {
        // a folder that cannot be made never fails the run
      }
      await this.sleep(100)
    }
    return created
  }

  private async transferByFolderGroups(
    uk: string,
    shareid: string,
    code: string,
    files: ShareCandidate[],
    targetRoot: string,
    prefix: string,
    options: IncrementalOptions,
  ): Promise<{ transferredFiles: number; failedFiles: number; errors: string[]; details: Record<string, unknown>[] }> {
    const groups = new Map<string, ShareCandidate[]>()
    for (const file of files) {
      const parent = getParentPath(file.path) ?? '/'
      groups.set(parent, [...(groups.get(parent) ?? []), file])
    }
    let transferred = 0
    let failed = 0
    const errors: string[] = []
    const details: Record<string, unknown>[] = []
    let index = 0
    for (const [folder, group] of groups) {
      const destination = joinPath(targetRoot, getRelativePath(folder, prefix)) || targetRoot
      options.onProgress?.(`转存 ${group.length} 个文件`, Math.round(60 + 0.35 * index), 100)
      index++
      try {
        for (let at = 0; at < group.length; at += SAVE_BATCH) {
          const batch = group.slice(at, at + SAVE_BATCH)
          const answer = await this.updateTransfer(uk, shareid, batch, code, targetRoot, destination)
          transferred += answer.saved
          failed += batch.length - answer.saved
          if (answer.error) errors.push(answer.error)
          else for (const file of batch.filter((entry) => answer.names.has(entry.server_filename))) details.push({ to: file.server_filename, parent_path: destination, isdir: '0', fs_id: file.fs_id, sharePath: file.path, mtime: num(file.server_mtime) })
          if (at + SAVE_BATCH < group.length) await this.sleep(200)
        }
      } catch (error) {
        errors.push(`处理文件夹 ${folder} 失败: ${messageOf(error)}`)
        failed += group.length
      }
      await this.sleep(300)
    }
    return { transferredFiles: transferred, failedFiles: failed, errors, details }
  }

  private async updateTransfer(uk: string, shareid: string, files: ShareCandidate[], code: string, targetRoot: string, destination: string): Promise<{ saved: number; names: Set<string>; error?: string }> {
    const fields: Record<string, string> = { shareuk: uk, fsids: JSON.stringify(files.map((file) => Number(file.fs_id))), shareid, type: '1' }
    if (code) fields.pwd = code
    if (destination) fields.to_path = destination
    const reply = readJsonReply(await this.http.post(`${panUrl('/update/v2/updatetransfer')}?${mobileParams(this.now())}`, { body: form(fields) }))
    if (errnoOf(reply) !== 0) return { saved: 0, names: new Set(), error: `增量转存失败: errno=${str(reply.errno)}, msg=${str(reply.show_msg)}` }
    const list = (asRecord(asRecord(reply.data).extra).list as Record<string, unknown>[] | undefined) ?? []
    for (const entry of list) {
      const parent = str(entry.parent_path)
      if (parent !== '/我的资源' && parent !== '/我的资源/') continue
      await this.moveFile(`/我的资源/${str(entry.to)}`, targetRoot).catch(() => false)
    }
    return { saved: list.length, names: new Set(list.map((entry) => str(entry.to))) }
  }

  private async moveFile(path: string, destination: string): Promise<boolean> {
    const bdstoken = await this.bdstoken()
    const reply = readJsonReply(
      await this.http.post(panUrl(`/rest/2.0/xpan/file?method=filemanager&async=2&onnest=fail&opera=move&bdstoken=${bdstoken}&newVerify=1&clienttype=0&app_id=${APP_ID}&web=1`), {
        body: form({ filelist: JSON.stringify([{ path, dest: destination, newname: path.split('/').pop() }]) }),
      }),
    )
    return errnoOf(reply) === 0
  }
}

function inferShareName(pending: ShareCandidate[]): string {
  const first = pending[0]?.path.split('/').filter(Boolean) ?? []
  return first.find((segment) => !/^\d+$/.test(segment)) ?? ''
}
