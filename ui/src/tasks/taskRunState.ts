// The run-state machine of one batch feature: scanning, executing, paused,
// with an abort controller whose signal the running work watches.
import { computed, reactive, ref } from 'vue'
import type { RunControlsView } from '../kit/runControlsView'
import { sleepUnlessAborted } from './frame'

export interface TaskRunStateOptions {
  initialTaskCount?: number
  supportsPause?: boolean
  supportsScanning?: boolean
  autoResetAfterComplete?: boolean
  onStateChange?: (state: TaskRunSnapshot) => void
}

export interface TaskRunSnapshot {
  isRunning: boolean
  isPaused: boolean
  isScanning: boolean
  isExecuting: boolean
  hasScanned: boolean
  taskCount: number
  completedCount: number
  failedCount: number
}

const PAUSE_POLL_MS = 100

interface RunValues {
  isScanning: boolean
  isExecuting: boolean
  isPaused: boolean
  hasScanned: boolean
  taskCount: number
  completedCount: number
  failedCount: number
}

export class TaskRunState implements RunControlsView {
  readonly supportsPause: boolean
  readonly supportsScanning: boolean
  readonly autoResetAfterComplete: boolean
  private readonly initialTaskCount: number
  private readonly onStateChange?: (state: TaskRunSnapshot) => void
  private readonly values: RunValues = reactive({
    isScanning: false,
    isExecuting: false,
    isPaused: false,
    hasScanned: false,
    taskCount: 0,
    completedCount: 0,
    failedCount: 0,
  })
  private controller: AbortController | null = null
  // How the last run ended: stopped, or finished on its own; null before one ended.
  private readonly ended = ref<'stopped' | 'finished' | null>(null)
  // Waiters at a pause point, released at once by a resume or a stop.
  private readonly waiters = new Set<() => void>()
  private readonly running = computed(() => this.values.isScanning || this.values.isExecuting)

  constructor(options: TaskRunStateOptions = {}) {
    this.initialTaskCount = options.initialTaskCount ?? 0
    this.supportsPause = options.supportsPause ?? true
    this.supportsScanning = options.supportsScanning ?? true
    this.autoResetAfterComplete = options.autoResetAfterComplete ?? true
    this.onStateChange = options.onStateChange
    this.values.taskCount = this.initialTaskCount
  }

  get isScanning(): boolean {
    return this.values.isScanning
  }
  get isExecuting(): boolean {
    return this.values.isExecuting
  }
  get isPaused(): boolean {
    return this.values.isPaused
  }
  get hasScanned(): boolean {
    return this.values.hasScanned
  }
  get taskCount(): number {
    return this.values.taskCount
  }
  get completedCount(): number {
    return this.values.completedCount
  }
  get failedCount(): number {
    return this.values.failedCount
  }
  get isRunning(): boolean {
    return this.running.value
  }
  /** Whether the last run ended on its own, not by a stop (false while one runs, and before any ended). */
  get lastRunFinished(): boolean {
    return !this.isRunning && this.ended.value === 'finished'
  }

  /** The last run ended by a stop; false again once a run starts. */
  get wasStopped(): boolean {
    return this.ended.value === 'stopped'
  }
  get canPause(): boolean {
    return this.supportsPause && this.values.isExecuting && !this.values.isPaused
  }
  get canResume(): boolean {
    return this.supportsPause && this.values.isExecuting && this.values.isPaused
  }
  get canStop(): boolean {
    return this.isRunning
  }
  get progress(): number {
    const { taskCount, completedCount } = this.values
    return taskCount === 0 ? 0 : Math.round((completedCount / taskCount) * 100)
  }
  get successRate(): number {
    const { completedCount, failedCount } = this.values
    const finished = completedCount + failedCount
    return finished === 0 ? 100 : Math.round((completedCount / finished) * 100)
  }
  get state(): TaskRunSnapshot {
    return { isRunning: this.isRunning, ...this.values }
  }

  startScanning(): void {
    this.ended.value = null
    if (!this.supportsScanning) {
      console.log('当前任务不支持扫描阶段')
      return
    }
    this.set({
      isScanning: true,
      isExecuting: false,
      isPaused: false,
      hasScanned: false,
      completedCount: 0,
      failedCount: 0,
    })
    this.ended.value = null
    this.controller = new AbortController()
    this.changed()
  }

  finishScanning(count = 0): void {
    if (!this.supportsScanning) return
    this.set({ isScanning: false, hasScanned: true })
    if (count > 0) this.values.taskCount = count
    this.changed()
  }

  startExecuting(): void {
    this.ended.value = null
    this.set({ isExecuting: true, isScanning: false, isPaused: false })
    if (!this.controller) this.controller = new AbortController()
    this.changed()
  }

  pauseExecution(): boolean {
    if (!this.supportsPause || !this.values.isExecuting) return false
    this.values.isPaused = true
    this.changed()
    return true
  }

  resumeExecution(): boolean {
    if (!this.supportsPause || !this.values.isPaused) return false
    this.values.isPaused = false
    this.changed()
    return true
  }

  pauseTask(): boolean {
    return this.pauseExecution()
  }

  resumeTask(): boolean {
    return this.resumeExecution()
  }

  /** Aborts the running work; false (and no change) when nothing runs. */
  stopTask(): boolean {
    if (!this.isRunning) return false
    const controller = this.controller
    this.controller = null
    controller?.abort()
    this.ended.value = 'stopped'
    this.set({ isScanning: false, isExecuting: false, isPaused: false })
    if (this.autoResetAfterComplete) this.set({ hasScanned: false, taskCount: 0, completedCount: 0, failedCount: 0 })
    this.changed()
    return true
  }

  /** Ends the run without aborting its signal. */
  finishTask(): void {
    // After a stop the run is already over: it stays stopped.
    if (this.isRunning) this.ended.value = 'finished'
    this.controller = null
    this.set({ isScanning: false, isExecuting: false, isPaused: false })
    if (this.autoResetAfterComplete) this.set({ hasScanned: false, taskCount: 0, completedCount: 0, failedCount: 0 })
    this.changed()
  }

  resetState(): void {
    this.stopTask()
    this.set({ hasScanned: false, taskCount: this.initialTaskCount, completedCount: 0, failedCount: 0 })
    this.changed()
  }

  updateTaskCount(count: number): void {
    this.values.taskCount = count
    this.changed()
  }

  incrementCompleted(): void {
    this.values.completedCount += 1
    this.changed()
  }

  incrementFailed(): void {
    this.values.failedCount += 1
    this.changed()
  }

  updateCounts(completed: number, failed: number): void {
    this.set({ completedCount: completed, failedCount: failed })
    this.changed()
  }

  shouldPause(): boolean {
    return this.values.isPaused
  }

  /** Whether the current controller's signal is aborted; false without a controller. */
  isAborted(): boolean {
    return this.controller?.signal.aborted ?? false
  }

  getAbortSignal(): AbortSignal | null {
    return this.controller?.signal ?? null
  }

  /** Resolves once not paused or aborted, checking every 100 ms. */
  async waitForResume(): Promise<void> {
    while (this.values.isPaused && !this.isAborted()) await this.pauseSlice()
  }

  /** While paused during execution, waits until a resume or a stop. */
  async checkPausePoint(): Promise<void> {
    if (!this.values.isExecuting || !this.values.isPaused) return
    while (this.values.isPaused && this.isRunning) await this.pauseSlice()
  }

  /** Waits `ms` in slices of at most 100 ms, honouring the pause point; a stop ends it. */
  interruptibleDelay(ms: number): Promise<void> {
    return this.delayUnless(ms, this.getAbortSignal())
  }

  private async delayUnless(ms: number, signal: AbortSignal | null): Promise<void> {
    let left = ms
    while (left > 0 && !signal?.aborted) {
      await this.checkPausePoint()
      if (signal?.aborted) return
      const slice = Math.min(PAUSE_POLL_MS, left)
      await sleepUnlessAborted(slice, signal)
      left -= slice
    }
  }

  withAbortSignal<T>(fn: (signal: AbortSignal) => T): T {
    const signal = this.getAbortSignal()
    if (!signal) throw new Error('No abort signal available')
    return fn(signal)
  }

  /**
   * Runs `fn` over the items one after another with the pause point before
   * each and `delayMs` between them; a stop ends the loop before the next item.
   */
  async createStandardLoop<T, R>(
    items: readonly T[],
    fn: (item: T, index: number) => R | Promise<R>,
    options: { delayMs?: number; onProgress?: (done: number, total: number) => void } = {},
  ): Promise<R[]> {
    const { delayMs = 0, onProgress } = options
    const signal = this.getAbortSignal()
    const results: R[] = []
    for (let index = 0; index < items.length; index++) {
      await this.checkPausePoint()
      if (signal?.aborted) break
      results.push(await fn(items[index], index))
      onProgress?.(index + 1, items.length)
      if (delayMs > 0 && index < items.length - 1) await this.delayUnless(delayMs, signal)
    }
    return results
  }

  private pauseSlice(): Promise<void> {
    return new Promise((resolve) => {
      const release = () => {
        clearTimeout(timer)
        this.waiters.delete(release)
        resolve()
      }
      const timer = setTimeout(release, PAUSE_POLL_MS)
      this.waiters.add(release)
    })
  }

  private set(values: Partial<RunValues>): void {
    Object.assign(this.values, values)
  }

  private changed(): void {
    for (const release of [...this.waiters]) release()
    this.onStateChange?.(this.state)
  }
}
