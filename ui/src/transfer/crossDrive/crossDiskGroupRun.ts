// One group's run inside the cross-drive engine: the targets of a group that
// share one source folder, the local working folder their files pass
// through, and the three ways of moving files (all at once, one subfolder
// unit at a time within a disk budget, or one file at a time). It fetches,
// delivers to every live target, names copies on a clash, counts failures
// and gives up a target after too many in a row; the engine around it only
// groups rows, picks the mode and writes the rows' outcome.
import { DiskBudget, Mutex, SAFETY_BUFFER, formatCount, formatSize, partitionFiles, runPool, type ProcessingUnit } from './crossDiskPlan'
import type { LocalDisk, RunContext, SourceAdapter, SourceFile, SourceLink, UploadSession } from './crossDiskTypes'
import type { EngineLimits } from './crossDiskEngine'
import { ListingCut, messageOf } from '../../bridge/errors'
import { withNameSuffix } from '../../drives/common/localPaths'

/** What a group's run takes from the engine that starts it. */
export interface GroupRunHost {
  readonly limits: EngineLimits
  readonly disk: LocalDisk
}

export interface Target {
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

export interface Fetched {
  file: SourceFile
  localPath?: string
  /** The folder holding only this file's local copy. */
  localDir?: string
  link?: SourceLink
}

export function lastSegment(path: string): string {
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
export class GroupRun {
  private sequence = 0

  constructor(
    private readonly engine: GroupRunHost,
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
        this.context.updateTask(target.id, { landed: target.delivered })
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
      this.context.updateTask(target.id, { landed: target.delivered })
    } catch (error) {
      if (this.aborted) return
      const message = messageOf(error, streamed ? '流式上传失败' : '上传失败')
      target.failedFiles++
      // A target folder listed only in part cannot say which names are there: nothing more goes up to it.
      if (error instanceof ListingCut) {
        this.failTarget(target, message)
        this.log(`目标[${target.targetDisk}] 无法确认已有文件，停止上传到该目标：${message}`, 'error')
        return
      }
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
