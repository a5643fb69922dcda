// The cleaner and rename processors' drive-independent half: which items are
// targets and what one operation answers. A drive's processor supplies the
// listing, the delete or rename call and its name clean-up.
import type { DiskType } from '../../config/driveIds'
import { BaseBusinessService } from './baseBusinessService'
import { extensionOf, getCleanKeywordsService, sizeInBytes, type CleanKeywordsService } from './cleanKeywords'
import { anyRuleChangesName, applyRenameRules, type RenameRuleLike } from './renameRules'
import type { OperationResult, ScanOptions, TargetItem } from './types'
import { messageOf } from '../../bridge/errors'

/** Deletes the items whose names the keyword service calls advertising. */
export abstract class CleanerService extends BaseBusinessService {
  constructor(
    diskType: DiskType,
    credentials: string,
    protected readonly keywords: CleanKeywordsService = getCleanKeywordsService(),
  ) {
    super(diskType, credentials)
  }

  /** Deletes one item on the drive. */
  protected abstract deleteItem(item: TargetItem, options: ScanOptions): Promise<OperationResult>

  override isTarget(item: TargetItem, options: ScanOptions): boolean {
    const name = this.getItemName(item)
    if (!name) return false
    if (this.isDirectory(item)) return options.includeFolders === true && this.keywords.isAdFile(name).isAd
    const extension = extensionOf(name)
    const size = typeof item.size === 'number' && Number.isFinite(item.size) ? item.size : undefined
    if (!this.keywords.isAdFile(name, size, extension).isAd) return false
    const wanted = options.fileSize
    if (typeof wanted === 'number' && typeof options.fileSizeUnit === 'string' && size !== undefined) {
      if (size !== sizeInBytes(wanted, options.fileSizeUnit)) return false
    }
    const type = options.fileType
    if (typeof type === 'string' && type !== '' && extension !== type.toLowerCase()) return false
    return true
  }

  async processFile(item: TargetItem, options: ScanOptions): Promise<OperationResult> {
    try {
      return await this.deleteItem(item, options)
    } catch (error) {
      const text = messageOf(error, '删除失败')
      return { success: false, message: text, error: text }
    }
  }
}

export const EMPTY_FILENAME = '重命名失败：结果文件名为空'

function rulesOf(options: ScanOptions): RenameRuleLike[] {
  const rules = options.rules
  return Array.isArray(rules) ? (rules as RenameRuleLike[]).filter((rule) => rule && rule.enabled !== false) : []
}

/** Renames items by the enabled rules of the run, then the drive's clean-up. */
export abstract class RenameService extends BaseBusinessService {
  /** Renames one item on the drive. */
  protected abstract renameItem(item: TargetItem, newName: string, options: ScanOptions): Promise<OperationResult>

  /** The drive's clean-up of a new name (characters it refuses). */
  abstract cleanName(name: string): string

  override batchIsTarget(items: TargetItem[], options: ScanOptions): TargetItem[] {
    const rules = rulesOf(options)
    if (rules.length === 0) return []
    const withFolders = options.includeFolders !== false
    return items.filter((item) => (withFolders || !this.isDirectory(item)) && anyRuleChangesName(rules, this.getItemName(item)))
  }

  /** The name a run gives an item. */
  newNameFor(name: string, options: ScanOptions): string {
    return this.cleanName(applyRenameRules(rulesOf(options), name))
  }

  async processFile(item: TargetItem, options: ScanOptions): Promise<OperationResult> {
    const originalName = this.getItemName(item)
    const newName = this.newNameFor(originalName, options)
    if (newName.trim() === '') {
      return { success: false, message: EMPTY_FILENAME, error: 'EMPTY_FILENAME', data: { originalName, newName } }
    }
    if (newName === originalName) return { success: true, message: '无需重命名', data: { originalName, newName } }
    return this.renameItem(item, newName, options)
  }
}

/**
 * The processors of a drive whose native commands are not there yet: every
 * scan ends at once with the reason, so a run says why instead of failing
 * to start.
 */
export class UnavailableService extends BaseBusinessService {
  constructor(
    diskType: DiskType,
    credentials: string,
    readonly reason: string,
  ) {
    super(diskType, credentials)
  }

  async fetchPage(): Promise<TargetItem[]> {
    throw new Error(this.reason)
  }

  async processFile(): Promise<OperationResult> {
    return { success: false, message: this.reason, error: this.reason }
  }

  override async *scanTargets(): ReturnType<BaseBusinessService['scanTargets']> {
    yield { type: 'error', error: this.reason }
  }
}
