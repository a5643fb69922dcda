// One task session per feature id, process-wide: its rows outlive page visits.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import { PAGE_LEAVING_TEXT, followRunRecord, type RunRecord, type RunRecordHandle, type RunUnits } from './runRecord'
import { rowScopeOf } from './taskKeys'
import { TaskRunState, type TaskRunStateOptions } from './taskRunState'
import { TaskStore } from './taskStore'
import { settledRow } from './settle'
import type { TaskInput, TaskItem, TaskStats } from './types'

export type TaskSessionView = 'task' | 'browser'

export interface TaskSessionUiState {
  view: TaskSessionView
  hasOpenedBrowser: boolean
}

/** `Extra`: the fields the feature adds to its rows. */
export class TaskSession<Extra extends object = {}> {
  readonly store: TaskStore<Extra>
  readonly taskState: TaskRunState
  readonly uiState: TaskSessionUiState = reactive({ view: 'task', hasOpenedBrowser: false })
  /** The run a previous page process left unfinished (reloaded or closed mid-run); null once a new run starts. */
  readonly interrupted: ShallowRef<RunRecord | null> = shallowRef(null)
  /** Work of the current run counted in other units than rows, when the page counts it so. */
  readonly runUnits: ShallowRef<RunUnits | null> = shallowRef(null)
  /** Why the run's record cannot be kept (storage full); empty while it is kept. */
  readonly recordLost: ShallowRef<string> = shallowRef('')
  /** Why the last run's scan found nothing to run (the drive refused); empty otherwise. */
  readonly scanFailure: ShallowRef<string> = shallowRef('')
  private readonly record: RunRecordHandle

  constructor(
    readonly featureId: string,
    options: TaskRunStateOptions = {},
  ) {
    this.store = new TaskStore<Extra>()
    this.taskState = new TaskRunState(options)
    this.record = followRunRecord(this, this.interrupted, this.recordLost)
  }

  get units(): RunUnits | null {
    return this.runUnits.value
  }

  /** Rows of the run record put back after a reload. */
  restoreRows(rows: TaskInput[]): void {
    for (const row of rows) this.store.addTask(row as TaskInput<Extra>)
  }

  watchRows(fn: (id: string | null) => void): () => void {
    return this.store.watchRows(fn)
  }

  get tasks(): TaskItem<Extra>[] {
    return this.store.tasks
  }

  get stats(): TaskStats {
    return this.store.stats
  }

  get statsVersion(): number {
    return this.store.statsVersion
  }

  addTask(row: TaskInput<Extra>): string {
    return this.store.addTask(row)
  }

  /** Queued: applied on the next display frame (or by `flushTaskUpdates`). */
  updateTask(id: string, changes: TaskInput<Extra>): void {
    this.store.queueUpdate(id, changes)
  }

  removeTask(id: string): boolean {
    return this.store.removeTask(id)
  }

  /** Empties the list and forgets the run record (the user's 清理任务, or a new run replacing the rows). */
  clearTasks(): void {
    this.store.clearTasks()
    this.runUnits.value = null
    this.scanFailure.value = ''
    this.record.forget()
  }

  /**
   * Starts a new run's list over the items of the last one: the list is
   * emptied, and where the last run was cut short (stopped, or ended by a
   * reload) a row of the same item takes over its outcome: done, or sent
   * with its answer unknown. `carryDone` false (a scan that finds only what
   * is still to do) takes over only the rows sent with their answer unknown:
   * a write still on its way may not show on the drive yet. The one
   * take-over of every run page.
   */
  startRows(carryDone = true): RunRows<Extra> {
    const rows = this.store.tasks
    const kept = new Map<string, TaskItem<Extra>>()
    if (rows.some((row) => row.status === 'cancelled')) {
      for (const row of rows) {
        const done = carryDone && (row.status === 'success' || row.status === 'warning')
        if (done || row._sentUnknown === true) kept.set(resumeKey(row), row)
      }
    }
    this.clearTasks()
    let takenOver = 0
    return {
      add: (row) => {
        const before = kept.get(resumeKey(row))
        if (!before) return { id: this.addTask(row), carried: null }
        const { id: _id, index: _index, ...outcome } = before
        takenOver++
        return { id: this.addTask({ ...row, ...(outcome as TaskInput<Extra>) }), carried: outcome as TaskInput<Extra> }
      },
      get takenOver() {
        return takenOver
      },
    }
  }

  /** The page is on its way out (reloaded, closed): what its run does from now on is no longer kept. */
  get leaving(): boolean {
    return this.record.leaving
  }

  /**
   * The row's first write leaves now: a cut from here on leaves it sent with
   * its answer unknown. Throws once the page is leaving (reloaded, closed):
   * the record was written for the last time, so a write leaving now would
   * be one the next run cannot know of.
   */
  markSent(id: string): void {
    if (this.record.leaving) throw new Error(PAGE_LEAVING_TEXT)
    this.store.flushUpdates()
    const row = this.store.getTask(id)
    if (!row || row._sent === true) return
    // A stop that settled the row a moment ago, before its write left, did not stop the write.
    const late = row.status === 'cancelled' && row._sentUnknown !== true
    this.store.updateTaskImmediate(id, (late ? { _sent: true, ...settledRow({ status: 'processing', _sent: true }) } : { _sent: true }) as TaskInput<Extra>)
  }

  getTask(id: string): TaskItem<Extra> | undefined {
    return this.store.getTask(id)
  }

  updateAllTasksDisplay(fn: (row: TaskItem<Extra>) => TaskInput<Extra> | TaskItem<Extra>): void {
    this.store.updateAllTasksDisplay(fn)
  }

  flushTaskUpdates(): void {
    this.store.flushUpdates()
  }

  /**
   * After a stop: every row the run had not finished is settled by the one
   * rule (`settledRow`); finished rows keep their outcome, and a result that
   * arrives later still lands on its row. Answers how many rows it marked.
   */
  settleStopped(): number {
    this.store.flushUpdates()
    let marked = 0
    this.store.updateAllTasksDisplay((row) => {
      const settled = settledRow(row)
      if (!settled) return row
      marked++
      return settled as TaskInput<Extra>
    })
    return marked
  }

  resetRunState(): void {
    this.taskState.resetState()
  }

  /** "scanning" starts scanning, "executing" starts executing, anything else finishes. */
  markRunningState(state: string): void {
    if (state === 'scanning') this.taskState.startScanning()
    else if (state === 'executing') this.taskState.startExecuting()
    else this.taskState.finishTask()
  }

  setView(view: TaskSessionView): void {
    this.uiState.view = view
    if (view === 'browser') this.uiState.hasOpenedBrowser = true
  }
}

/** The rows of a new run (`TaskSession.startRows`). */
export interface RunRows<Extra extends object = {}> {
  /** Adds the row; `carried` is the cut run's outcome it took over (then it is not run again), else null. */
  add(row: TaskInput<Extra>): { id: string; carried: TaskInput<Extra> | null }
  /** Rows that took over an outcome so far. */
  readonly takenOver: number
}

// The item a row stands for: its link (rows of one link may be made again under a new id), else its id; within its drive and slot.
function resumeKey(row: TaskInput): string {
  const id = String(row.id ?? '')
  const link = row.originalUrl || row._fullUrl
  if (!link) return id
  const scope = rowScopeOf(id)
  return JSON.stringify([scope?.diskType ?? row._diskType ?? '', scope?.slotId ?? '', link])
}

const sessions = new Map<string, TaskSession<any>>()

/** The feature's session; the first request creates it with its options, later ones ignore theirs. */
export function getTaskSession<Extra extends object = {}>(featureId: string, options: TaskRunStateOptions = {}): TaskSession<Extra> {
  let session = sessions.get(featureId) as TaskSession<Extra> | undefined
  if (!session) {
    session = new TaskSession<Extra>(featureId, options)
    sessions.set(featureId, session)
  }
  return session
}

export function hasTaskSession(featureId: string): boolean {
  return sessions.has(featureId)
}

/** Forgets every session (a fresh page process, for tests). */
export function clearTaskSessions(): void {
  sessions.clear()
}
