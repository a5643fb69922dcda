// Link conversion on one drive: someone else's share link of the drive
// becomes the user's own share link. Each drive module that converts links
// declares a `DriveLinkConvert`; the run hands it the credential of the
// account it pinned and the clients to work through.
import type { TargetItem } from '../tasks/processors/types'
import { SENT_UNKNOWN_TEXT, VERIFIED_ON_DRIVE_TEXT } from '../tasks/types'
import type { DiskType } from '../config/driveIds'
import type { ShareAnswer, TransferResult } from './contract'
import type { PasscodeMode, ShareOptionsInput, ShareOptionValues } from './common/linkForms'

export const STOPPED = '任务已停止'
export const NO_SHAREABLE = '转存成功但未返回可分享对象'

/** One link to convert. */
export interface LinkItem extends TargetItem {
  originalUrl: string
  linkType: DiskType
  targetDiskType: DiskType
  diskType: DiskType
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

/** A stored target path's option name: "<drive>TargetPath". */
export type TargetPathOption = `${string}TargetPath`

/**
 * A run's options; each drive reads its own target path under its
 * `targetPathOption` (the drive's folder declares that key here).
 */
export interface LinkConvertOptions {
  targetPath?: string
  shareOptions?: ShareOptionsInput
  inputText?: string
  importedRows?: ImportedLinkRow[]
  signal?: AbortSignal | null
  /** Told as a link is taken up, before anything is sent for it. */
  onItemStart?: (fileId: string) => void
  /** Told as the link's save leaves for the drive (the share's reads before it do not count). */
  onItemSent?: (fileId: string) => void
  /** The ids of the links a cut run sent without seeing the answer: each is looked for on the drive before it is saved again. */
  sentUnknown?: ReadonlySet<string>
}

export interface ConversionTransfer {
  diskType: DiskType
  originalShareInfo: { fileList: unknown[] }
  finalName: string
  finalFid: string
  reusedExisting: boolean
  createdNewCopy: boolean
  resolvedBy: string
  transferredFiles: unknown[]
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
  /** A stop cut the conversion short; `sent`: after the save went out. */
  cancelled?: boolean
  sent?: boolean
  /** What the row notes beside its outcome (a save found on the drive). */
  note?: string
}

// ---- the clients a conversion works through --------------------------------

/**
 * Every converting drive's clients. Each drive's folder adds its own
 * members to this interface; a module supplies its part, a test may hand
 * in all.
 */
export interface LinkConvertClients {}

/** What a run hands the drive for one link. */
export interface ConvertContext {
  /** The pinned account's credential; null when the drive has none signed in. */
  readonly credential: string | null
  readonly clients: LinkConvertClients
  /** One client per run and key, built on first use. */
  once<T>(key: string, build: () => T): T
}

export interface DriveLinkConvert {
  /** Whether a link is this drive's (its web host); the drive with `takesOtherLinks` gets any link no drive claims. */
  claims(link: string): boolean
  readonly takesOtherLinks?: boolean
  /** The run option and page setting holding the drive's target path. */
  readonly targetPathOption: TargetPathOption
  /** The target is a folder id (no "/" default, not announced as a path). */
  readonly targetIsFolderId?: boolean
  /** A run of mixed links may be led by the drive when it is the current one. */
  readonly leadsMixedRuns?: boolean
  /** What the page shows for an empty target path; absent: the path itself. */
  readonly emptyTargetText?: string
  /** The text of a run on the drive without a signed-in account. */
  readonly noAccount: string
  /** What a share on the drive is sent for the page's share options. */
  shareOptionValues(options: ShareOptionsInput, modeOverride?: PasscodeMode): ShareOptionValues
  readonly clients: Partial<LinkConvertClients>
  /** Reads what a conversion of the link needs before its save (the share, the target folder); may throw (the run makes a failed result of it). */
  prepare(item: LinkItem, url: string, options: LinkConvertOptions, context: ConvertContext): Promise<PreparedConversion>
  /** The items a conversion saved, read from its result's `transferResult` (as a task row keeps it); absent: none are told. */
  savedEntries?(transferResult: unknown): SavedEntry[]
}

/** A conversion read up to its save: the save and share, or the share of what the target folder already holds. */
export interface PreparedConversion {
  readonly base: { originalUrl: string; originalTitle: string }
  /** The names its save leaves in the target folder: the share's title and top entries (and the new name, when renamed); read from the share when not yet read. */
  names(): Promise<readonly string[]>
  /** The target folder's entries, read whole through the paging rule; throws when it cannot be read whole. */
  listTarget(): Promise<SavedEntry[]>
  /** Saves the share into the target folder and shares what was saved; `convertLink` marks the save as leaving before it calls this. */
  save(): Promise<ConversionResult>
  /** Shares entries the target folder holds as `save` shares what it saved (renamed when asked). */
  shareFound(entries: SavedEntry[]): Promise<ConversionResult>
}

/**
 * Converts one link on its drive. A link a cut run sent without seeing the
 * answer (`options.sentUnknown`) is looked for in its target folder before
 * anything is saved: when the folder holds one of the share's names the
 * entries of those names are shared as the save's would be, and the result
 * notes that the drive was checked; when it holds none the link is saved as
 * usual; when the folder cannot be read whole the link stays sent with its
 * answer unknown (the user's retry sends it again). The rule of the file
 * transfer's check of its target folder.
 */
export async function convertLink(convert: DriveLinkConvert, item: LinkItem, url: string, options: LinkConvertOptions, context: ConvertContext): Promise<ConversionResult> {
  const prepared = await convert.prepare(item, url, options, context)
  if (options.sentUnknown?.has(String(item.id))) {
    const found = await foundInTarget(prepared)
    checkAbort(options.signal)
    if (found === null) {
      const error = `${SENT_UNKNOWN_TEXT}（未能核对网盘）`
      return { ...prepared.base, success: false, cancelled: true, sent: true, message: error, error, remark: error }
    }
    if (found.length > 0) {
      const shared = await prepared.shareFound(found)
      return shared.success ? { ...shared, note: VERIFIED_ON_DRIVE_TEXT } : shared
    }
  }
  saveLeaves(item, options)
  return prepared.save()
}

/** The target folder's entries named as the save names its entries; null when the folder cannot be read whole. */
async function foundInTarget(prepared: PreparedConversion): Promise<SavedEntry[] | null> {
  const names = new Set((await prepared.names()).filter((name) => name !== ''))
  let entries: SavedEntry[]
  try {
    entries = await prepared.listTarget()
  } catch {
    return null
  }
  return entries.filter((entry) => names.has(entry.name))
}

// ---- shared by the drives' conversions -------------------------------------

export function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : ''
}

export function checkAbort(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(STOPPED)
}

export function failedShare(error: string): ShareAnswer {
  return { success: false, error, message: error }
}

/** A saved item, the same on every drive; `raw` is the drive's own record. */
export interface SavedEntry {
  id: string
  name: string
  isDirectory: boolean
  size: number
  path: string
  raw: Record<string, unknown>
}

/** The drive's records under a stored transfer result's `transferredFiles`. */
export function transferredRecords(transferResult: unknown): Record<string, unknown>[] {
  const files = (transferResult as { transferredFiles?: unknown } | null | undefined)?.transferredFiles
  return Array.isArray(files) ? files.filter((file): file is Record<string, unknown> => file !== null && typeof file === 'object') : []
}

export function manyResult(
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

export function noShareable(base: { originalUrl: string; originalTitle: string }, transferResult: ConversionTransfer): ConversionResult {
  return { ...base, success: false, transferResult, message: NO_SHAREABLE, error: `${NO_SHAREABLE}（resolvedBy=none）`, remark: '转存结果缺少 transferredFiles' }
}

/** The link's save leaves now, unless a stop came first (then nothing is sent and the stop is thrown). */
function saveLeaves(item: Pick<LinkItem, 'id'>, options: LinkConvertOptions): void {
  checkAbort(options.signal)
  options.onItemSent?.(String(item.id))
}
