// The share processors: one share link per item, the items either chosen by
// the user (`selectedFiles`) or every entry of a folder. Each drive says how
// its items read, how it lists and how it creates a share.
import type { FileBrowserService, ShareAnswer, ShareCreateOptions, ShareCreationCapability } from '../../drives/contract'
import type { DiskType } from '../../config/driveIds'
import { ProcessorBase, type WalkOptions, type WalkPage } from '../../tasks/processors/processorBase'
import { buildDriveCapability, buildDriveService } from '../../drives/driveServices'
import type {
  BusinessProcessor,
  ExecuteStream,
  OperationResult,
  ScanOptions,
  ScanStream,
  UnifiedItem,
} from '../../tasks/processors/types'
import { processorFactory, type ProcessorContext, type ProcessorFactory } from '../../tasks/processors/processorFactory'
import { createProcessorWrapper } from '../../tasks/processors/wrapper'
import { pickRandomDelay, readDelayRange } from '../../tasks/retry/randomDelay'
import { resolveFidRoot } from '../../drives/common/fid/root'
import { messageOf } from '../../bridge/errors'
import { driveModules, findDriveModule } from '../../drives/registry'

export const SELECTION_UNREADABLE = '选中文件解析失败，请重新选择后再试'
export const SHARE_PAGE_SIZE = 30

/** What differs per drive. */
export interface ShareDrive {
  defaultRoot: string
  /** The item in the processor's shape, or null when it has no id. */
  normalize(raw: Record<string, unknown>): UnifiedItem | null
  resolveRoot(root: string): Promise<string>
  listPage(folderId: string, page: number, signal?: AbortSignal | null): Promise<UnifiedItem[]>
  share(item: UnifiedItem, options: ShareCreateOptions): Promise<ShareAnswer>
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

function isFolderFlag(value: unknown): boolean {
  return value === true || value === 1 || value === '1'
}

/** The wait between two shares: `shareGroupDelayMs` when it is a number ≥ 0, else the random delay (0 without bounds). */
export function shareDelayMs(options: ScanOptions, random: () => number = Math.random): number {
  const fixed = options.shareGroupDelayMs
  if (typeof fixed === 'number' && Number.isFinite(fixed) && fixed >= 0) return Math.floor(fixed)
  try {
    const range = readDelayRange()
    return range ? pickRandomDelay(range.min, range.max, random) : 0
  } catch {
    return 0
  }
}

export class ShareService extends ProcessorBase {
  constructor(
    diskType: DiskType,
    credentials: string,
    readonly drive: ShareDrive,
  ) {
    super(diskType, credentials)
  }

  override getOptimalPageSize(): number {
    return SHARE_PAGE_SIZE
  }

  /** One page of a folder; a failed listing throws (the walk decides what it means). */
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<UnifiedItem[]> {
    return this.drive.listPage(folderId, page, options.signal)
  }

  override isTarget(): boolean {
    return true
  }

  override async *scanFolder(rootId: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    yield* super.scanFolder(await this.drive.resolveRoot(rootId || this.drive.defaultRoot), options)
  }

  /** The normalised selection (items without an id dropped), or null when none was given. */
  selection(options: ScanOptions): UnifiedItem[] | null {
    const given = options.selectedFiles
    if (!Array.isArray(given) || given.length === 0) return null
    return given.flatMap((raw) => {
      const item = raw && typeof raw === 'object' ? this.drive.normalize(raw as Record<string, unknown>) : null
      return item ? [item] : []
    })
  }

  override async *scanTargets(root: string, options: ScanOptions = {}): ScanStream {
    const chosen = this.selection(options)
    if (chosen === null) {
      yield* super.scanTargets(root || this.drive.defaultRoot, options)
      return
    }
    if (chosen.length === 0) {
      yield { type: 'error', error: SELECTION_UNREADABLE }
      return
    }
    yield { type: 'scanned', items: chosen, progress: { scannedCount: chosen.length, currentPath: '' } }
  }

  async processFile(item: UnifiedItem, options: ScanOptions): Promise<OperationResult> {
    const answer = await this.drive.share(item, {
      password: typeof options.password === 'string' && options.password !== '' ? options.password : undefined,
      period: typeof options.period === 'number' ? options.period : undefined,
      passcodeMode: options.passcodeMode as ShareCreateOptions['passcodeMode'],
      signal: options.signal ?? undefined,
    })
    if (answer.success) return { success: true, message: '分享成功', shareUrl: answer.shareUrl, sharePassword: answer.sharePassword }
    const reason = answer.error || answer.message || '分享失败'
    return { success: false, message: reason, error: reason }
  }

  override getProcessingDelay(options: ScanOptions = {}): number {
    return shareDelayMs(options)
  }

  override failedResult(error: unknown): OperationResult {
    const reason = messageOf(error, '分享失败')
    return { success: false, message: reason, error: reason }
  }

  /** A run over a selection shares the selected items; otherwise it scans. */
  override executeTargets(root: string, options: ScanOptions = {}, preScanned: UnifiedItem[] = []): ExecuteStream {
    return super.executeTargets(root, options, preScanned.length > 0 ? preScanned : (this.selection(options) ?? []))
  }
}

// ---- drives ------------------------------------------------------------------

/** Quark and UC items (and Xunlei's, which read the same); shared by id. */
export function normalizeFidItem(raw: Record<string, unknown>): UnifiedItem | null {
  const id = text(raw.fid ?? raw.id ?? raw.file_id)
  if (!id) return null
  const name = text(raw.file_name ?? raw.name ?? raw.server_filename) || '未命名'
  const isDirectory = raw.dir !== undefined ? isFolderFlag(raw.dir) : raw.isdir !== undefined ? isFolderFlag(raw.isdir) : raw.isDirectory === true
  const size = Number(raw.size) || 0
  const path = text(raw.path)
  return { id, name, isDirectory, size, path, original: { fid: id, file_name: name, dir: isDirectory, size, path } }
}

/** Baidu items: named by path, shared by the `fs_id` of their own record. */
export function normalizePathItem(raw: Record<string, unknown>): UnifiedItem | null {
  const fsId = text(raw.fs_id ?? raw.fid ?? raw.id)
  if (!fsId) return null
  const path = text(raw.path ?? raw.file_path) || '/'
  const name = text(raw.server_filename ?? raw.file_name ?? raw.name) || '未命名'
  const isdir = raw.isdir !== undefined ? (isFolderFlag(raw.isdir) ? 1 : 0) : isFolderFlag(raw.dir ?? raw.isDirectory) ? 1 : 0
  const size = Number(raw.size) || 0
  return { id: path, name, isDirectory: isdir === 1, size, path, original: { fs_id: fsId, filename: name, isdir, size, path } }
}

/** The UC client's own two steps: the share, then its pass code. */
interface TwoStepShare {
  createShare(fids: string[], title: string, expiredType?: number): Promise<{ success: true; shareId: string; shareUrl: string } | { success: false; error: string }>
  setSharePassword(shareId: string, password?: string): Promise<{ success: true; shareUrl: string } | { success: false; error: string }>
}

function isTwoStep(service: object): service is TwoStepShare {
  const candidate = service as Partial<TwoStepShare>
  return typeof candidate.createShare === 'function' && typeof candidate.setSharePassword === 'function'
}

/**
 * A share in two steps: the link of the password step replaces the first
 * one when it succeeds; the first link stands otherwise.
 */
async function twoStepShare(service: TwoStepShare, item: UnifiedItem, options: ShareCreateOptions): Promise<ShareAnswer> {
  const created = await service.createShare([item.id], item.name, options.period || 1)
  if (!created.success) return { success: false, error: created.error || '分享失败', message: created.error || '分享失败' }
  let shareUrl = created.shareUrl
  const password = options.passcodeMode === 'none' ? '' : (options.password ?? '')
  if (password) {
    const withCode = await service.setSharePassword(created.shareId, password)
    if (withCode.success && withCode.shareUrl) shareUrl = withCode.shareUrl
  }
  return { success: true, shareUrl, sharePassword: password, message: '分享成功' }
}

function fidShareDrive(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability, twoStep: boolean): ShareDrive {
  return {
    defaultRoot: '0',
    normalize: (raw) => normalizeFidItem(raw),
    resolveRoot: (root) => resolveFidRoot(root, browser),
    async listPage(folderId, page, signal) {
      const listed = await browser.getFolderContent(folderId, page, SHARE_PAGE_SIZE, { abortSignal: signal ?? undefined })
      return listed.files.flatMap((entry) => {
        const item = normalizeFidItem({ ...entry })
        return item ? [item] : []
      })
    },
    share: (item, options) =>
      twoStep && isTwoStep(sharer) && options.passcodeMode !== 'random'
        ? twoStepShare(sharer, item, options)
        : sharer.createShareLink([item.id], item.name, options),
  }
}

function pathShareDrive(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive {
  return {
    defaultRoot: '/',
    normalize: (raw) => normalizePathItem(raw),
    resolveRoot: async (root) => text(root).trim() || '/',
    async listPage(folderId, page, signal) {
      const listed = await browser.getFolderContent(folderId || '/', page, SHARE_PAGE_SIZE, { abortSignal: signal ?? undefined })
      return listed.files.flatMap((entry) => {
        const item = normalizePathItem({ ...entry })
        return item ? [item] : []
      })
    },
    share: (item, options) => sharer.createShareLink([text((item.original as { fs_id?: string } | undefined)?.fs_id)], item.name, options),
  }
}

/** The share drive of a drive that can create shares (its module says which and how it names folders); null for the others. */
function shareDriveOf(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive | null {
  const module = findDriveModule(diskType)
  if (!module?.serviceCapabilities.includes('shareCreate')) return null
  if (module.browsing?.foldersByPath) return pathShareDrive(diskType, browser, sharer)
  return fidShareDrive(diskType, browser, sharer, isTwoStep(sharer))
}

function buildShare(context: ProcessorContext): BusinessProcessor {
  const sharer = buildDriveCapability(context, 'shareCreate')
  const browser = buildDriveService(context, 'fileBrowser')
  const drive = sharer && browser ? shareDriveOf(context.diskType, browser, sharer) : null
  if (!drive) throw new Error(`${context.diskType} 不支持创建分享`)
  const service = new ShareService(context.diskType, context.credentials, drive)
  return createProcessorWrapper('share', service)
}

export function registerShareProcessors(factory: ProcessorFactory = processorFactory): void {
  for (const { id } of driveModules().filter((module) => module.serviceCapabilities.includes('shareCreate'))) factory.registerProcessor('share', id, buildShare)
}

/** For tests: the share drive of a drive over given clients. */
export function shareDriveFor(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive {
  const drive = shareDriveOf(diskType, browser, sharer)
  if (!drive) throw new Error(`no share drive for ${diskType}`)
  return drive
}
