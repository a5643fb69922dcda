// Link conversion: someone else's share link becomes the user's own share
// link on the same drive. The drive whose link it is converts it (its
// module's `linkConvert`) with the account the run pinned at its start.
import type { DiskType } from '../../config/driveIds'
import { DEFAULT_DISK, DISK_TYPES } from '../../config/driveIds'
import { getConfigService } from '../../config/access'
import { type ConfigServiceLike } from '../../config/types'
import type { ErrorStreamItem, ResultStreamItem, ScannedStreamItem, TargetItem } from '../../tasks/processors/types'
import { findDriveModule, linkConvertClients, linkCountingDrives } from '../../drives/registry'
import { STOPPED, convertLink, trimmed, type ConversionResult, type ImportedLinkRow, type LinkConvertClients, type LinkConvertOptions, type LinkItem } from '../../drives/linkConvert'
import { linkDetectionService } from '../../drives/common/linkDetection'
import { messageOf } from '../../bridge/errors'
import { convertLinkType } from './linkForms'

export { STOPPED }
export type { ConversionResult, ConversionTransfer, ImportedLinkRow, LinkConvertOptions, LinkItem } from '../../drives/linkConvert'

/** The credential of each drive's account a run uses; a drive absent or null has none. */
export type DriveCredentials = Partial<Record<DiskType, string | null>>

export interface LinkConvertConfig {
  defaultDiskType?: DiskType
  /** Fixed credentials, used when `pinCredentials` is absent. */
  credentials?: DriveCredentials
  /** Read once when a run starts; the run keeps what it returned. */
  pinCredentials?: () => DriveCredentials
  clients?: LinkConvertClients
  /** Milliseconds since the epoch, for item ids. */
  now?: () => number
}

export type ConvertResultItem = ResultStreamItem & { result: ConversionResult }

export class LinkConvertService {
  readonly defaultDiskType: DiskType
  private readonly clients: LinkConvertClients
  private readonly now: () => number
  private pinned: DriveCredentials
  private readonly built = new Map<string, unknown>()

  constructor(readonly config: LinkConvertConfig = {}) {
    this.defaultDiskType = config.defaultDiskType ?? DEFAULT_DISK
    this.clients = config.clients ?? linkConvertClients()
    this.now = config.now ?? Date.now
    this.pinned = config.pinCredentials?.() ?? config.credentials ?? {}
  }

  /** The accounts of the run starting now (clients of the previous run's accounts are dropped). */
  private pin(): void {
    if (!this.config.pinCredentials) return
    this.pinned = this.config.pinCredentials()
    this.built.clear()
  }

  /** The credential the current run uses on `disk`. */
  credentialOf(disk: DiskType): string | null {
    return this.pinned[disk] || null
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

  /** The items of a run: the imported rows, else the links of the converted drives found in the text (display order; UC links are not converted). */
  buildItems(text: string, options: LinkConvertOptions = {}): LinkItem[] {
    const rows = options.importedRows
    if (Array.isArray(rows) && rows.length > 0) {
      const usable = rows.filter((row) => trimmed(row.originalUrl) !== '')
      if (usable.length === 0) throw new Error('导入表格中未找到有效的网盘链接')
      return usable.map((row, index) => this.item(trimmed(row.originalUrl), index, row))
    }
    const found = linkDetectionService.analyzeLinks(text || options.inputText || '')
    const links = linkCountingDrives('convert').flatMap((module) => found[`${module.id}Links`])
    if (links.length === 0) throw new Error('未识别到有效的网盘链接')
    return links.map((link, index) => this.item(link, index))
  }

  async *scanTargets(text: string, options: LinkConvertOptions = {}): AsyncGenerator<ScannedStreamItem | ErrorStreamItem, void, undefined> {
    let items: LinkItem[]
    try {
      items = this.buildItems(text, options)
    } catch (error) {
      yield { type: 'error', error: messageOf(error, '链接解析失败') }
      return
    }
    yield { type: 'scanned', items, progress: { scannedCount: items.length, currentPath: '' } }
  }

  /** Converts `items` (or the links of the text) in order, one result each; an abort between items ends the run. */
  async *executeTargets(
    text: string,
    options: LinkConvertOptions = {},
    items: readonly TargetItem[] = [],
  ): AsyncGenerator<ConvertResultItem | ErrorStreamItem, void, undefined> {
    this.pin()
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
      // The row shows the link as on its way before anything is sent for it.
      options.onItemStart?.(String(item.id))
      const result = await this.processLink(item, options)
      yield { type: 'result', fileId: String(item.id), success: result.success, result, error: result.error }
    }
  }

  /** The promotion page's entry: every share link of the text converted in order; needs an account on the default drive. */
  async *executeTargetsStream(text: string, options: LinkConvertOptions = {}): AsyncGenerator<ConvertResultItem | ErrorStreamItem, void, undefined> {
    this.pin()
    if (!this.credentialOf(this.defaultDiskType)) throw new Error(findDriveModule(this.defaultDiskType)?.linkConvert?.noAccount ?? STOPPED)
    yield* this.executeTargets(text, { ...options, inputText: options.inputText ?? text })
  }

  // ---- one link ----------------------------------------------------------

  /** Converts one link; never throws. */
  async processLink(item: LinkItem, options: LinkConvertOptions = {}): Promise<ConversionResult> {
    const url = trimmed(item.originalUrl) || trimmed(item.path) || trimmed(item.name)
    const type = item.linkType ?? convertLinkType(url)
    // A link a cut run sent without its answer stays sent whatever cuts this run's check of it.
    const sentBefore = options.sentUnknown?.has(String(item.id)) === true
    try {
      const convert = findDriveModule(type)?.linkConvert
      if (!convert) throw new Error(`不支持的链接类型或未配置相应网盘权限: ${String(type)}`)
      const result = await convertLink(convert, item, url, options, {
        credential: this.credentialOf(type),
        clients: this.clients,
        once: <T>(key: string, build: () => T): T => {
          if (!this.built.has(key)) this.built.set(key, build())
          return this.built.get(key) as T
        },
      })
      return settledByStop(result, options.signal, sentBefore)
    } catch (error) {
      const message = messageOf(error, '处理失败')
      // A stop before the save left sends nothing: the link is simply stopped.
      const stop = options.signal?.aborted ? { cancelled: true, ...(sentBefore ? { sent: true } : {}) } : {}
      return { success: false, originalUrl: url, originalTitle: '', message, error: message, remark: message, ...stop }
    }
  }
}

/**
 * A conversion a stop cut short once its save had landed (in the share step),
 * or one of a link sent before: the drive holds the save, so it is sent with
 * its answer unknown, and no later run saves it without a check.
 */
function settledByStop(result: ConversionResult, signal: AbortSignal | null | undefined, sentBefore: boolean): ConversionResult {
  if (result.success || result.cancelled || !signal?.aborted) return result
  const saved = sentBefore || (result.transferResult as { success?: unknown } | undefined)?.success === true
  return saved ? { ...result, cancelled: true, sent: true } : result
}

// ---- built from the signed-in accounts ------------------------------------

function activeCookie(config: ConfigServiceLike, disk: DiskType): string | null {
  return config.getSlotCredentials(disk, config.getActiveSlotId(disk))?.cookie || null
}

/**
 * A service whose runs pin, when each starts, the active account of every
 * drive that converts links; a given cookie stands for the default drive's.
 */
export function createLinkConvertService(
  defaultDiskType: DiskType = DEFAULT_DISK,
  cookie?: string | null,
  extra: Pick<LinkConvertConfig, 'clients' | 'now'> & { config?: ConfigServiceLike } = {},
): LinkConvertService {
  const config = extra.config ?? getConfigService()
  const pinCredentials = (): DriveCredentials =>
    Object.fromEntries(DISK_TYPES.filter((disk) => findDriveModule(disk)?.linkConvert).map((disk) => [disk, disk === defaultDiskType && cookie ? cookie : activeCookie(config, disk)]))
  return new LinkConvertService({ defaultDiskType, pinCredentials, clients: extra.clients, now: extra.now })
}
