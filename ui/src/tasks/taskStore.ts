// The rows of one task list with counters kept in step on every change.
// Rows live in a map with an order list; counters are never recounted.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import { nextFrame } from './frame'
import { counterOf, emptyStats, isKeptOut, type TaskInput, type TaskItem, type TaskStats } from './types'

/** "<ms since epoch>-<random base-36 digits>". */
export function generateTaskId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`
}

interface Standing {
  counted: boolean
  status: unknown
  unknown: boolean
}

function standingOf(row: TaskItem): Standing {
  return { counted: !isKeptOut(row), status: row.status, unknown: row._sentUnknown === true }
}

function isMissingId(id: unknown): boolean {
  return id === undefined || id === null || id === ''
}

/** `Extra`: the fields the feature adds to its rows. */
export class TaskStore<Extra extends object = {}> {
  readonly stats: TaskStats = reactive(emptyStats())
  private readonly rows = new Map<string, TaskItem<Extra>>()
  // The rows in order: a change of a row's fields leaves it in place, so the list the page reads is a copy of this.
  private readonly order: TaskItem<Extra>[] = []
  private readonly version: ShallowRef<number> = shallowRef(0)
  private listCache: { version: number; list: TaskItem<Extra>[] } | null = null
  private queue: Array<[string, TaskInput<Extra>]> = []
  private flushScheduled = false
  private flushing = false
  private readonly rowWatchers: Array<(id: string | null) => void> = []

  /** `fn(id)` after a row changed, `fn(null)` after rows went or moved; answers the unwatch. */
  watchRows(fn: (id: string | null) => void): () => void {
    this.rowWatchers.push(fn)
    return () => void this.rowWatchers.splice(this.rowWatchers.indexOf(fn) >>> 0, 1)
  }

  private changed(id: string | null): void {
    for (const fn of this.rowWatchers) fn(id)
  }

  /** The rows in insertion order; a new list after every change. */
  get tasks(): TaskItem<Extra>[] {
    const version = this.version.value
    if (this.listCache?.version !== version) {
      this.listCache = { version, list: this.order.slice() }
    }
    return this.listCache.list
  }

  /** Bumped on every change of rows or counters. */
  get statsVersion(): number {
    return this.version.value
  }

  get size(): number {
    return this.order.length
  }

  /** Inserts a row (defaults filled in), or merges into the row of the same id in its place. */
  addTask(input: TaskInput<Extra> = {}): string {
    const existing = isMissingId(input.id) ? undefined : this.rows.get(String(input.id))
    if (existing) {
      this.merge(existing, input)
      this.bump()
      return existing.id
    }
    const row = { index: this.order.length + 1, name: '', status: 'pending', ...input } as TaskItem<Extra>
    row.id = isMissingId(input.id) ? generateTaskId() : String(input.id)
    if (row.status === undefined) row.status = 'pending'
    if (row.name === undefined) row.name = ''
    this.rows.set(row.id, row)
    this.order.push(row)
    this.account(null, standingOf(row))
    this.changed(row.id)
    this.bump()
    return row.id
  }

  /** Merges the changes into the row now; an unknown id does nothing. */
  updateTaskImmediate(id: string, changes: TaskInput<Extra>): void {
    const row = this.rows.get(id)
    if (!row) return
    this.merge(row, changes)
    this.bump()
  }

  /** Queues a change; the queue is applied once on the next display frame. */
  queueUpdate(id: string, changes: TaskInput<Extra>): void {
    this.queue.push([id, changes])
    if (this.flushScheduled) return
    this.flushScheduled = true
    nextFrame(() => {
      this.flushScheduled = false
      this.flushUpdates()
    })
  }

  /** Applies every queued change in order. */
  flushUpdates(): void {
    if (this.flushing || this.queue.length === 0) return
    this.flushing = true
    try {
      const pending = this.queue
      this.queue = []
      for (const [id, changes] of pending) this.updateTaskImmediate(id, changes)
      this.bump()
    } finally {
      this.flushing = false
    }
  }

  /** `fn(row)` per row in order; a different object it returns is merged into the row. */
  updateAllTasksDisplay(fn: (row: TaskItem<Extra>) => TaskInput<Extra> | TaskItem<Extra>): void {
    for (const row of this.order) {
      const next = fn(row)
      if (next && next !== row) this.merge(row, next)
    }
    this.bump()
  }

  /** Removes a row; false for an unknown id. */
  removeTask(id: string): boolean {
    const row = this.rows.get(id)
    if (!row) return false
    this.account(standingOf(row), null)
    this.rows.delete(id)
    this.order.splice(this.order.indexOf(row), 1)
    this.queue = this.queue.filter(([queued]) => queued !== id)
    this.changed(null)
    this.bump()
    return true
  }

  clearTasks(): void {
    this.rows.clear()
    this.order.length = 0
    this.queue = []
    Object.assign(this.stats, emptyStats())
    this.changed(null)
    this.bump()
  }

  getTask(id: string): TaskItem<Extra> | undefined {
    return this.rows.get(id)
  }

  /** All rows, or those of `order` from start to end (end excluded). */
  getSnapshot(range?: { start: number; end: number }): TaskItem<Extra>[] {
    return range ? this.order.slice(range.start, range.end) : this.order.slice()
  }

  private merge(row: TaskItem<Extra>, changes: TaskInput<Extra>): void {
    const before = standingOf(row)
    const { id: _ignored, ...rest } = changes
    // A later outcome of a row sent with its answer unknown ends the unknown, unless it says so again.
    if (row._sentUnknown === true && rest.status !== undefined && rest._sentUnknown === undefined) delete row._sentUnknown
    // A row put back to wait is sent afresh.
    if (rest.status === 'pending' && rest._sent === undefined) delete row._sent
    Object.assign(row, rest)
    this.account(before, standingOf(row))
    this.changed(row.id)
  }

  // Moves the counters from the row's standing before to its standing after.
  private account(before: Standing | null, after: Standing | null): void {
    const stats = this.stats
    stats.unknown += Number(after?.counted === true && after.unknown) - Number(before?.counted === true && before.unknown)
    if (before?.counted) {
      const counter = counterOf(before.status)
      if (!after?.counted) stats.total -= 1
      if (counter && !(after?.counted && counterOf(after.status) === counter)) stats[counter] -= 1
    }
    if (after?.counted) {
      const counter = counterOf(after.status)
      if (!before?.counted) stats.total += 1
      if (counter && !(before?.counted && counterOf(before.status) === counter)) stats[counter] += 1
    }
  }

  private bump(): void {
    this.version.value += 1
  }
}
