// The cross-drive transfer engine: walks a source folder, fetches each file
// to a local working folder (or hands a direct link to targets that stream),
// uploads it to every target under the same relative path, and removes what
// it made. It decides the order of work, how much runs at once and how much
// local disk it may fill; all drive work goes through adapters and sessions.
import { Mutex, SAFETY_BUFFER, formatCount, formatSize, workingFolderKey, type ProcessingUnit } from './crossDiskPlan'
import type {
  AdapterFactory,
  FolderStats,
  LocalDisk,
  MigrationItem,
  MigrationTotals,
  PreparedSource,
  RunContext,
  SourceAdapter,
} from './crossDiskTypes'
import { GroupRun, lastSegment, type Target } from './crossDiskGroupRun'
import { messageOf } from '../../bridge/errors'
import { WorkingFolders, type FolderNotes } from './workingFolders'
import { STOPPED_TEXT } from '../../tasks/types'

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
  /** Where open working folders are noted; the page's storage by default. */
  folderNotes?: FolderNotes
}

export type TransferMode = 'batch' | 'subfolder' | 'serial'

export class CrossDiskEngine {
  readonly limits: EngineLimits
  readonly disk: LocalDisk
  private readonly adapterFor: AdapterFactory
  private readonly now: () => number
  private readonly folders: WorkingFolders

  constructor(options: EngineOptions) {
    this.adapterFor = options.adapterFor
    this.disk = options.disk
    this.folders = new WorkingFolders(options.disk, options.folderNotes)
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
      if (!context.signal?.aborted) await context.checkPause?.()
      // A stop leaves the groups not begun stopped, not waiting.
      if (context.signal?.aborted) {
        this.stopRows(group, context)
        continue
      }
      const outcome = await this.runGroup(group, context)
      totals.success += outcome.success
      totals.failed += outcome.failed
    }
    return totals
  }

  /** The group's rows failed with `error`; stopped instead when the run's stop caused it. */
  private failRows(group: readonly MigrationItem[], context: RunContext, error: string): MigrationTotals {
    if (context.signal?.aborted) return this.stopRows(group, context)
    for (const item of group) context.updateTask(item.id, { status: 'error', error })
    return { success: 0, failed: group.length }
  }

  /** The group's rows stopped before any file reached a target. */
  private stopRows(group: readonly MigrationItem[], context: RunContext): MigrationTotals {
    for (const item of group) context.updateTask(item.id, { status: 'cancelled', error: STOPPED_TEXT, subStatus: '成功 0 个，失败 0 个' })
    return { success: 0, failed: 0 }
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
    return this.folders.open(base, `${workingFolderKey(sourceFolder, now)}_${now}`)
  }

  private async removeWorkingFolder(path: string): Promise<void> {
    try {
      await this.folders.close(path)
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
        run.failLive(`枚举失败: ${message}`)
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
        run.context.updateTask(target.id, { status: 'cancelled', error: STOPPED_TEXT, subStatus: this.countsText(target) })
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
