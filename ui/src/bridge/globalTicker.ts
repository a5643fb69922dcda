// One shared one-second beat for the page's periodic work. Entries run in
// the order of their first registration; a task is due when at least its
// interval has passed since its last run, so periods round up to whole
// seconds. Registrations made inside a component's setup (or any effect
// scope) are released when that scope is disposed; named intervals are
// page-wide and end only by name.
import { getCurrentScope, onScopeDispose } from 'vue'
import { WINDOW_INTERVAL, type Interval } from './intervals'

export type TickerTask = () => unknown

export interface TickerOptions {
  /** Run at the next beat instead of one interval from now. */
  immediate?: boolean
  /**
   * False keeps the entry after the current effect scope ends; it is then
   * removed only by its key. Default true.
   */
  scoped?: boolean
}

interface TickerEntry {
  intervalMs: number
  lastRun: number
  fn: TickerTask
}

export const TICK_MS = 1000
const MANAGED_PREFIX = 'managed:'

function logTaskFailure(error: unknown): void {
  console.error('[globalTicker] task failed:', error)
}

export class GlobalTicker {
  private readonly entries = new Map<string, TickerEntry>()
  private timer: unknown = null
  private managedCount = 0

  constructor(private readonly interval: Interval = WINDOW_INTERVAL) {}

  /**
   * Stores the task under the key, replacing an entry of the same key (its
   * count restarts from now). Returns a function that removes this
   * registration (and nothing registered later under the same key).
   */
  register(key: string, intervalMs: number, task: TickerTask, options: TickerOptions = {}): () => void {
    const interval = Math.max(0, Number.isFinite(intervalMs) ? intervalMs : 0)
    const now = Date.now()
    const entry: TickerEntry = {
      intervalMs: interval,
      lastRun: options.immediate ? now - interval : now,
      fn: task,
    }
    this.entries.set(key, entry)
    if (this.timer === null) this.timer = this.interval.set(() => this.tick(), TICK_MS)

    const release = () => {
      if (this.entries.get(key) === entry) this.unregister(key)
    }
    if (options.scoped !== false && getCurrentScope()) onScopeDispose(release)
    return release
  }

  /** Removes the entry; the beat stops with the last entry. */
  unregister(key: string): void {
    this.entries.delete(key)
    if (this.entries.size === 0 && this.timer !== null) {
      this.interval.clear(this.timer)
      this.timer = null
    }
  }

  /** Registers under the next "managed:<n>" key and returns n (never reused). */
  startManagedInterval(task: TickerTask, intervalMs: number): number {
    const n = ++this.managedCount
    this.register(MANAGED_PREFIX + n, intervalMs, task)
    return n
  }

  stopManagedInterval(n: number | null | undefined): void {
    if (n === null || n === undefined) return
    this.unregister(MANAGED_PREFIX + n)
  }

  /** When the managed task is next due, or undefined for an unknown number. */
  getManagedIntervalNextRun(n: number | null | undefined): number | undefined {
    if (n === null || n === undefined) return undefined
    const entry = this.entries.get(MANAGED_PREFIX + n)
    return entry ? entry.lastRun + entry.intervalMs : undefined
  }

  has(key: string): boolean {
    return this.entries.has(key)
  }

  get isRunning(): boolean {
    return this.timer !== null
  }

  private tick(): void {
    const now = Date.now()
    for (const [key, entry] of [...this.entries]) {
      // An earlier task of this beat may have removed or replaced it.
      if (this.entries.get(key) !== entry) continue
      if (now - entry.lastRun < entry.intervalMs) continue
      entry.lastRun = now
      try {
        const result = entry.fn()
        if (result instanceof Promise) result.catch(logTaskFailure)
      } catch (error) {
        logTaskFailure(error)
      }
    }
  }
}

export const globalTicker = new GlobalTicker()

/**
 * Runs the task every `intervalMs` on the shared beat under a name of the
 * caller's choosing, first at the next beat when `immediate`; starting a
 * name again replaces the earlier task. The job lives until
 * `stopNamedInterval(name)` (or the returned function), whichever page or
 * scope started it.
 */
export function startNamedInterval(name: string, intervalMs: number, task: TickerTask, immediate = false): () => void {
  return globalTicker.register(name, intervalMs, task, { immediate, scoped: false })
}

export function stopNamedInterval(name: string): void {
  globalTicker.unregister(name)
}

export function startManagedInterval(task: TickerTask, intervalMs: number): number {
  return globalTicker.startManagedInterval(task, intervalMs)
}

export function stopManagedInterval(n: number | null | undefined): void {
  globalTicker.stopManagedInterval(n)
}

export function getManagedIntervalNextRun(n: number | null | undefined): number | undefined {
  return globalTicker.getManagedIntervalNextRun(n)
}

/** Resolves after `ms`; at once when `ms` is not above 0. */
export function sleep(ms: number): Promise<void> {
  return ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve()
}
