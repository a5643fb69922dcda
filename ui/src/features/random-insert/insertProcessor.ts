// The insertion processors: copy the chosen advertising files into the
// folders of a tree, either scattered by a random plan (each file lands in a
// folder with probability 0.3) or into every folder whose name matches a
// keyword. Targets are folders; each drive says how it lists and copies.
import type { OperationAnswer } from '../../drives/contract'
import type { DiskType } from '../../config/driveIds'
import { BaseBusinessService, type WalkOptions, type WalkPage } from '../../tasks/processors/baseBusinessService'
import type { BatchProcessor, OperationResult, ScanOptions, ScanStream, TargetItem } from '../../tasks/processors/types'
import type { ProcessorContext } from '../../tasks/processors/unifiedServiceFactory'
import { createProcessorWrapper } from '../../tasks/processors/wrapper'
import { insertDriveFor, type InsertDrive } from '../../drives/insertion'
import { messageOf } from '../../bridge/errors'
import { text } from '../../bridge/json'

export interface PlanEntry {
  id: string
  targetFolder: TargetFolder
  sourceFile: TargetItem
  insertFileName: string
}

export interface TargetFolder {
  id: string
  path: string
  name: string
}

/** Chance that one file lands in one folder of a random plan. */
export const INSERT_PROBABILITY = 0.3

function isTargeted(options: ScanOptions): boolean {
  return options.insertMode === 'targeted'
}

/** The chosen files (drive-neutral items: id, name, path). */
function sourcesOf(options: ScanOptions): TargetItem[] {
  return Array.isArray(options.sourceFiles) ? (options.sourceFiles as TargetItem[]) : []
}

function keywordsOf(options: ScanOptions): string[] {
  if (!Array.isArray(options.keywords)) return []
  return options.keywords.map((k) => text(k).trim().toLowerCase()).filter((k) => k !== '')
}

export class InsertionService extends BaseBusinessService {
  private plan = new Map<string, PlanEntry[]>()
  private targets = new Map<string, TargetFolder>()
  private display = new Map<string, string>()

  constructor(
    diskType: DiskType,
    credentials: string,
    private readonly drive: InsertDrive,
    private readonly random: () => number = Math.random,
  ) {
    super(diskType, credentials)
  }

  override getOptimalPageSize(): number {
    return this.drive.pageSize
  }

  override getProcessingDelay(): number | Promise<number> {
    return this.drive.folderDelayMs ?? super.getProcessingDelay()
  }

  /** One page of a folder's folders; a failed listing throws (the walk decides what it means). */
  async fetchPage(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[]> {
    return this.drive.listFolders(folderId, page, options)
  }

  override async *scanFolder(rootId: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    yield* super.scanFolder(await this.drive.resolveRoot(rootId), options)
  }

  override scanTargets(root: string, options: ScanOptions = {}): ScanStream {
    this.plan.clear()
    this.targets.clear()
    this.display.clear()
    return super.scanTargets(root, options)
  }

  override isTarget(folder: TargetItem, options: ScanOptions): boolean {
    const id = this.getItemId(folder)
    if (!id) return false
    if (isTargeted(options) && !options.fullTraverseMode) {
      const keywords = keywordsOf(options)
      const name = this.getItemName(folder).toLowerCase()
      if (keywords.length === 0 || !keywords.some((keyword) => name.includes(keyword))) return false
    }
    if (!this.targets.has(id)) this.targets.set(id, { id, path: text(folder.path), name: this.getItemName(folder) })
    return true
  }

  /** The random plan over the remembered folders; targeted mode plans nothing. */
  generatePlan(options: ScanOptions = {}): Map<string, PlanEntry[]> {
    if (isTargeted(options)) return this.plan
    this.plan.clear()
    this.display.clear()
    const sources = sourcesOf(options)
    if (sources.length === 0 || this.targets.size === 0) return this.plan
    for (const folder of this.targets.values()) {
      sources.forEach((sourceFile, n) => {
        if (this.random() >= INSERT_PROBABILITY) return
        const insertFileName = sourceFile.name || `广告${n + 1}`
        const entry: PlanEntry = { id: `${folder.id}_${n}_${Date.now()}`, targetFolder: folder, sourceFile, insertFileName }
        const entries = this.plan.get(folder.id)
        if (entries) entries.push(entry)
        else this.plan.set(folder.id, [entry])
        this.display.set(folder.id, insertFileName)
      })
    }
    return this.plan
  }

  async processFile(folder: TargetItem, options: ScanOptions): Promise<OperationResult> {
    const id = this.getItemId(folder)
    if (!id) return { success: false, message: '缺少目标文件夹信息', error: 'missing_target' }
    const signal = options.signal
    if (isTargeted(options)) {
      const sources = sourcesOf(options)
      if (sources.length === 0) return { success: true, message: '没有可插入的广告文件' }
      let ok = 0
      let failed = 0
      for (const source of sources) {
        const copied = await this.copyOne(source, folder, signal)
        if (copied.success) ok++
        else {
          failed++
          console.warn(`[insert] 复制失败: ${source.name || source.id} → ${folder.path ?? id}: ${copied.error}`)
        }
      }
      if (ok > 0) this.display.set(id, `插入${ok}个`)
      const message = `插入完成: ${ok} 成功, ${failed} 失败`
      return ok > 0 ? { success: true, message } : { success: false, message, error: message }
    }
    const entries = this.plan.get(id) ?? []
    if (entries.length === 0) return { success: true, message: '跳过（不在插入计划中）' }
    for (const entry of entries) {
      const copied = await this.copyOne(entry.sourceFile, folder, signal)
      if (!copied.success) {
        const reason = copied.error || '插入失败'
        return { success: false, message: reason, error: reason }
      }
    }
    return { success: true, message: `插入完成: ${entries.length} 个文件` }
  }

  private async copyOne(source: TargetItem, folder: TargetItem, signal?: AbortSignal | null): Promise<OperationAnswer> {
    try {
      return await this.drive.copy(source, folder, signal)
    } catch (error) {
      return { success: false, error: messageOf(error, '复制失败') }
    }
  }

  getDisplayInfo(folderId: string): string {
    return this.display.get(folderId) || '跳过（无广告）'
  }

  getStatsInfo(folderId: string): string {
    return `${this.plan.get(folderId)?.length ?? 0}个`
  }

  /** The planned entries, for diagnostics and tests. */
  planEntries(): PlanEntry[] {
    return [...this.plan.values()].flat()
  }
}

/** The insertion wrapper: always passes its own type as `serviceType`. */
export function createInsertionWrapper(type: 'randomInsert' | 'targetedInsert', service: InsertionService): BatchProcessor {
  const base = createProcessorWrapper(type, service)
  const withType = (options: ScanOptions = {}): ScanOptions => ({ ...options, serviceType: type })
  const generatePlan = (options?: ScanOptions) => service.generatePlan(withType(options))
  return {
    ...base,
    scanTargets: (root, options) => service.scanTargets(root, withType(options)),
    executeTargets: (root, options, preScanned = []) => service.executeTargets(root, withType(options), preScanned),
    generatePlan,
    generateCompleteInsertPlan: generatePlan,
    getDisplayInfo: (folderId) => service.getDisplayInfo(folderId),
    getStatsInfo: (folderId) => service.getStatsInfo(folderId),
  }
}

/** The insertion processor of a run (both insertion kinds); the composition root hands it to the drive registry. */
export function buildInsertion(context: ProcessorContext): BatchProcessor {
  const drive = insertDriveFor(context)
  if (!drive) throw new Error(`${context.diskType} 不支持文件复制`)
  const type = context.serviceType === 'targetedInsert' ? 'targetedInsert' : 'randomInsert'
  return createInsertionWrapper(type, new InsertionService(context.diskType, context.credentials, drive))
}
