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
import type { LogKind } from '../../tasks/runReports'
import { asRecord, text } from '../../bridge/json'
import { fetchBdstoken } from './bdstoken'
import { BaiduCacheDiffSyncService } from './cachedSync'
import { FORM_TYPE, JSON_ACCEPT } from './common'
import { BaiduShareChanges, type Detection } from './incrementalDetection'
import { deriveShareRootAbs, getParentPath, inferShareName, joinPath, normaliseSharePath, resolveEffectiveSourcePrefix, type ShareCandidate } from './incrementalPaths'
import { BaiduIncrementalSave } from './incrementalSave'
import { BaiduSubscribeService, MOBILE_USER_AGENT, num, type SubscriptionRecord } from './subscribe'
import { TransferLog, type TransferLogRecord } from './transferLog'
import { sleep } from '../../bridge/globalTicker'

export { BaiduSubscribeService, MOBILE_USER_AGENT, type SubscriptionRecord } from './subscribe'
export { FULL_SCAN_NEEDS_CODE } from './incrementalDetection'

const WEEK_MS = 604_800_000

export const FIRST_RUN_MESSAGE = '本次仅作记录，下次实际更新'
export const NO_TARGET = '无法确定目标路径：未配置目标路径，且无法从分享名称推断，请在任务中指定目标路径'

export interface IncrementalOptions {
  shareUrl: string
  extractCode: string
  targetPath: string
  sourceSharePath?: string
  onProgress?: (text: string, current: number, total: number, kind?: LogKind) => void
  onLog?: (text: string, level: LogLevel, kind?: LogKind) => void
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

export class BaiduIncrementalSyncEngine {
  private readonly http: NativeHttpClient
  readonly subscribe: BaiduSubscribeService
  private accessToken = ''
  private readonly sleep: (ms: number) => Promise<void>
  private readonly now: () => number
  private readonly transferLog: TransferLog
  private readonly changes: BaiduShareChanges
  private readonly saving: BaiduIncrementalSave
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
    this.changes = new BaiduShareChanges(this.http, this.sleep, this.now)
    this.saving = new BaiduIncrementalSave(this.http, this.sleep, this.now)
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
    const log = (text: string, level: LogLevel = 'info', kind?: LogKind) => {
      options.onLog?.(text, level, kind)
      console.log(`[官方增量] ${text}`)
    }
    try {
      let bdstoken = ''
      try {
        bdstoken = await this.bdstoken()
      } catch (error) {
        console.warn('[官方增量] bdstoken:', messageOf(error))
      }
      log('正在检测分享类型...', 'info', 'detail')
      options.onProgress?.('检测分享类型...', 5, 100, 'detail')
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
        return { ...(result as object), success: result.success === true, syncType: text(result.syncType) || 'cached_diff', syncedFiles: saved, transferredFiles: saved } as IncrementalResult
      }
      log('检测到普通分享，使用API增量模式', 'info', 'detail')
      return await this.subscriptionSync(options, log)
    } catch (error) {
      const message = messageOf(error)
      log(`增量更新失败: ${message}`, 'error')
      return this.failed(message)
    }
  }

  /** One page of a share folder; errno 140 and failures are tried again, 4 attempts in all. */
  listSharePage(...args: Parameters<BaiduShareChanges['listSharePage']>): ReturnType<BaiduShareChanges['listSharePage']> {
    return this.changes.listSharePage(...args)
  }

  /** Lists a share folder and everything below it into `out`; false when a listing stopped early. */
  recursiveListShare(...args: Parameters<BaiduShareChanges['recursiveListShare']>): ReturnType<BaiduShareChanges['recursiveListShare']> {
    return this.changes.recursiveListShare(...args)
  }

  detectChangesByImbox(...args: Parameters<BaiduShareChanges['detectChangesByImbox']>): Promise<Detection | null> {
    return this.changes.detectChangesByImbox(...args)
  }

  private failed(message: string): IncrementalResult {
    return { success: false, syncType: 'error', syncedFiles: 0, transferredFiles: 0, failedFiles: 0, skippedFiles: 0, newFoldersCreated: 0, errors: [message] }
  }

  async detectShareType(link: string): Promise<number> {
    try {
      const reply = asRecord(await this.http.get(link.replace(/^http:\/\/(?!127\.|localhost)/, 'https://')))
      const page = text(reply.body ?? reply.data ?? JSON.stringify(reply))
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

  private async subscriptionSync(options: IncrementalOptions, log: (text: string, level?: LogLevel, kind?: LogKind) => void): Promise<IncrementalResult> {
    const code = options.extractCode
    log('正在检查订阅状态...', 'info', 'detail')
    const check = await this.subscribe.checkSubscription(options.shareUrl, code)
    if (!check.isSubscribed) {
      log('用户未订阅，正在自动订阅...', 'warning', 'detail')
      const done = await this.subscribe.subscribe(options.shareUrl, code)
      if (!done.success) {
        log(`自动订阅失败: ${done.message}`, 'error', 'detail')
        return this.failed(done.message)
      }
      log('订阅成功，本次仅作记录，下次实际更新', 'success', 'detail')
      return { success: true, syncType: 'no_update', syncedFiles: 0, transferredFiles: 0, message: FIRST_RUN_MESSAGE }
    }
    log('用户已订阅，正在读取订阅信息...', 'info', 'detail')
    if (!check.shareId || !check.uk) return this.failed('未获取到该分享的订阅信息')
    const uk = check.uk
    const shareid = check.shareId
    let shareName = ''
    try {
      const subscription = (await this.subscribe.listSubscriptions()).find((entry) => entry.shareId === shareid)
      shareName = text(subscription?.shareFileList[0]?.server_filename)
    } catch {
      // the name is found later
    }
    let targetRoot = options.targetPath.trim() || (shareName ? `/${shareName}` : '')
    if (!targetRoot) return this.failed(NO_TARGET)
    log(`找到订阅: ${shareName}, UK=${uk}, ID=${shareid}, 目标路径=${targetRoot}`, 'info', 'detail')
    this.checkAbort(options.signal)

    const ownUk = await this.changes.myUk()
    const logged = options.taskId ? await this.transferLog.mtimeByPath(options.taskId) : new Map<string, number>()

    let mode: 'none' | 'server_mtime' | 'imbox' = 'none'
    let candidates: ShareCandidate[] = []
    let detectedFiles: Record<string, unknown>[] = []
    let summary: IncrementalResult['detectedSummary'] = null
    let detection: Detection | null = null
    const now = this.now()
    if (options.lastSyncAt && now - options.lastSyncAt > WEEK_MS) {
      try {
        candidates = await this.changes.fallbackFullScan(uk, shareid, code, log)
        mode = 'server_mtime'
        detectedFiles = candidates.map((entry) => ({ name: entry.server_filename, path: entry.path, isdir: entry.isdir, size: entry.size }))
        log(`更新检测方式: 久离线兜底全量扫描（离线 ${Math.round((now - options.lastSyncAt) / 86_400_000)} 天，候选 ${candidates.length} 项）`)
      } catch (error) {
        log(`兜底扫描失败(${messageOf(error)})，回退为 imbox 路径`, 'warning')
      }
    }
    if (mode === 'none' && ownUk) {
      detection = await this.changes.detectChangesByImbox(uk, shareid, ownUk, options.shareUrl, code, options.lastSyncedCursor ?? 0, log)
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
    if (!shareName) shareName = (await this.changes.fetchShareRootName(uk, shareid, code)) || inferShareName(pendingAll)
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
    const created = await this.saving.preCreateFolders(pending, targetRoot, prefix, (text) => options.onProgress?.(text, 45, 100))
    log(`已预创建 ${created.length} 个文件夹`, 'success')

    this.checkAbort(options.signal)
    log('正在转存文件...')
    options.onProgress?.('正在转存文件...', 60, 100)
    const saved = await this.saving.transferByFolderGroups(uk, shareid, code, files, targetRoot, prefix, options)
    log(`已转存 ${saved.transferredFiles} 个文件，失败 ${saved.failedFiles} 个`, saved.failedFiles === 0 ? 'success' : 'warning')

    if (options.taskId) {
      const ts = this.now()
      const source: TransferLogRecord['source'] = mode === 'server_mtime' ? 'server_mtime' : 'imbox'
      const records: TransferLogRecord[] = [
        ...saved.details
          .filter((entry) => entry.isdir !== '1' && entry.sharePath)
          .map((entry) => ({ taskId: options.taskId!, fsId: text(entry.fs_id), path: text(entry.sharePath), mtime: num(entry.mtime), source, ts })),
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
}
