// Post-processing of whole folders: renamed by the drive's rename rules,
// cleaned of advertising files, sprinkled with the user's insertion files,
// through the business processors. Every step reports through the caller's
// log callback and catches its own failures: nothing here throws to the caller.
import { drivePostProcessing, type NewFileLogLevel } from '../drives/postProcessing'
import { findDriveModule } from '../drives/registry'
import type { DiskType } from '../config/driveIds'
import type { ConfigServiceLike } from '../config/types'
import { type CleanKeyword } from '../tasks/processors/cleanKeywords'
import type { RenameRuleLike } from '../tasks/processors/renameRules'
import type { InsertSource } from '../drives/common/insertChoices'
import type { BatchProcessor, ScanOptions, StreamItem, TargetItem } from '../tasks/processors/types'
import { messageOf } from '../bridge/errors'
import type { RunProgress } from '../tasks/runReports'

export type PostLogLevel = NewFileLogLevel

/** The task-log flags of a line. */
export type PostLogContext = {
  isTaskStart?: boolean
  isTaskEnd?: boolean
  isSubTask?: boolean
  isLastSubTask?: boolean
  showTime?: boolean
}

/** The caller's log callback. */
export type PostProcessingAddLog = (message: string, level: PostLogLevel, context?: PostLogContext) => void

export type PausePoint = () => Promise<void> | void
export type StatusFn = (text: string) => void

/** What post-processing reads and builds; the defaults are in ./sources.ts. */
export interface PostProcessingSources {
  config(): ConfigServiceLike
  /** The drive's enabled rename rules. */
  enabledRules(disk: DiskType): RenameRuleLike[]
  enabledKeywords(): CleanKeyword[]
  /** The drive's chosen insertion files, each named by the drive's id of the file. */
  insertFiles(disk: DiskType): InsertSource[]
  /** The business processor of a type for an account slot of the drive, or null. */
  processor(type: string, disk: DiskType, slotId: number): Promise<BatchProcessor | null>
  sleep(ms: number): Promise<void>
}

export interface NewFileCounts {
  renamedCount: number
  cleanedCount: number
}

export interface FolderCounts {
  renamedCount: number
  cleanedCount: number
  adInsertedCount: number
}

/** A rule as post-processing uses it. */
export interface PostRule {
  type: string
  pattern: string
  replacement: string
  enabled: boolean
}

/** Waits before repeating a rename scan of a folder that lists no target yet. */
export const SCAN_RETRY_DELAYS_MS: readonly number[] = Object.freeze([1500, 2000, 3000])

export const CANCELLED = '后处理任务已取消'

/** One whole-folder run: the drive and the account slot it started on, and the caller's pause point. */
export interface FolderRun {
  disk: DiskType
  slotId: number
  pause: PausePoint
}

/** Thrown by a failed pause point inside a step; the step logs it and stops. */
export class Cancelled extends Error {}


export function quoted(name: string): string {
  return `"${name}"`
}

/** Every item of a stream. */
async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const all: StreamItem[] = []
  for await (const item of stream) all.push(item)
  return all
}

/** The caller's status display; one that fails changes nothing here. */
export function quietStatus(onStatus: StatusFn | undefined): StatusFn {
  return (text) => {
    try {
      onStatus?.(text)
    } catch {
      // ignored
    }
  }
}

/** The drive's catalogue names; "网盘" for a value that names no drive. */
export function namesOf(disk: DiskType) {
  const catalogue = findDriveModule(disk)?.catalogue
  return { display: catalogue?.name ?? '网盘', short: catalogue?.shortName ?? '网盘' }
}

/** One post-processing run over whole folders. */
export interface PostProcessingRun {
  paths: string[]
  diskType: string
  enableRename: boolean
  enableCleanAds: boolean
  enableAdInsertion: boolean
  adInsertionMode?: string
  /** Awaited between steps; a paused run waits here. */
  checkPausePoint: PausePoint
  onStatus?: StatusFn
  /** The account slot the run keeps; the active one when absent. */
  slotId?: number
  /** Echoed in the run's progress reports. */
  runId?: string
  /** Hears the counts after each step. */
  onProgress?: (progress: RunProgress<FolderCounts>) => void
}

export class FolderPostProcessing {
  protected cancelled = false

  constructor(
    protected readonly addLog: PostProcessingAddLog,
    protected readonly sources: PostProcessingSources,
  ) {}

  protected log(message: string, level: PostLogLevel = 'info', context?: PostLogContext): void {
    try {
      this.addLog(message, level, context)
    } catch (error) {
      console.warn('[后处理] 日志回调失败:', error)
    }
  }

  /** Awaits the caller's pause point; a failure ends the current step (and the run). */
  protected async pause(checkPausePoint: PausePoint): Promise<void> {
    try {
      await checkPausePoint()
    } catch {
      this.cancelled = true
      throw new Cancelled(CANCELLED)
    }
  }

  protected logCancelled(): void {
    this.log(CANCELLED, 'error', { isTaskEnd: true })
  }

  /**
   * The credential of the run's slot; without a slot, of the slot active now
   * (`missing` when it has none). A run's slot without a credential is
   * refused, naming the account, never replaced by another slot.
   */
  protected slotCredential(disk: DiskType, slotId: number | undefined, missing: string): { cookie: string; slotId: number } | { refused: string } {
    if (!findDriveModule(disk)) return { refused: missing }
    const config = this.sources.config()
    const slot = typeof slotId === 'number' ? slotId : config.getActiveSlotId(disk)
    const account = config.getSlotCredentials(disk, slot)
    if (account?.cookie) return { cookie: account.cookie, slotId: slot }
    if (typeof slotId !== 'number') return { refused: missing }
    const name = typeof account?.userInfo?.name === 'string' && account.userInfo.name.trim() ? `（${account.userInfo.name}）` : ''
    return { refused: `${namesOf(disk).display}账号${slot}${name}未登录，跳过后处理操作` }
  }

  /** The drive's enabled rules as post-processing applies them ("regex" left out where the drive says so). */
  rulesFor(disk: DiskType): PostRule[] {
    const dropRegex = drivePostProcessing(disk).ignoresRegexRules
    return this.sources
      .enabledRules(disk)
      .filter((rule) => rule && rule.enabled !== false && !(dropRegex && rule.type === 'regex'))
      .map((rule) => ({ type: String(rule.type), pattern: String(rule.pattern ?? ''), replacement: String(rule.replacement ?? ''), enabled: true }))
  }

  protected logRules(rules: PostRule[], indent: string): void {
    rules.forEach((rule, index) =>
      this.log(`${indent}规则${index + 1}: ${rule.type} ${quoted(rule.pattern)} → ${quoted(rule.replacement)}`),
    )
  }

  protected featureSetting(feature: string, key: string): unknown {
    const doc = this.sources.config().getConfig() as { featureSettings?: Record<string, Record<string, unknown> | undefined> }
    return doc?.featureSettings?.[feature]?.[key]
  }

  protected recursive(feature: 'rename' | 'adCleaner'): boolean {
    return this.featureSetting(feature, 'recursive') !== false
  }

  // ---- whole folders --------------------------------------------------------

  async executePostProcessing(run: PostProcessingRun): Promise<FolderCounts> {
    const { paths, diskType, enableRename, enableCleanAds, enableAdInsertion, adInsertionMode, checkPausePoint, onStatus, slotId } = run
    const counts: FolderCounts = { renamedCount: 0, cleanedCount: 0, adInsertedCount: 0 }
    const report = () => {
      try {
        run.onProgress?.({ runId: run.runId ?? '', counts: { ...counts } })
      } catch (error) {
        console.warn('[后处理] 进度回调失败:', error)
      }
    }
    this.cancelled = false
    const status = quietStatus(onStatus)
    try {
      const disk = diskType as DiskType
      const { display, short } = namesOf(disk)
      const list = Array.isArray(paths) ? paths : []
      this.log(`🎯 开始后处理: ${display}, 实际路径: ${list.join(', ')}`)
      this.log('')
      this.log('开始执行后处理操作...', 'info', { showTime: true })
      // The run keeps its slot whatever becomes active while it works.
      const credential = this.slotCredential(disk, slotId, `未找到${short}网盘Cookie信息，跳过后处理操作`)
      if ('refused' in credential) {
        this.log(credential.refused, 'error')
        return counts
      }
      this.log('准备执行后处理操作')
      const pause = checkPausePoint ?? (() => {})
      const run: FolderRun = { disk, slotId: credential.slotId, pause }
      if (enableRename) {
        status('重命名中...')
        counts.renamedCount = await this.renameFolders(list, run, status)
        report()
      }
      if (enableCleanAds && !this.cancelled) {
        status('清理中...')
        counts.cleanedCount = await this.cleanFolders(list, run)
        report()
      }
      if (enableAdInsertion && !this.cancelled) {
        counts.adInsertedCount = await this.insertIntoFolders(list, run, adInsertionMode || 'random')
        report()
      }
      if (!this.cancelled) this.log('所有后处理操作完成', 'success', { showTime: true })
    } catch (error) {
      this.log(`后处理操作失败: ${messageOf(error)}`, 'error')
    }
    return counts
  }

  private async processorFor(type: string, run: FolderRun, what: string): Promise<BatchProcessor> {
    const { disk } = run
    const processor = await this.sources.processor(type, disk, run.slotId)
    if (!processor) throw new Error(`无法创建${namesOf(disk).display}${what}服务`)
    return processor
  }

  private async renameFolders(paths: string[], run: FolderRun, status: StatusFn): Promise<number> {
    const { disk, pause } = run
    const { display } = namesOf(disk)
    let total = 0
    try {
      this.log(`开始批量重命名 (${display})...`, 'info', { isTaskStart: true })
      const rules = this.rulesFor(disk)
      this.log(`🔍 ${display}重命名规则: ${rules.length}个启用`)
      if (rules.length === 0) {
        this.log('未配置重命名规则，跳过', 'warning')
        this.log('重命名跳过', 'warning', { isTaskEnd: true })
        status('重命名跳过（无规则）')
        return 0
      }
      this.logRules(rules, '  ')
      for (const [index, path] of paths.entries()) {
        if (paths.length > 1) status(`重命名: 路径 ${index + 1}/${paths.length}`)
        await this.pause(pause)
        this.log(`📁 ${path}`)
        try {
          total += await this.renameFolder(path, run, rules, status)
        } catch (error) {
          this.log(`处理失败: ${messageOf(error)}`, 'error')
        }
      }
      if (total > 0) {
        this.log(`重命名完成: ${total} 个文件`, 'success', { isTaskEnd: true })
        status(`重命名完成: ${total} 个文件`)
      } else {
        this.log('没有文件需要重命名', 'info', { isTaskEnd: true })
        status('重命名完成: 0 个文件')
      }
      return total
    } catch (error) {
      if (error instanceof Cancelled) this.logCancelled()
      else this.log(`重命名失败: ${messageOf(error)}`, 'error')
      return total
    }
  }

  /** One scan of a folder: its targets and how many entries it listed, or the scan's error. */
  private async scanOnce(processor: BatchProcessor, path: string, options: ScanOptions, status?: StatusFn) {
    const targets: TargetItem[] = []
    let scanned = 0
    for await (const item of processor.scanTargets(path, options)) {
      if (item.type === 'error') return { targets, scanned, error: item.error }
      if (item.type === 'scanned') {
        targets.push(...item.items)
        scanned = Math.max(scanned, item.progress?.scannedCount ?? 0)
        status?.(`扫描中... [${targets.length} 个文件]`)
      }
    }
    return { targets, scanned, error: null as string | null }
  }

  private async renameFolder(path: string, run: FolderRun, rules: PostRule[], status: StatusFn): Promise<number> {
    const processor = await this.processorFor('rename', run, '重命名')
    status('扫描中...')
    const options: ScanOptions = { rules, recursive: this.recursive('rename') }
    // A folder that was just filled may not list its entries yet.
    let outcome = await this.scanOnce(processor, path, options, status)
    for (const delay of SCAN_RETRY_DELAYS_MS) {
      if (outcome.error !== null || outcome.targets.length > 0) break
      this.log(`⏳ 目标文件夹暂未就绪，${delay}ms后重试...`)
      await this.sources.sleep(delay)
      outcome = await this.scanOnce(processor, path, options, status)
    }
    if (outcome.error !== null) {
      this.log(`扫描失败: ${outcome.error}`, 'error')
      return 0
    }
    const targets = outcome.targets
    if (targets.length === 0) {
      status('扫描完成: 0 个目标')
      return 0
    }
    this.log(`📊 扫描完成: ${outcome.scanned} 个文件, ${targets.length} 个目标`)
    status(`扫描完成: ${targets.length} 个目标，开始重命名...`)
    const names = new Map(targets.map((item) => [String(item.id), item.name]))
    let ok = 0
    let done = 0
    for await (const item of processor.executeTargets(path, options, targets)) {
      if (item.type === 'error') {
        this.log(`扫描失败: ${item.error}`, 'error')
        continue
      }
      if (item.type !== 'result') continue
      done++
      if (item.success) {
        ok++
        const oldName = item.result?.data?.originalName ?? names.get(item.fileId) ?? ''
        const newName = item.result?.data?.newName ?? oldName
        if (newName !== oldName) this.log(`重命名: ${oldName} → ${newName}`, 'success')
        else this.log(`跳过: ${oldName} (无需重命名)`)
      } else {
        this.log(`重命名失败: ${item.error || '未知错误'}`, 'error')
      }
      status(`重命名中... [${done}/${targets.length}]`)
    }
    this.log(`重命名: ${ok}/${targets.length}`, ok > 0 ? 'success' : 'info')
    return ok
  }

  /** The enabled clean keywords, logged; null (logged as a skip) when there are none. */
  protected keywordsOrSkip(): CleanKeyword[] | null {
    const keywords = this.sources.enabledKeywords()
    if (keywords.length === 0) {
      this.log('未配置清理关键词，请先在广告清理功能中配置关键词', 'warning')
      this.log('清理跳过', 'warning', { isTaskEnd: true })
      return null
    }
    this.log(`使用用户配置的 ${keywords.length} 个清理关键词`)
    return keywords
  }

  private async cleanFolders(paths: string[], run: FolderRun): Promise<number> {
    const { pause } = run
    let total = 0
    try {
      this.log('开始清理广告文件...', 'info', { isTaskStart: true })
      const keywords = this.keywordsOrSkip()
      if (!keywords) return 0
      const processor = await this.processorFor('cleaner', run, '清理')
      // Folders are no cleaning targets here.
      const options: ScanOptions = { recursive: this.recursive('adCleaner') }
      for (const path of paths) {
        await this.pause(pause)
        this.log(`清理路径: ${path}`)
        const outcome = await this.scanOnce(processor, path, options)
        if (outcome.error !== null) {
          this.log(`扫描失败: ${outcome.error}`, 'error')
          continue
        }
        if (outcome.targets.length === 0) {
          this.log(`路径 ${path} 中没有发现广告文件`)
          continue
        }
        const results = await collect(processor.executeTargets(path, options, outcome.targets))
        const deleted = results.filter((item) => item.type === 'result' && item.success).length
        if (deleted > 0) this.log(`清理完成: ${deleted} 个文件`, 'success')
        total += deleted
      }
      if (total > 0) this.log(`清理完成，共删除 ${total} 个广告文件`, 'success', { isTaskEnd: true })
      else this.log('没有发现广告文件', 'info', { isTaskEnd: true })
      return total
    } catch (error) {
      if (error instanceof Cancelled) this.logCancelled()
      else this.log(`清理失败: ${messageOf(error)}`, 'error')
      return total
    }
  }

  private async insertIntoFolders(paths: string[], run: FolderRun, mode: string): Promise<number> {
    const { disk, pause } = run
    let total = 0
    try {
      this.log('开始广告插入...', 'info', { isTaskStart: true })
      const sourceFiles = this.sources.insertFiles(disk)
      if (sourceFiles.length === 0) {
        this.log('未配置广告文件，跳过广告插入', 'warning')
        return 0
      }
      const targeted = mode === 'targeted'
      this.log(`使用${sourceFiles.length}个广告文件进行${targeted ? '指定' : '随机'}插入`)
      for (const path of paths) {
        await this.pause(pause)
        this.log(`广告插入路径: ${path}`)
        try {
          const inserted = await this.insertIntoFolder(path, run, mode, sourceFiles)
          if (inserted > 0) this.log(`插入完成: ${inserted} 个广告`, 'success')
          else this.log('路径中没有合适的位置插入广告')
          total += inserted
        } catch (error) {
          this.log(`广告插入失败: ${messageOf(error)}`, 'error')
        }
      }
      if (total > 0) this.log(`广告插入完成，共插入 ${total} 个广告`, 'success', { isTaskEnd: true })
      else this.log('没有插入任何广告', 'info', { isTaskEnd: true })
      return total
    } catch (error) {
      if (error instanceof Cancelled) this.logCancelled()
      else this.log(`广告插入失败: ${messageOf(error)}`, 'error')
      return total
    }
  }

  private async insertIntoFolder(path: string, run: FolderRun, mode: string, sourceFiles: InsertSource[]): Promise<number> {
    const targeted = mode === 'targeted'
    const processor = await this.processorFor(targeted ? 'targetedInsert' : 'randomInsert', run, '广告插入')
    const options: ScanOptions = {
      targetFolderId: path,
      targetFolderPath: path,
      sourceFiles,
      insertMode: mode,
      recursive: true,
      signal: new AbortController().signal,
    }
    if (targeted) {
      const keywords = this.featureSetting('adInsert', 'targetedKeywords')
      options.keywords = Array.isArray(keywords) ? keywords : []
      options.fullTraverseMode = this.featureSetting('adInsert', 'fullTraverseMode') === true
      options.batchInsertMode = true
    }
    const outcome = await this.scanOnce(processor, path, options)
    if (outcome.error !== null) {
      this.log(`扫描失败: ${outcome.error}`, 'error')
      return 0
    }
    let folders = outcome.targets
    if (!targeted) {
      // Only the folders the random plan picked have anything to insert.
      const plan = processor.generatePlan?.(options)
      if (plan instanceof Map) folders = folders.filter((folder) => (plan.get(String(folder.id)) ?? []).length > 0)
    }
    if (folders.length === 0) return 0
    const results = await collect(processor.executeTargets(path, options, folders))
    return results.filter((item) => item.type === 'result' && item.success).length
  }

}
