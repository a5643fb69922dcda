// The cross-drive transfer engine: walks a source folder, fetches each file
// to a local working folder (or hands a direct link to targets that stream),
// uploads it to every target under the same relative path, and removes what
// it made. It decides the order of work, how much runs at once and how much
// local disk it may fill; all drive work goes through adapters and sessions.
import {
  DiskBudget,
  Mutex,
  SAFETY_BUFFER,
  formatCount,
  formatSize,
  partitionFiles,
  runPool,
  workingFolderKey,
  type ProcessingUnit,
} from './crossDiskPlan'
import type {
  AdapterFactory,
  FolderStats,
  LocalDisk,
  MigrationItem,
  MigrationTotals,
  PreparedSource,
  RunContext,
  SourceAdapter,
  SourceFile,
  SourceLink,
  UploadSession,
} from './crossDiskTypes'
import { messageOf } from '../bridge/errors'
import { withNameSuffix } from '../drives/common/localPaths'

export const CANCELLED = '已取消'
export const WORKING_FOLDER_PARENT = 'lumdra-cross-convert'

export interface EngineLimits {
  /** Processing units at once in subfolder mode. */
  unitConcurrency: number
  /** Downloads at once inside a whole-subtree unit. */
  subtreeConcurrency: number
  /** Consecutive failed uploads after which a target is given up. */
  failureLimit: number
  /** More files than this get one extra log line. */
  largeSource: number
}

export const DEFAULT_LIMITS: EngineLimits = Object.freeze({ unitConcurrency: 8, subtreeConcurrency: 3, failureLimit: 10, largeSource: 100 })

export interface EngineOptions {
  adapterFor: AdapterFactory
  disk: LocalDisk
  limits?: Partial<EngineLimits>
  now?: () => number
}

export type TransferMode = 'batch' | 'subfolder' | 'serial'

interface Target {
  id: string
  targetDisk: string
  session: UploadSession | null
  failed: boolean
  error: string
  consecutiveFails: number
  delivered: number
  failedFiles: number
  lock: Mutex
}

interface Fetched {
  file: SourceFile
  localPath?: string
  /** The folder holding only this file's local copy. */
  localDir?: string
  link?: SourceLink
}

function lastSegment(path: string): string {
  return path.split('/').filter((part) => part !== '').pop() ?? ''
}

function folderOfRelPath(relPath: string): string {
  return relPath.split('/').filter((part) => part !== '').slice(0, -1).join('/')
}

/**
 * "a.txt" → "a（副本）.txt", then "a（副本2）.txt" …: the first not in `taken`,
 * its stem shortened where the copy's name would pass the name limit.
 */
export function copyName(name: string, taken: ReadonlySet<string>): string {
  for (let k = 1; ; k++) {
    const candidate = withNameSuffix(name, `（副本${k > 1 ? k : ''}）`)
    if (!taken.has(candidate)) return candidate
  }
}

/** One group's run: its source, targets, working folder and context. */
class GroupRun {
  private sequence = 0

  constructor(
    private readonly engine: CrossDiskEngine,
    readonly adapter: SourceAdapter,
    readonly targets: Target[],
    readonly workDir: string,
    readonly context: RunContext,
  ) {}

  get signal(): AbortSignal | null | undefined {
    return this.context.signal
  }
  get aborted(): boolean {
    return this.signal?.aborted === true
  }
  get allFailed(): boolean {
    return this.targets.every((target) => target.failed)
  }
  get live(): Target[] {
    return this.targets.filter((target) => !target.failed)
  }
  get limits(): EngineLimits {
    return this.engine.limits
  }
  get allStream(): boolean {
    return this.targets.every((target) => target.session?.supportsStreaming === true)
  }

  log(text: string, level: 'info' | 'success' | 'warning' | 'error' = 'info'): void {
    this.context.addLog(text, level)
  }

  liveStatus(subStatus: string): void {
    for (const target of this.live) this.context.updateTask(target.id, { subStatus })
  }

  async pausePoint(): Promise<void> {
    await this.context.checkPause?.()
  }

  /** Whether a loop over files goes on: not aborted and (after the pause point) some target left. */
  async mayGoOn(): Promise<boolean> {
    if (this.aborted) return false
    await this.pausePoint()
    return !this.aborted && !this.allFailed
  }

  failTarget(target: Target, error: string): void {
    target.failed = true
    target.error = error
  }

  failLive(error: string): void {
    for (const target of this.live) this.failTarget(target, error)
  }

  /** A file that could not be fetched misses every live target. */
  countFetchFailure(file: SourceFile, error: unknown): void {
    for (const target of this.live) target.failedFiles++
    this.log(`下载失败（已跳过该文件）：${file.relPath} - ${messageOf(error, '未知错误')}`, 'warning')
  }

  counter(i: number, n: number): string {
    return n > 1 ? `[${i + 1}/${n}]` : ''
  }

  // ---- fetch and deliver ----

  async fetch(file: SourceFile, forceFull = false): Promise<Fetched> {
    if (!forceFull && this.allStream) {
      try {
        const link = await this.adapter.getFileDirectLink(file, this.signal)
        if (link?.url && link.size > 0) return { file, link }
      } catch (error) {
        this.log(`源直链获取失败，回退完整下载：${file.relPath} - ${messageOf(error)}`, 'warning')
      }
    }
    let free: number | null = null
    try {
      free = await this.engine.disk.freeSpace(this.workDir)
    } catch (error) {
      console.warn('[crossDisk] 查询磁盘空间失败:', messageOf(error))
    }
    if (free !== null && free < file.size + SAFETY_BUFFER) {
      throw new Error(`磁盘空间不足：可用 ${formatSize(free)}，本文件需 ${formatSize(file.size)}（外加安全缓冲）。请清理磁盘后重试。`)
    }
    // Each local copy gets a folder of its own, so equal names never meet.
    const localDir = `${this.workDir}/${++this.sequence}`
    await this.engine.disk.makeDir(localDir)
    try {
      const localPath = await this.adapter.downloadOne({
        file,
        localDir,
        signal: this.signal,
        onPhase: (text) => this.liveStatus(text),
      })
      return { file, localPath, localDir }
    } catch (error) {
      await this.discard({ file, localDir })
      throw error
    }
  }

  async discard(fetched: Fetched): Promise<void> {
    if (!fetched.localDir) return
    try {
      await this.engine.disk.remove(fetched.localDir, true)
    } catch (error) {
      console.warn('[crossDisk] 删除本地临时文件失败:', messageOf(error))
    }
  }

  async discardAll(list: readonly Fetched[]): Promise<void> {
    for (const fetched of list) await this.discard(fetched)
  }

  async deliver(fetched: Fetched, useLocks = false): Promise<void> {
    for (const target of this.targets) {
      if (this.aborted) return
      if (target.failed) continue
      const work = () => this.deliverTo(target, fetched)
      await (useLocks ? target.lock.run(work) : work())
    }
  }

  /**
   * The relative path the file goes up under on this target: its own, or,
   * when the folder holds the name, a copy's name ("copy") or null ("skip").
   */
  private async targetPath(target: Target, relPath: string): Promise<{ path: string | null; taken?: Set<string> }> {
    const session = target.session!
    if (!session.namesIn) return { path: relPath }
    const folder = folderOfRelPath(relPath)
    const name = lastSegment(relPath)
    const taken = await session.namesIn(folder, this.signal)
    if (!taken.has(name)) return { path: relPath, taken }
    if ((this.context.conflict ?? 'skip') === 'skip') return { path: null, taken }
    const copy = copyName(name, taken)
    return { path: folder ? `${folder}/${copy}` : copy, taken }
  }

  private async deliverTo(target: Target, fetched: Fetched): Promise<void> {
    if (target.failed || this.aborted) return
    const session = target.session!
    const phase = (subStatus: string) => this.context.updateTask(target.id, { subStatus })
    const streamed = Boolean(fetched.link)
    try {
      const own = fetched.file.relPath
      const { path: relPath, taken } = await this.targetPath(target, own)
      if (relPath === null) {
        this.log(`目标[${target.targetDisk}] 已有同名文件，跳过：${own}`, 'info')
        target.consecutiveFails = 0
        target.delivered++
        return
      }
      if (relPath !== own) this.log(`目标[${target.targetDisk}] 已有同名文件，另存为副本：${relPath}`, 'warning')
      if (fetched.link) {
        if (!session.supportsStreaming || !session.uploadOneStreamed) throw new Error('目标不支持流式上传')
        await session.uploadOneStreamed(fetched.link, relPath, this.workDir, this.signal, phase)
      } else {
        let instant = false
        if (session.preCheckInstantUpload) {
          phase(`正在上传：${relPath}`)
          try {
            instant = (await session.preCheckInstantUpload(fetched.localPath!, relPath, fetched.file.size, this.signal)).hit
          } catch (error) {
            console.warn('[crossDisk] 极速上传检查失败:', messageOf(error))
          }
        }
        // An upload service that asks the drive first may also find the content there.
        if (!instant) instant = (await session.uploadOne(fetched.localPath!, relPath, fetched.file.size, this.signal, phase))?.instant === true
        if (instant) {
          phase(`已极速上传：${relPath}`)
          this.log(`目标[${target.targetDisk}] 已极速上传：${relPath}`, 'success')
        }
      }
      taken?.add(lastSegment(relPath))
      target.consecutiveFails = 0
      target.delivered++
    } catch (error) {
      if (this.aborted) return
      const message = messageOf(error, streamed ? '流式上传失败' : '上传失败')
      target.failedFiles++
      target.consecutiveFails++
      this.log(`目标[${target.targetDisk}] ${streamed ? '流式上传失败' : '上传失败'}：${message}`, 'error')
      if (target.consecutiveFails >= this.limits.failureLimit) {
        this.failTarget(
          target,
          `连续 ${target.consecutiveFails} 次${streamed ? '流式上传' : '上传'}失败，目标不可用：${message}`,
        )
        this.log(`目标[${target.targetDisk}] 连续失败过多，停止上传到该目标`, 'error')
      }
    }
  }

  // ---- modes ----

  async batch(files: readonly SourceFile[]): Promise<void> {
    const fetched: Fetched[] = []
    try {
      for (const [i, file] of files.entries()) {
        if (!(await this.mayGoOn())) break
        this.liveStatus(`下载中 ${this.counter(i, files.length)}：${file.relPath}`)
        try {
          fetched.push(await this.fetch(file))
        } catch (error) {
          if (this.aborted) break
          this.countFetchFailure(file, error)
        }
      }
      if (this.aborted) return
      this.log(`下载完成，共 ${formatCount(fetched.length)} 个文件，开始上传`, 'success')
      for (const item of fetched) {
        if (!(await this.mayGoOn())) break
        await this.deliver(item)
      }
    } finally {
      await this.discardAll(fetched)
    }
  }

  async serial(files: readonly SourceFile[]): Promise<void> {
    for (const [i, file] of files.entries()) {
      if (!(await this.mayGoOn())) break
      this.liveStatus(`下载中 ${this.counter(i, files.length)}：${file.relPath}`)
      await this.fetchAndDeliver(file)
    }
  }

  /** Fetches one file, delivers it and removes its local copy; a failed fetch is counted and skipped. */
  async fetchAndDeliver(file: SourceFile): Promise<boolean> {
    let fetched: Fetched
    try {
      fetched = await this.fetch(file)
    } catch (error) {
      if (!this.aborted) this.countFetchFailure(file, error)
      return false
    }
    try {
      await this.deliver(fetched)
    } finally {
      await this.discard(fetched)
    }
    return true
  }

  async subfolder(files: readonly SourceFile[]): Promise<void> {
    let free = 0
    try {
      free = await this.engine.disk.freeSpace(this.workDir)
    } catch {
      this.log('查询磁盘空间失败，回退逐文件处理', 'warning')
    }
    this.log(`磁盘可用 ${formatSize(free)}，递归分区…`)
    const units = partitionFiles(files, free)
    const whole = units.filter((unit) => unit.batch).length
    this.log(
      `递归分区：${formatCount(whole)} 个整块、${formatCount(units.length - whole)} 个逐文件/打包（共 ${formatCount(units.length)} 个处理单元），按磁盘预算打包调度`,
    )
    const budget = new DiskBudget(() => this.engine.disk.freeSpace(this.workDir), this.signal)
    const allStream = this.allStream
    const ordered = [...units].sort((a, b) => b.sumSize - a.sumSize)
    await runPool(ordered, this.limits.unitConcurrency, (unit) => this.runUnit(unit, budget, allStream))
  }

  private async runUnit(unit: ProcessingUnit, budget: DiskBudget, allStream: boolean): Promise<void> {
    if (!(await this.mayGoOn())) return
    const reserve = unit.batch || !allStream
    if (reserve) {
      this.log(`等待磁盘空间: ${unit.label} (${formatSize(unit.sumSize)})`)
      try {
        await budget.reserve(unit.sumSize)
      } catch (error) {
        if (this.aborted) return
        // Never grantable: the unit's files fail with the reason instead of waiting for ever.
        this.log(`${unit.label}：${messageOf(error)}`, 'error')
        for (const target of this.live) target.failedFiles += unit.files.length
        return
      }
    }
    const fetched: Fetched[] = []
    try {
      const n = formatCount(unit.files.length)
      this.log(unit.batch ? `开始 整块处理: ${unit.label} (${n} 个文件)` : `开始 分块处理: ${unit.label} (${n} 个文件)`)
      if (unit.batch) {
        const slots: (Fetched | undefined)[] = []
        await runPool([...unit.files.entries()], this.limits.subtreeConcurrency, async ([index, file]) => {
          if (this.aborted) return
          try {
            slots[index] = await this.fetch(file, true)
          } catch (error) {
            if (!this.aborted) this.countFetchFailure(file, error)
          }
        })
        fetched.push(...slots.filter((entry): entry is Fetched => entry !== undefined))
      } else {
        for (const file of unit.files) {
          if (this.aborted || this.allFailed) break
          try {
            fetched.push(await this.fetch(file))
          } catch (error) {
            if (this.aborted) break
            this.countFetchFailure(file, error)
          }
        }
      }
      if (this.aborted) return
      this.log(`${unit.label} 下载完成，${formatCount(fetched.length)} 个文件，开始上传`, 'success')
      for (const item of fetched) {
        if (this.aborted) break
        await this.deliver(item, true)
      }
      await this.discardAll(fetched.splice(0))
      this.log(`完成: ${unit.label}`, 'success')
    } finally {
      await this.discardAll(fetched)
      if (reserve) budget.release(unit.sumSize)
    }
  }
}

export class CrossDiskEngine {
  readonly limits: EngineLimits
  readonly disk: LocalDisk
  private readonly adapterFor: AdapterFactory
  private readonly now: () => number

  constructor(options: EngineOptions) {
    this.adapterFor = options.adapterFor
    this.disk = options.disk
    this.limits = { ...DEFAULT_LIMITS, ...options.limits }
    this.now = options.now ?? Date.now
  }

  /**
   * Copies each item's source folder to its target. Items with the same
   * source drive and folder form one group: one walk and one download of
   * each file for all their targets.
   */
  async runDiskMigration(items: readonly MigrationItem[], context: RunContext): Promise<MigrationTotals> {
    const totals: MigrationTotals = { success: 0, failed: 0 }
    const groups = new Map<string, MigrationItem[]>()
    for (const item of items) {
      const key = JSON.stringify([item.sourceDisk, item.sourceFolder])
      const group = groups.get(key)
      if (group) group.push(item)
      else groups.set(key, [item])
    }
    for (const group of groups.values()) {
      if (context.signal?.aborted) break
      await context.checkPause?.()
      if (context.signal?.aborted) break
      const outcome = await this.runGroup(group, context)
      totals.success += outcome.success
      totals.failed += outcome.failed
    }
    return totals
  }

  private failRows(group: readonly MigrationItem[], context: RunContext, error: string): MigrationTotals {
    for (const item of group) context.updateTask(item.id, { status: 'error', error })
    return { success: 0, failed: group.length }
  }

  private async runGroup(group: MigrationItem[], context: RunContext): Promise<MigrationTotals> {
    const first = group[0]
    const folder = first.sourceFolder
    for (const item of group) context.updateTask(item.id, { status: 'processing', subStatus: '准备下载' })

    let adapter: SourceAdapter
    try {
      adapter = this.adapterFor(first.sourceDisk)
    } catch (error) {
      return this.failRows(group, context, messageOf(error))
    }

    let workDir: string
    try {
      workDir = await this.openWorkingFolder(first.downloadDir, folder)
    } catch (error) {
      return this.failRows(group, context, `创建本地临时目录失败: ${messageOf(error)}`)
    }
    if (first.downloadDir) context.addLog(`下载目录：${workDir}`, 'info')

    try {
      context.addLog(`[runDiskMigration] 获取文件夹统计: ${folder}`, 'info')
      let stats: FolderStats | null = null
      try {
        stats = (await adapter.getFolderStats?.(folder)) ?? null
        if (stats) context.addLog(`[runDiskMigration] 文件夹统计: ${formatCount(stats.fileCount)} 个文件, ${formatSize(stats.totalSize)}`, 'info')
        else context.addLog('[runDiskMigration] 无法获取文件夹统计，使用兜底串行模式', 'warning')
      } catch (error) {
        context.addLog(`[runDiskMigration] 获取文件夹统计失败: ${messageOf(error)}`, 'warning')
      }

      let mode: TransferMode = 'serial'
      let free = 0
      if (stats && stats.totalSize > 0) {
        try {
          free = await this.disk.freeSpace(workDir)
          context.addLog(`[runDiskMigration] 磁盘可用空间: ${formatSize(free)}`, 'info')
        } catch (error) {
          context.addLog(`[runDiskMigration] 查询磁盘空间失败: ${messageOf(error)}`, 'warning')
        }
        if (free > 0) mode = stats.totalSize + SAFETY_BUFFER <= free ? 'batch' : 'subfolder'
      }
      context.addLog(`[runDiskMigration] 决策处理模式: ${mode}`, 'info')

      const title = lastSegment(folder) || '百度资源'
      if (mode === 'serial' && stats && stats.fileCount > 0) {
        return await this.streamingSerial(group, adapter, workDir, context, folder, title, stats)
      }

      context.addLog(`开始枚举源文件夹：${folder}`, 'info')
      let prepared: PreparedSource
      try {
        prepared = await adapter.prepareSourceFromFolder({
          folderPath: folder,
          signal: context.signal,
          onProgress: this.walkProgress(group, context, stats),
        })
      } catch (error) {
        const message = messageOf(error)
        context.addLog(`源资源准备失败：${message}`, 'error')
        return this.failRows(group, context, `枚举失败: ${message}`)
      }
      if (!prepared.stats && stats) prepared = { ...prepared, stats }
      return await this.transfer(prepared, group, adapter, workDir, context)
    } finally {
      await this.removeWorkingFolder(workDir)
    }
  }

  private walkProgress(group: readonly MigrationItem[], context: RunContext, stats: FolderStats | null) {
    return (found: number, total?: number) => {
      const all = total ?? (stats?.fileCount || undefined)
      const subStatus = all ? `枚举中：${formatCount(found)} / ${formatCount(all)} 个文件` : `枚举中：${formatCount(found)} 个文件`
      for (const item of group) context.updateTask(item.id, { subStatus })
    }
  }

  // A fresh folder inside the chosen one (or the cache folder); only it is removed afterwards.
  private async openWorkingFolder(downloadDir: string | undefined, sourceFolder: string): Promise<string> {
    const chosen = downloadDir?.trim()
    const base = (chosen || `${await this.disk.cacheDir()}/${WORKING_FOLDER_PARENT}`).replace(/[/\\]+$/, '')
    const now = this.now()
    const name = `${workingFolderKey(sourceFolder, now)}_${now}`
    let path = `${base}/${name}`
    for (let k = 2; await this.disk.exists(path); k++) path = `${base}/${name}_${k}`
    await this.disk.makeDir(path)
    return path
  }

  private async removeWorkingFolder(path: string): Promise<void> {
    try {
      await this.disk.remove(path, true)
    } catch (error) {
      console.warn('[crossDisk] 清理本地临时目录失败:', messageOf(error))
    }
  }

  private async openTargets(group: readonly MigrationItem[], title: string, context: RunContext): Promise<Target[]> {
    const targets: Target[] = []
    for (const item of group) {
      const target: Target = {
        id: item.id,
        targetDisk: item.targetDisk,
        session: null,
        failed: false,
        error: '',
        consecutiveFails: 0,
        delivered: 0,
        failedFiles: 0,
        lock: new Mutex(),
      }
      try {
        // The target drive's adapter opens the session that uploads to it.
        target.session = await this.adapterFor(item.targetDisk).createUploadSession(item.targetFolder, title)
        context.updateTask(item.id, { subStatus: '准备上传' })
      } catch (error) {
        target.failed = true
        target.error = messageOf(error, '打开上传会话失败')
        context.addLog(`目标[${item.targetDisk}] 无法上传：${target.error}`, 'error')
      }
      targets.push(target)
    }
    return targets
  }

  private async chooseMode(prepared: PreparedSource, adapter: SourceAdapter, workDir: string, run: GroupRun): Promise<TransferMode> {
    let stats = prepared.stats ?? null
    if (!stats && prepared.sourceFolderId && adapter.getFolderStats) {
      try {
        stats = await adapter.getFolderStats(prepared.sourceFolderId)
      } catch {
        stats = null
      }
    }
    if (!stats || stats.totalSize <= 0) return 'serial'
    let free = 0
    try {
      free = await this.disk.freeSpace(workDir)
    } catch {
      return 'serial'
    }
    if (free <= 0) return 'serial'
    const facts = `文件夹统计：${formatCount(stats.fileCount)} 个文件，${formatSize(stats.totalSize)}，磁盘可用 ${formatSize(free)}`
    if (stats.totalSize + SAFETY_BUFFER <= free) {
      run.log(`${facts} → 批量模式`)
      return 'batch'
    }
    run.log(`${facts} → 子文件夹分组模式`)
    return 'subfolder'
  }

  /** Transfers a prepared source to the group's targets and finishes their rows. */
  async transfer(
    prepared: PreparedSource,
    group: readonly MigrationItem[],
    adapter: SourceAdapter,
    workDir: string,
    context: RunContext,
  ): Promise<MigrationTotals> {
    const files = prepared.files
    if (files.length > this.limits.largeSource) {
      context.addLog(`共 ${formatCount(files.length)} 个文件，大文件夹转换中，请耐心等待…`, 'info')
    }
    const targets = await this.openTargets(group, prepared.title, context)
    const run = new GroupRun(this, adapter, targets, workDir, context)
    try {
      const mode = await this.chooseMode(prepared, adapter, workDir, run)
      if (mode === 'batch') {
        run.log('文件夹可容纳于磁盘，采用批量模式（先全部下载，再全部上传）')
        await run.batch(files)
      } else if (mode === 'subfolder') {
        run.log('文件夹过大，按子文件夹分组处理')
        await run.subfolder(files)
      } else {
        await run.serial(files)
      }
    } catch (error) {
      const message = messageOf(error)
      run.log(`源资源下载失败：${message}`, 'error')
      run.failLive(message)
    }
    return this.finishRows(run, files.length)
  }

  private async streamingSerial(
    group: readonly MigrationItem[],
    adapter: SourceAdapter,
    workDir: string,
    context: RunContext,
    folder: string,
    title: string,
    stats: FolderStats,
  ): Promise<MigrationTotals> {
    context.addLog(
      `文件夹统计：${formatCount(stats.fileCount)} 个文件，${formatSize(stats.totalSize)}，磁盘可用不足 → 流式串行模式（边枚举边处理）`,
      'info',
    )
    const targets = await this.openTargets(group, title, context)
    const run = new GroupRun(this, adapter, targets, workDir, context)
    context.addLog(`开始枚举源文件夹：${folder}`, 'info')
    let walked = 0
    try {
      await adapter.prepareSourceFromFolder({
        folderPath: folder,
        signal: context.signal,
        onProgress: this.walkProgress(group, context, stats),
        onFile: async (file) => {
          walked++
          if (!(await run.mayGoOn())) return
          const label = `[${formatCount(walked)}/${formatCount(stats.fileCount)}]`
          try {
            context.addLog(`[runDiskMigration] 流式处理 ${label}: ${file.relPath} (${formatSize(file.size)})`, 'info')
            run.liveStatus(`下载中 ${label}：${file.relPath}`)
            if (await run.fetchAndDeliver(file)) context.addLog(`[runDiskMigration] 完成 ${label}: ${file.relPath}`, 'success')
          } catch (error) {
            const message = messageOf(error)
            context.addLog(`[runDiskMigration] 失败 ${label}: ${file.relPath} - ${message}`, 'error')
            run.failLive(message)
          }
        },
      })
    } catch (error) {
      if (!run.aborted) {
        const message = messageOf(error)
        context.addLog(`源资源处理失败：${message}`, 'error')
        run.failLive(message)
      }
    }
    return this.finishRows(run, walked)
  }

  /**
   * Rows per target, in item order. A target given up counts every file
   * that did not reach it; a live target with failed files ends "warning"
   * with its counts. An abort leaves untried files uncounted.
   */
  private finishRows(run: GroupRun, fileCount: number): MigrationTotals {
    const totals: MigrationTotals = { success: 0, failed: 0 }
    const aborted = run.aborted
    for (const target of run.targets) {
      if (target.failed) {
        if (!aborted) target.failedFiles += Math.max(0, fileCount - target.delivered - target.failedFiles)
        target.failedFiles = Math.max(1, target.failedFiles)
        run.context.updateTask(target.id, { status: 'error', error: target.error, subStatus: this.countsText(target) })
      } else if (aborted) {
        run.context.updateTask(target.id, { status: 'error', error: CANCELLED, subStatus: this.countsText(target) })
      } else if (target.failedFiles > 0) {
        run.context.updateTask(target.id, {
          // Nothing arrived: the row failed; some arrived: partly done.
          status: target.delivered > 0 ? 'warning' : 'error',
          error: `${formatCount(target.failedFiles)} 个文件失败`,
          subStatus: `部分完成：${this.countsText(target)}`,
        })
      } else {
        run.context.updateTask(target.id, { status: 'success', subStatus: this.countsText(target) })
      }
      totals.success += target.delivered
      totals.failed += target.failedFiles
    }
    return totals
  }

  private countsText(target: Target): string {
    return `成功 ${formatCount(target.delivered)} 个，失败 ${formatCount(target.failedFiles)} 个`
  }
}

export type { ProcessingUnit }
