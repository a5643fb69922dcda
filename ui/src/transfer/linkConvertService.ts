// Link conversion: someone else's share link becomes the user's own share
// link on the same drive. Quark and Baidu links are saved into the user's
// drive and the saved item is shared again; a Xunlei link is handed to the
// core's Xunlei command, which does both.
import type { ShareAnswer, TransferResult } from '../drives/contract'
import type { DiskType } from '../config/driveIds'
import type { BaiduTransferredFile } from '../drives/baidu/shareTransfer'
import { getConfigService } from '../config/access'
import { type ConfigServiceLike } from '../config/types'
import type { ErrorStreamItem, ResultStreamItem, ScannedStreamItem, UnifiedItem } from '../tasks/processors/types'
import { parseXunleiCredential } from '../drives/xunlei/credential'
import { driveConvertClients, type BaiduConvertShare, type BaiduConvertTransfer, type LinkConvertClients, type QuarkConvertShare, type QuarkConvertTransfer } from './convertClients'
import { linkDetectionService } from '../drives/common/linkDetection'
import { convertLinkType, linkCarriesPassCode, normaliseBaiduLink, shareOptionValues, type ConvertLinkType, type PasscodeMode, type ShareOptionsInput } from './linkForms'

export const STOPPED = '任务已停止'
export const NO_QUARK_ACCOUNT = '请先在设置中登录夸克网盘账号'
export const NO_BAIDU_ACCOUNT = '请先在设置中登录百度网盘账号'
export const NO_XUNLEI_ACCOUNT = '请先在设置中登录迅雷网盘账号'
const NO_SHAREABLE = '转存成功但未返回可分享对象'

export interface LinkConvertConfig {
  defaultDiskType?: DiskType
  quarkCredentials?: string | null
  baiduCredentials?: string | null
  /** The Xunlei slot's credential text. */
  xunleiCredentials?: string | null
  clients?: LinkConvertClients
  /** Milliseconds since the epoch, for item ids. */
  now?: () => number
}

/** One link to convert. */
export interface LinkItem extends UnifiedItem {
  originalUrl: string
  linkType: ConvertLinkType
  targetDiskType: ConvertLinkType
  diskType: ConvertLinkType
  renameTo?: string
  targetPath?: string
  remark?: string
}

/** A row of an imported link-conversion table. */
export interface ImportedLinkRow {
  originalUrl?: unknown
  targetPath?: unknown
  renameTo?: unknown
  remark?: unknown
  rowIndex?: number
}

export interface LinkConvertOptions {
  targetPath?: string
  quarkTargetPath?: string
  baiduTargetPath?: string
  xunleiTargetPath?: string
  shareOptions?: ShareOptionsInput
  inputText?: string
  importedRows?: ImportedLinkRow[]
  signal?: AbortSignal | null
  [option: string]: unknown
}

export interface ConversionTransfer {
  diskType: 'quark' | 'baidu'
  originalShareInfo: { fileList: unknown[] }
  finalName: string
  finalFid: string
  reusedExisting: boolean
  createdNewCopy: boolean
  resolvedBy: string
  transferredFiles: unknown[]
  [field: string]: unknown
}

export interface ConversionResult {
  success: boolean
  originalUrl: string
  originalTitle: string
  transferResult?: ConversionTransfer | TransferResult | Record<string, unknown>
  shareResult?: ShareAnswer
  duplicated?: boolean
  message: string
  error?: string
  remark?: string
  [field: string]: unknown
}

export type ConvertResultItem = ResultStreamItem & { result: ConversionResult }

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const message = (error as { message?: unknown } | null)?.message
  return typeof message === 'string' ? message : ''
}

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : ''
}

function checkAbort(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(STOPPED)
}

function failedShare(error: string): ShareAnswer {
  return { success: false, error, message: error }
}

interface SavedEntry {
  id: string
  name: string
  dir: boolean
  size: number
  path: string
  raw: Record<string, unknown>
}

function quarkEntry(raw: Record<string, unknown>): SavedEntry {
  return { id: trimmed(raw.fid) || trimmed(raw.file_id), name: trimmed(raw.file_name), dir: raw.dir === true, size: Number(raw.size) || 0, path: trimmed(raw.path), raw }
}

function baiduEntry(raw: Record<string, unknown>): SavedEntry {
  const name = trimmed(raw.server_filename) || trimmed(raw.filename) || trimmed(raw.file_name)
  const isdir = Number(raw.isdir) === 1 || raw.dir === true
  return { id: trimmed(raw.fs_id) || trimmed(raw.fid) || trimmed(raw.file_id), name, dir: isdir, size: Number(raw.size) || 0, path: trimmed(raw.path), raw }
}

export class LinkConvertService {
  readonly defaultDiskType: DiskType
  private readonly clients: LinkConvertClients
  private readonly now: () => number
  private readonly quarkShare: QuarkConvertShare | null
  private readonly baiduShare: BaiduConvertShare | null
  private quarkTransferService: QuarkConvertTransfer | null = null
  private baiduTransferService: BaiduConvertTransfer | null = null

  constructor(readonly config: LinkConvertConfig = {}) {
    this.defaultDiskType = config.defaultDiskType ?? 'quark'
    this.clients = config.clients ?? driveConvertClients
    this.now = config.now ?? Date.now
    this.quarkShare = config.quarkCredentials ? this.clients.quarkShare(config.quarkCredentials) : null
    this.baiduShare = config.baiduCredentials ? this.clients.baiduShare(config.baiduCredentials) : null
  }

  // ---- scanning ----------------------------------------------------------

  private item(link: string, index: number, row: ImportedLinkRow = {}): LinkItem {
    const type = convertLinkType(link)
    const item: LinkItem = {
      id: `link_${this.now()}_${index}`,
      name: link,
      path: link,
      originalUrl: link,
      isDirectory: false,
      linkType: type,
      targetDiskType: type,
      diskType: type,
    }
    const renameTo = trimmed(row.renameTo)
    const targetPath = trimmed(row.targetPath)
    const remark = trimmed(row.remark)
    if (renameTo) item.renameTo = renameTo
    if (targetPath) item.targetPath = targetPath
    if (remark) item.remark = remark
    return item
  }

  /** The items of a run: the imported rows, else the links found in the text (Quark, then Baidu, then Xunlei). */
  buildItems(text: string, options: LinkConvertOptions = {}): LinkItem[] {
    const rows = options.importedRows
    if (Array.isArray(rows) && rows.length > 0) {
      const usable = rows.filter((row) => trimmed(row.originalUrl) !== '')
      if (usable.length === 0) throw new Error('导入表格中未找到有效的网盘链接')
      return usable.map((row, index) => this.item(trimmed(row.originalUrl), index, row))
    }
    const found = linkDetectionService.analyzeLinks(text || options.inputText || '')
    const links = [...found.quarkLinks, ...found.baiduLinks, ...found.xunleiLinks]
    if (links.length === 0) throw new Error('未识别到有效的网盘链接')
    return links.map((link, index) => this.item(link, index))
  }

  async *scanTargets(text: string, options: LinkConvertOptions = {}): AsyncGenerator<ScannedStreamItem | ErrorStreamItem, void, undefined> {
    let items: LinkItem[]
    try {
      items = this.buildItems(text, options)
    } catch (error) {
      yield { type: 'error', error: messageOf(error) || '链接解析失败' }
      return
    }
    yield { type: 'scanned', items, progress: { scannedCount: items.length, currentPath: '' } }
  }

  /** Converts `items` (or the links of the text) in order, one result each; an abort between items ends the run. */
  async *executeTargets(
    text: string,
    options: LinkConvertOptions = {},
    items: readonly UnifiedItem[] = [],
  ): AsyncGenerator<ConvertResultItem | ErrorStreamItem, void, undefined> {
    let list = items as readonly LinkItem[]
    if (list.length === 0) {
      for await (const entry of this.scanTargets(text, options)) {
        if (entry.type === 'error') {
          yield entry
          return
        }
        list = entry.items as LinkItem[]
      }
    }
    for (const item of list) {
      if (options.signal?.aborted) {
        yield { type: 'error', error: STOPPED }
        return
      }
      const result = await this.processLink(item, options)
      yield { type: 'result', fileId: String(item.id), success: result.success, result, error: result.error }
    }
  }

  /** The promotion page's entry: every share link of the text converted in order; needs a Quark account. */
  async *executeTargetsStream(text: string, options: LinkConvertOptions = {}): AsyncGenerator<ConvertResultItem | ErrorStreamItem, void, undefined> {
    if (!this.config.quarkCredentials) throw new Error(NO_QUARK_ACCOUNT)
    yield* this.executeTargets(text, { ...options, inputText: options.inputText ?? text })
  }

  // ---- one link ----------------------------------------------------------

  /** Converts one link; never throws. */
  async processLink(item: LinkItem, options: LinkConvertOptions = {}): Promise<ConversionResult> {
    const url = trimmed(item.originalUrl) || trimmed(item.path) || trimmed(item.name)
    const type = item.linkType ?? convertLinkType(url)
    try {
      if (type === 'quark') return await this.convertQuark(item, url, options)
      if (type === 'baidu') return await this.convertBaidu(item, url, options)
      if (type === 'xunlei') return await this.convertXunlei(item, url, options)
      throw new Error(`不支持的链接类型或未配置相应网盘权限: ${String(type)}`)
    } catch (error) {
      const message = messageOf(error) || '处理失败'
      return { success: false, originalUrl: url, originalTitle: '', message, error: message, remark: message }
    }
  }

  private quarkTransfer(): QuarkConvertTransfer {
    return (this.quarkTransferService ??= this.clients.quarkTransfer(this.config.quarkCredentials ?? ''))
  }

  private baiduTransfer(): BaiduConvertTransfer {
    return (this.baiduTransferService ??= this.clients.baiduTransfer(this.config.baiduCredentials ?? ''))
  }

  private async convertQuark(item: LinkItem, url: string, options: LinkConvertOptions): Promise<ConversionResult> {
    checkAbort(options.signal)
    const cookie = this.config.quarkCredentials
    if (!cookie) throw new Error(NO_QUARK_ACCOUNT)
    const transfer = this.quarkTransfer()
    const info = await transfer.getShareInfo(url)
    const title = info.title
    const target = trimmed(item.targetPath) || trimmed(options.quarkTargetPath) || trimmed(options.targetPath) || '/'
    const targetFid = target === '0' || /^[0-9a-f]+$/i.test(target) ? target : await this.clients.quarkFolderId(cookie, target)
    const base = { originalUrl: url, originalTitle: title }

    const saved = await transfer.transferFile(info, targetFid, options.signal ?? undefined)
    if (!saved.success) return { ...base, success: false, transferResult: saved, message: '转存失败', error: saved.error, remark: `转存失败: ${saved.error}` }
    const entries = saved.transferredFiles.map((file) => quarkEntry(file))
    const transferResult: ConversionTransfer = {
      ...saved,
      diskType: 'quark',
      originalShareInfo: { fileList: info.fileList },
      finalName: entries[0]?.name ?? '',
      finalFid: entries[0]?.id ?? '',
    }
    const reuseRemark = saved.reusedExisting ? '命中已存在同内容资源，已复用' : saved.createdNewCopy ? '已创建新副本' : ''
    if (entries.length === 0) {
      return { ...base, success: false, transferResult, message: NO_SHAREABLE, error: `${NO_SHAREABLE}（resolvedBy=none）`, remark: '转存结果缺少 transferredFiles' }
    }
    const mode: PasscodeMode = linkCarriesPassCode(url) ? 'random' : 'none'
    if (entries.length > 1) {
      const share = await this.shareMany('quark', entries, title || '分享文件', options, mode)
      return this.manyResult(base, transferResult, share, entries.length, reuseRemark)
    }

    let entry = entries[0]
    let remark = reuseRemark
    if (item.renameTo) {
      try {
        const renamed = await this.clients.quarkRename(cookie, { fid: entry.id, file_name: entry.name }, item.renameTo)
        if (renamed.success) {
          entry = { ...entry, name: item.renameTo }
          transferResult.finalName = item.renameTo
        } else {
          const said = `${renamed.error} ${renamed.message}`
          remark = said.includes('存在同名文件') ? '重命名失败：已存在同名文件（已继续分享原文件）' : '重命名失败（已继续分享原文件）'
        }
      } catch {
        remark = '重命名异常（已继续分享原文件）'
      }
    }
    const share = await this.shareOne('quark', entry, options, mode)
    return {
      ...base,
      success: share.success,
      transferResult,
      shareResult: share,
      message: share.success ? '链接转换成功' : '链接转换失败',
      error: share.success ? undefined : share.error,
      remark: share.success ? remark || undefined : `分享失败: ${share.error}`,
    }
  }

  private async convertBaidu(item: LinkItem, url: string, options: LinkConvertOptions): Promise<ConversionResult> {
    checkAbort(options.signal)
    if (!this.config.baiduCredentials) throw new Error(NO_BAIDU_ACCOUNT)
    const link = normaliseBaiduLink(url)
    const transfer = this.baiduTransfer()
    const info = await transfer.verifyShareLink(link.url, link.password || undefined, 0, options.signal ?? undefined)
    if (!info) throw new Error('分享链接验证失败，可能已失效或需要提取码')
    const title = info.filename
    const base = { originalUrl: url, originalTitle: title }
    let target = trimmed(item.targetPath) || trimmed(options.baiduTargetPath) || trimmed(options.targetPath) || '/'
    if (!target.startsWith('/')) target = `/${target}`

    const saved = await transfer.transferFiles(info, target, options.signal ?? undefined)
    if (!saved.success) return { ...base, success: false, transferResult: saved, message: '转存失败', error: saved.error, remark: `转存失败: ${saved.error}` }
    const duplicated = saved.duplicated === true
    const entries = (saved.transferredFiles ?? []).map((file: BaiduTransferredFile) => baiduEntry(file as unknown as Record<string, unknown>))
    const said = saved as Record<string, unknown>
    const transferResult: ConversionTransfer = {
      ...saved,
      transferredFiles: saved.transferredFiles ?? [],
      diskType: 'baidu',
      originalShareInfo: { fileList: info.fileList },
      resolvedBy: 'transferred_files',
      finalName: entries[0]?.name ?? '',
      finalFid: entries[0]?.id ?? '',
      reusedExisting: typeof said.reusedExisting === 'boolean' ? said.reusedExisting : duplicated,
      createdNewCopy: typeof said.createdNewCopy === 'boolean' ? said.createdNewCopy : !duplicated,
    }
    if (entries.length > 1) {
      const share = await this.shareMany('baidu', entries, info.filename || title || '分享文件', options)
      return { ...this.manyResult(base, transferResult, share, entries.length, ''), duplicated }
    }

    let entry: SavedEntry | undefined = entries[0]
    if (!entry && duplicated && saved.existingFile && typeof saved.existingFile === 'object') {
      entry = baiduEntry(saved.existingFile as Record<string, unknown>)
      Object.assign(transferResult, { reusedExisting: true, createdNewCopy: false, resolvedBy: 'task_fids', finalName: entry.name, finalFid: entry.id })
    }
    if (!entry) {
      return { ...base, success: false, transferResult, message: NO_SHAREABLE, error: `${NO_SHAREABLE}（resolvedBy=none）`, remark: '转存结果缺少 transferredFiles' }
    }
    const share = await this.shareOne('baidu', entry, options)
    if (duplicated) {
      return { ...base, success: true, duplicated: true, transferResult, shareResult: share, message: '文件已存在于目标目录', remark: '已存在同名文件（使用原有文件分享）' }
    }
    return {
      ...base,
      success: share.success,
      duplicated: false,
      transferResult,
      shareResult: share,
      message: share.success ? '链接转换成功' : '链接转换失败',
      error: share.success ? undefined : share.error || saved.message,
      remark: share.success ? undefined : `分享失败: ${share.error}`,
    }
  }

  private async convertXunlei(item: LinkItem, url: string, options: LinkConvertOptions): Promise<ConversionResult> {
    checkAbort(options.signal)
    const credential = this.config.xunleiCredentials
    if (!credential) throw new Error(NO_XUNLEI_ACCOUNT)
    const { accessToken, deviceId } = parseXunleiCredential(credential)
    if (!accessToken || !deviceId) throw new Error('迅雷凭证无效，请重新登录迅雷账号')
    let parentId = trimmed(item.targetPath) || trimmed(options.xunleiTargetPath) || ''
    if (parentId === '/' || parentId === '0') parentId = ''
    const reply = await this.clients.xunleiLinkConvert({ accessToken, deviceId, shareUrl: url, passCode: '', parentId, title: item.renameTo ?? '' })
    const shareUrl = trimmed(reply?.share_url)
    if (reply?.success === true && shareUrl) {
      const code = trimmed(reply.pass_code)
      const link = code && !shareUrl.includes('pwd=') ? `${shareUrl}?pwd=${code}#` : shareUrl
      return {
        success: true,
        originalUrl: url,
        originalTitle: trimmed(reply.title),
        shareResult: { success: true, message: '链接转换成功', shareUrl: link, sharePassword: code },
        message: '链接转换成功',
      }
    }
    const message = trimmed(reply?.message) || '链接转换失败'
    return { success: false, originalUrl: url, originalTitle: trimmed(reply?.title), message, error: message }
  }

  // ---- sharing -----------------------------------------------------------

  private manyResult(
    base: { originalUrl: string; originalTitle: string },
    transferResult: ConversionTransfer,
    share: ShareAnswer,
    count: number,
    remark: string,
  ): ConversionResult {
    return {
      ...base,
      success: share.success,
      transferResult,
      shareResult: share,
      message: share.success ? `链接转换成功 (${count}个文件)` : '多文件链接转换失败',
      error: share.success ? undefined : share.error || '无法处理多文件分享链接',
      remark: share.success ? remark || undefined : '多文件处理失败',
    }
  }

  private async shareOne(drive: 'quark' | 'baidu', entry: SavedEntry, options: LinkConvertOptions, mode?: PasscodeMode): Promise<ShareAnswer> {
    const values = shareOptionValues(drive, options.shareOptions ?? {}, mode)
    const signal = options.signal ?? undefined
    if (drive === 'quark') {
      if (!this.quarkShare) return failedShare('当前网盘不支持分享')
      return this.quarkShare.shareFile(
        { fid: entry.id, file_name: entry.name || '未命名', dir: entry.dir, size: entry.size, path: entry.path },
        { password: values.password, period: values.period, passcodeMode: values.passcodeMode, signal },
      )
    }
    if (!this.baiduShare) return failedShare('当前网盘不支持分享')
    const period = values.period === 1 ? 0 : values.period
    return this.baiduShare.shareFile(
      { fs_id: entry.id, filename: entry.name, isdir: entry.dir ? 1 : 0, size: entry.size, path: entry.path || '/' },
      { password: values.password, period, signal },
    )
  }

  private async shareMany(drive: 'quark' | 'baidu', entries: SavedEntry[], title: string, options: LinkConvertOptions, mode?: PasscodeMode): Promise<ShareAnswer> {
    const ids = entries.map((entry) => entry.id).filter((id) => id !== '')
    const values = shareOptionValues(drive, options.shareOptions ?? {}, mode)
    const signal = options.signal ?? undefined
    if (drive === 'quark') {
      if (ids.length === 0) return failedShare('无法提取有效的 fid')
      if (!this.quarkShare) return failedShare('夸克分享服务未初始化')
      return this.quarkShare.shareFiles(ids, title, { password: values.password, period: values.period, passcodeMode: values.passcodeMode, signal })
    }
    if (ids.length === 0) return failedShare('无法提取有效的 fs_id')
    if (!this.baiduShare) return failedShare('百度分享服务未初始化')
    return this.baiduShare.shareFiles(ids, title, { password: values.password, period: values.period, signal })
  }
}

// ---- built from the signed-in accounts ------------------------------------

function activeCookie(config: ConfigServiceLike, disk: DiskType): string | null {
  return config.getSlotCredentials(disk, config.getActiveSlotId(disk))?.cookie || null
}

/**
 * A service with the credentials of the active Quark, Baidu and Xunlei
 * accounts; a given cookie stands for the default drive's.
 */
export function createLinkConvertService(
  defaultDiskType: DiskType = 'quark',
  cookie?: string | null,
  extra: Pick<LinkConvertConfig, 'clients' | 'now'> & { config?: ConfigServiceLike } = {},
): LinkConvertService {
  const config = extra.config ?? getConfigService()
  const credential = (disk: DiskType) => (disk === defaultDiskType && cookie ? cookie : activeCookie(config, disk))
  return new LinkConvertService({
    defaultDiskType,
    quarkCredentials: credential('quark'),
    baiduCredentials: credential('baidu'),
    xunleiCredentials: credential('xunlei'),
    clients: extra.clients,
    now: extra.now,
  })
}
