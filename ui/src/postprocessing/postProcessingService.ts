// Post-processing of newly saved content: renamed by the drive's rename
// rules, cleaned of advertising files, sprinkled with the user's insertion
// files, with the rules, keywords and files of the batch pages. Whole folders
// go through the business processors; lists of new files through the drive's
// own new-file steps. Every step reports through the caller's log callback
// and catches its own failures: nothing here throws to the caller.
import {
  drivePostProcessing,
  isNewFolder,
  newFileId,
  newFileName,
  newFileSize,
  type DirectNewFileSession,
  type NewFileContext,
  type NewFileEntry,
  type NewFileLogLevel,
  type PlannedNewFileSession,
} from '../drives/postProcessing'
import { findDriveModule } from '../drives/registry'
import type { DiskType } from '../config/driveIds'
import type { ConfigServiceLike } from '../config/types'
import { extensionOf, matchAdKeywords, type CleanKeyword } from '../tasks/processors/cleanKeywords'
import { anyNewFileRuleMatches, applyNewFileRules } from '../tasks/processors/newFileRenameRules'
import type { RenameRuleLike } from '../tasks/processors/renameRules'
import type { BusinessProcessor, ScanOptions, StreamItem, UnifiedItem } from '../tasks/processors/types'
import { isInsideBase, newFileFullPath, renamedFullPath } from './newFilePaths'
import { messageOf } from '../bridge/errors'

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
  /** The drive's chosen insertion files, each with `fid` or `fs_id`. */
  insertFiles(disk: DiskType): Record<string, unknown>[]
  /** The business processor of a type for an account slot of the drive, or null. */
  processor(type: string, disk: DiskType, slotId: number): Promise<BusinessProcessor | null>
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
interface FolderRun {
  disk: DiskType
  slotId: number
  pause: PausePoint
}

/** Thrown by a failed pause point inside a step; the step logs it and stops. */
class Cancelled extends Error {}


function quoted(name: string): string {
  return `"${name}"`
}

/** Every item of a stream. */
async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const all: StreamItem[] = []
  for await (const item of stream) all.push(item)
  return all
}

/** The caller's status display; one that fails changes nothing here. */
function quietStatus(onStatus: StatusFn | undefined): StatusFn {
  return (text) => {
    try {
      onStatus?.(text)
    } catch {
      // ignored
    }
  }
}

/** The drive's catalogue names; "网盘" for a value that names no drive. */
function namesOf(disk: DiskType) {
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
}

export class PostProcessingService {
  private cancelled = false

  constructor(
    private readonly addLog: PostProcessingAddLog,
    private readonly sources: PostProcessingSources,
  ) {}

  private log(message: string, level: PostLogLevel = 'info', context?: PostLogContext): void {
    try {
      this.addLog(message, level, context)
    } catch (error) {
      console.warn('[后处理] 日志回调失败:', error)
    }
  }

  /** Awaits the caller's pause point; a failure ends the current step (and the run). */
  private async pause(checkPausePoint: PausePoint): Promise<void> {
    try {
      await checkPausePoint()
    } catch {
      this.cancelled = true
      throw new Cancelled(CANCELLED)
    }
  }

  private logCancelled(): void {
    this.log(CANCELLED, 'error', { isTaskEnd: true })
  }

  /** The drive's enabled rules as post-processing applies them ("regex" left out where the drive says so). */
  rulesFor(disk: DiskType): PostRule[] {
    const dropRegex = drivePostProcessing(disk).ignoresRegexRules
    return this.sources
      .enabledRules(disk)
      .filter((rule) => rule && rule.enabled !== false && !(dropRegex && rule.type === 'regex'))
      .map((rule) => ({ type: String(rule.type), pattern: String(rule.pattern ?? ''), replacement: String(rule.replacement ?? ''), enabled: true }))
  }

  private logRules(rules: PostRule[], indent: string): void {
    rules.forEach((rule, index) =>
      this.log(`${indent}规则${index + 1}: ${rule.type} ${quoted(rule.pattern)} → ${quoted(rule.replacement)}`),
    )
  }

  private featureSetting(feature: string, key: string): unknown {
    const doc = this.sources.config().getConfig() as { featureSettings?: Record<string, Record<string, unknown> | undefined> }
    return doc?.featureSettings?.[feature]?.[key]
  }

  private recursive(feature: 'rename' | 'adCleaner'): boolean {
    return this.featureSetting(feature, 'recursive') !== false
  }

  // ---- whole folders --------------------------------------------------------

  async executePostProcessing(run: PostProcessingRun): Promise<FolderCounts> {
    const { paths, diskType, enableRename, enableCleanAds, enableAdInsertion, adInsertionMode, checkPausePoint, onStatus, slotId } = run
    const counts: FolderCounts = { renamedCount: 0, cleanedCount: 0, adInsertedCount: 0 }
    this.cancelled = false
    const status = quietStatus(onStatus)
    try {
      const disk = diskType as DiskType
      const { display, short } = namesOf(disk)
      const list = Array.isArray(paths) ? paths : []
      this.log(`🎯 开始后处理: ${display}, 实际路径: ${list.join(', ')}`)
      this.log('')
      this.log('开始执行后处理操作...', 'info', { showTime: true })
      // The run keeps the given slot, else the one active now, whatever becomes active while it works.
      const slot = typeof slotId === 'number' ? slotId : this.sources.config().getActiveSlotId(disk)
      if (!findDriveModule(disk) || !this.sources.config().getSlotCredentials(disk, slot)?.cookie) {
        this.log(`未找到${short}网盘Cookie信息，跳过后处理操作`, 'error')
        return counts
      }
      this.log('准备执行后处理操作')
      const pause = checkPausePoint ?? (() => {})
      const run: FolderRun = { disk, slotId: slot, pause }
      if (enableRename) {
        status('重命名中...')
        counts.renamedCount = await this.renameFolders(list, run, status)
      }
      if (enableCleanAds && !this.cancelled) {
        status('清理中...')
        counts.cleanedCount = await this.cleanFolders(list, run)
      }
      if (enableAdInsertion && !this.cancelled) {
        counts.adInsertedCount = await this.insertIntoFolders(list, run, adInsertionMode || 'random')
      }
      if (!this.cancelled) this.log('所有后处理操作完成', 'success', { showTime: true })
    } catch (error) {
      this.log(`后处理操作失败: ${messageOf(error)}`, 'error')
    }
    return counts
  }

  private async processorFor(type: string, run: FolderRun, what: string): Promise<BusinessProcessor> {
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
  private async scanOnce(processor: BusinessProcessor, path: string, options: ScanOptions, status?: StatusFn) {
    const targets: UnifiedItem[] = []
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
  private keywordsOrSkip(): CleanKeyword[] | null {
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

  private async insertIntoFolder(path: string, run: FolderRun, mode: string, sourceFiles: Record<string, unknown>[]): Promise<number> {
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

  // ---- new files ------------------------------------------------------------

  async executePostProcessingForNewFiles(
    files: NewFileEntry[],
    basePath: string,
    diskType: string,
    enableRename: boolean,
    enableCleanAds: boolean,
    checkPausePoint: PausePoint,
    onStatus?: StatusFn,
    slotId?: number,
  ): Promise<NewFileCounts> {
    const counts: NewFileCounts = { renamedCount: 0, cleanedCount: 0 }
    this.cancelled = false
    const status = quietStatus(onStatus)
    try {
      const disk = diskType as DiskType
      const { display, short } = namesOf(disk)
      const entries = Array.isArray(files) ? files.filter((entry) => entry && typeof entry === 'object') : []
      if (entries.length === 0) {
        this.log('没有新增文件，跳过后处理')
        return counts
      }
      const folders = entries.filter(isNewFolder).length
      const folderPart = folders > 0 ? `（含 ${folders} 个文件夹）` : ''
      this.log(`正在处理 ${entries.length - folders} 个新增文件${folderPart}（${display}）`)
      this.log('')

      const credential = this.credentialOf(disk, slotId)
      if (!credential) {
        this.log(`未找到${short}网盘凭据信息，跳过后处理操作`, 'error')
        return counts
      }
      const pause = checkPausePoint ?? (() => {})
      const context: NewFileContext = {
        credential: credential.cookie,
        slotId: credential.slotId,
        log: (message, level) => this.log(message, level ?? 'info'),
        sleep: (ms) => this.sources.sleep(ms),
      }
      const steps = drivePostProcessing(disk).newFiles
      if (steps?.kind === 'direct') {
        const session = steps.open(context)
        if (!session) {
          this.log(`${short}凭证无效，跳过后处理`, 'warning')
          return counts
        }
        await this.newFilesById(session, entries, disk, enableRename, enableCleanAds, pause, counts)
        return counts
      }

      const session: PlannedNewFileSession = steps ? steps.open(context) : UNSUPPORTED
      const list = session.prepare ? await session.prepare(entries) : entries
      const base = basePath || '/'
      let renamed: Map<NewFileEntry, string> | null = null
      if (enableRename) {
        status('重命名中...')
        const outcome = await this.renameNewFiles(session, list, base, disk, pause)
        counts.renamedCount = outcome.count
        renamed = outcome.newNames
      }
      if (enableCleanAds && !this.cancelled) {
        status('清理中...')
        counts.cleanedCount = await this.cleanNewFiles(session, list, base, renamed, pause)
      }
    } catch (error) {
      this.log(`新增文件后处理操作失败: ${messageOf(error)}`, 'error')
    }
    return counts
  }

  /** The cookie of the given slot, else of the active slot; null when neither has one. */
  private credentialOf(disk: DiskType, slotId?: number): { cookie: string; slotId: number } | null {
    if (!findDriveModule(disk)) return null
    const config = this.sources.config()
    if (typeof slotId === 'number') {
      const cookie = config.getSlotCredentials(disk, slotId)?.cookie
      if (cookie) return { cookie, slotId }
    }
    const active = config.getActiveSlotId(disk)
    const cookie = config.getSlotCredentials(disk, active)?.cookie
    return cookie ? { cookie, slotId: active } : null
  }

  private async renameNewFiles(
    session: PlannedNewFileSession,
    files: NewFileEntry[],
    base: string,
    disk: DiskType,
    pause: PausePoint,
  ): Promise<{ count: number; newNames: Map<NewFileEntry, string> }> {
    const newNames = new Map<NewFileEntry, string>()
    let count = 0
    try {
      this.log('开始批量重命名新增文件...', 'info', { isTaskStart: true })
      const rules = this.rulesFor(disk)
      this.log(`🔍 检查${namesOf(disk).display}重命名规则: 共${rules.length}个启用规则`)
      if (rules.length === 0) {
        this.log('未配置重命名规则，请先在重命名功能中配置规则', 'warning')
        this.log('重命名跳过', 'warning', { isTaskEnd: true })
        return { count, newNames }
      }
      this.log(`使用用户配置的 ${rules.length} 个重命名规则`)
      this.logRules(rules, '')
      for (const entry of files) {
        const name = newFileName(entry)
        if (isNewFolder(entry) || !name) continue
        const newName = applyNewFileRules(rules, name)
        if (newName !== name) newNames.set(entry, newName)
      }
      const planned = files.filter((entry) => {
        if (!newNames.has(entry) || !anyNewFileRuleMatches(rules, newFileName(entry))) return false
        return isInsideBase(newFileFullPath(entry, base), base)
      })
      if (planned.length === 0) {
        this.log('新增文件中没有需要重命名的文件')
        this.log('重命名跳过', 'info', { isTaskEnd: true })
        return { count, newNames }
      }
      this.log(`预先构建完成，找到 ${planned.length} 个需要重命名的新增文件`)
      for (const entry of planned) {
        await this.pause(pause)
        const oldName = newFileName(entry)
        const newName = newNames.get(entry)!
        try {
          const answer = await session.rename(entry, newName, newFileFullPath(entry, base))
          if (answer.success) {
            count++
            this.log(`重命名成功: ${quoted(oldName)} → ${quoted(newName)}`, 'success')
          } else {
            this.log(`重命名失败: ${quoted(oldName)}`, 'error')
          }
        } catch (error) {
          this.log(`重命名失败: ${quoted(oldName)} - ${messageOf(error)}`, 'error')
        }
      }
      if (count > 0) this.log(`重命名完成，共处理 ${count} 个新增文件`, 'success', { isTaskEnd: true })
      else this.log('没有文件需要重命名', 'info', { isTaskEnd: true })
      return { count, newNames }
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
      return { count, newNames }
    }
  }

  /**
   * Deletes the new files whose names a clean keyword calls advertising,
   * with each keyword's size and type conditions. Folders are no targets.
   * With `renamed`, names (and full paths) are the ones the rename step gave.
   */
  private async cleanNewFiles(
    session: PlannedNewFileSession,
    files: NewFileEntry[],
    base: string,
    renamed: Map<NewFileEntry, string> | null,
    pause: PausePoint,
  ): Promise<number> {
    let count = 0
    try {
      this.log(renamed ? '开始清理重命名后的广告文件...' : '开始清理新增文件中的广告文件...', 'info', { isTaskStart: true })
      const keywords = this.keywordsOrSkip()
      if (!keywords) return 0
      const planned: { entry: NewFileEntry; name: string; fullPath: string }[] = []
      for (const entry of files) {
        const original = newFileName(entry)
        if (isNewFolder(entry) || !original) continue
        const own = newFileFullPath(entry, base)
        if (!isInsideBase(own, base)) continue
        const name = renamed?.get(entry) ?? original
        if (!matchAdKeywords(keywords, name, newFileSize(entry), extensionOf(name)).isAd) continue
        const fullPath = name === original ? own : renamedFullPath(entry, base, original, name)
        planned.push({ entry, name, fullPath })
      }
      if (planned.length === 0) {
        this.log(renamed ? '重命名后的文件中没有发现广告文件' : '新增文件中没有发现广告文件')
        this.log('清理跳过', 'info', { isTaskEnd: true })
        return 0
      }
      this.log(`预先构建完成，找到 ${planned.length} 个需要清理的广告文件`)
      for (const { entry, name, fullPath } of planned) {
        await this.pause(pause)
        try {
          const answer = await session.remove(entry, fullPath)
          if (answer.success) {
            count++
            this.log(`删除成功: ${quoted(name)}`, 'success')
          } else {
            this.log(`删除失败: ${quoted(name)}`, 'error')
          }
        } catch (error) {
          this.log(`删除失败: ${quoted(name)} - ${messageOf(error)}`, 'error')
        }
      }
      if (count > 0) this.log(`清理完成，共删除 ${count} 个广告文件`, 'success', { isTaskEnd: true })
      else this.log('没有文件被删除', 'info', { isTaskEnd: true })
      return count
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
      return count
    }
  }

  /** Drives whose entries are changed by id: every rule applied to every entry, no plan. */
  private async newFilesById(
    session: DirectNewFileSession,
    files: NewFileEntry[],
    disk: DiskType,
    enableRename: boolean,
    enableCleanAds: boolean,
    pause: PausePoint,
    counts: NewFileCounts,
  ): Promise<void> {
    const current = new Map<NewFileEntry, string>(files.map((entry) => [entry, newFileName(entry)]))
    try {
      if (enableRename) {
        const rules = this.rulesFor(disk)
        if (rules.length === 0) {
          this.log('未配置重命名规则，跳过改名', 'warning')
        } else {
          this.log(`开始对 ${files.length} 个新增文件应用 ${rules.length} 条改名规则...`)
          for (const entry of files) {
            const id = newFileId(entry)
            const oldName = current.get(entry) ?? ''
            if (!id || !oldName) continue
            await this.pause(pause)
            const newName = applyNewFileRules(rules, oldName)
            if (newName === oldName) continue
            try {
              const answer = await session.rename(id, newName)
              if (!answer.success) throw new Error(answer.error ?? '')
              counts.renamedCount++
              current.set(entry, newName)
              this.log(`重命名: ${oldName} → ${newName}`, 'success')
            } catch {
              this.log(`重命名失败: ${oldName}`, 'warning')
            }
          }
        }
      }
      if (enableCleanAds) {
        const keywords = this.sources.enabledKeywords()
        this.log(`开始检测 ${files.length} 个新增文件中的广告...`)
        for (const entry of files) {
          const id = newFileId(entry)
          const name = current.get(entry) ?? ''
          // Folders are no cleaning targets.
          if (!id || !name || isNewFolder(entry)) continue
          if (!matchAdKeywords(keywords, name, newFileSize(entry), extensionOf(name)).isAd) continue
          await this.pause(pause)
          try {
            const answer = await session.trash(id)
            if (!answer.success) throw new Error(answer.error ?? '')
            counts.cleanedCount++
            this.log(`清理广告: ${name}`, 'success')
          } catch {
            this.log(`清理失败: ${name}`, 'warning')
          }
        }
      }
      this.log(`${namesOf(disk).short}后处理完成：改名 ${counts.renamedCount}，清理 ${counts.cleanedCount}`, 'success')
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
    }
  }
}

/** A drive without new-file steps: every rename and delete fails. */
const UNSUPPORTED: PlannedNewFileSession = {
  rename: async () => ({ success: false }),
  remove: async () => ({ success: false }),
}
