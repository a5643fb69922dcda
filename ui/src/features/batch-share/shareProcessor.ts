// The share processors: one share link per item, the items either chosen by
// the user (`selectedFiles`) or every entry of a folder. Each drive's module
// hands its share drive: how its items read, how it lists and how it shares.
import type { FileBrowserService, ShareCreateOptions, ShareCreationCapability } from '../../drives/contract'
import { SHARE_PAGE_SIZE, type ShareDrive, type ShareSource } from '../../drives/common/shareDrive'
import type { DiskType } from '../../config/driveIds'
import { BaseBusinessService, type WalkOptions, type WalkPage } from '../../tasks/processors/baseBusinessService'
import { buildDriveService } from '../../drives/driveServices'
import type {
  BatchProcessor,
  ExecuteStream,
  OperationResult,
  ScanOptions,
  ScanStream,
  TargetItem,
} from '../../tasks/processors/types'
import type { ProcessorContext } from '../../tasks/processors/unifiedServiceFactory'
import { createProcessorWrapper } from '../../tasks/processors/wrapper'
import { pickRandomDelay, readDelayRange } from '../../tasks/retry/randomDelay'
import { messageOf } from '../../bridge/errors'
import { findDriveModule } from '../../drives/registry'

export const SELECTION_UNREADABLE = '选中文件解析失败，请重新选择后再试'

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

export class ShareService extends BaseBusinessService {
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
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[]> {
    return this.drive.listPage(folderId, page, options.signal)
  }

  override isTarget(): boolean {
    return true
  }

  override async *scanFolder(rootId: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    yield* super.scanFolder(await this.drive.resolveRoot(rootId || this.drive.defaultRoot), options)
  }

  /** The normalised selection (items without an id dropped), or null when none was given. */
  selection(options: ScanOptions): TargetItem[] | null {
    const given = options.selectedFiles
    if (!Array.isArray(given) || given.length === 0) return null
    return given.flatMap((raw) => {
      const item = raw && typeof raw === 'object' ? this.drive.normalize(raw as ShareSource) : null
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

  async processFile(item: TargetItem, options: ScanOptions): Promise<OperationResult> {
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
  override executeTargets(root: string, options: ScanOptions = {}, preScanned: TargetItem[] = []): ExecuteStream {
    return super.executeTargets(root, options, preScanned.length > 0 ? preScanned : (this.selection(options) ?? []))
  }
}

/** The share drive of a drive whose module hands one; null for the others. */
function shareDriveOf(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive | null {
  return findDriveModule(diskType)?.share?.drive(browser, sharer) ?? null
}

/** The share processor of a run; the composition root hands it to the drive registry. */
export function buildShare(context: ProcessorContext): BatchProcessor {
  const sharer = buildDriveService(context, 'share')
  const browser = buildDriveService(context, 'fileBrowser')
  const drive = sharer && browser ? shareDriveOf(context.diskType, browser, sharer) : null
  if (!drive) throw new Error(`${context.diskType} 不支持创建分享`)
  const service = new ShareService(context.diskType, context.credentials, drive)
  return createProcessorWrapper('share', service)
}

/** For tests: the share drive of a drive over given clients. */
export function shareDriveFor(diskType: DiskType, browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive {
  const drive = shareDriveOf(diskType, browser, sharer)
  if (!drive) throw new Error(`no share drive for ${diskType}`)
  return drive
}
