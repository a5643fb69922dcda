// One task session per feature id, process-wide: its rows outlive page visits.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import { followRunRecord, type RunRecord, type RunRecordHandle, type RunUnits } from './runRecord'
import { rowScopeOf } from './taskKeys'
import { TaskRunState, type TaskRunStateOptions } from './taskRunState'
import { TaskStore } from './taskStore'
import { NOT_RUN_TEXT, SENT_UNKNOWN_TEXT, type TaskInput, type TaskItem, type TaskStats } from './types'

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
  /** Why the last run's scan found nothing to run (the drive refused); empty otherwise. */
  readonly scanFailure: ShallowRef<string> = shallowRef('')
  private readonly record: RunRecordHandle

  constructor(
    readonly featureId: string,
    options: TaskRunStateOptions = {},
  ) {
    this.store = new TaskStore<Extra>()
    this.taskState = new TaskRunState(options)
    this.record = followRunRecord(this, this.interrupted)
  }

  get units(): RunUnits | null {
    return this.runUnits.value
  }

  /** Rows of the run record put back after a reload. */
  restoreRows(rows: TaskInput[]): void {
    for (const row of rows) this.store.addTask(row as TaskInput<Extra>)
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
   * What the last run did, when it was cut short (stopped, or ended by a
   * reload): the rows that ran well and those sent without a known answer,
   * by the item they stand for. A new run over the same items takes these
   * outcomes over and sends none of them again. Null after a run that
   * finished, or with no rows.
   */
  cutRunOutcomes(): CutRunOutcomes<Extra> | null {
    const rows = this.store.tasks
    if (!rows.some((row) => row.status === 'cancelled')) return null
    const kept = new Map<string, TaskItem<Extra>>()
    for (const row of rows) {
      if (row.status === 'success' || row.status === 'warning' || row._sentUnknown === true) kept.set(resumeKey(row), row)
    }
    return {
      size: kept.size,
      outcomeOf(row) {
        const before = kept.get(resumeKey(row))
        if (!before) return null
        const { id: _id, index: _index, ...outcome } = before
        return outcome as TaskInput<Extra>
      },
    }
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
   * After a stop: the rows the run was on are sent with their answer unknown
   * (a request may have left), the rows it never reached "未执行" (both
   * cancelled, out of the pending count); a later run sends neither again.
   * Finished rows keep their outcome; a result that arrives later still
   * lands and ends the unknown. Answers how many rows it marked.
   */
  settleStopped(): number {
    this.store.flushUpdates()
    let marked = 0
    this.store.updateAllTasksDisplay((row) => {
      const running = row.status === 'processing' || row.status === 'post-processing'
      if (!running && row.status !== 'pending') return row
      marked++
      return (running ? { status: 'cancelled', error: SENT_UNKNOWN_TEXT, _sentUnknown: true } : { status: 'cancelled', error: NOT_RUN_TEXT }) as TaskInput<Extra>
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

/** The outcomes a cut-short run left, looked up by the item a new row stands for. */
export interface CutRunOutcomes<Extra extends object = {}> {
  readonly size: number
  /** The earlier row's fields (status, result texts) for a row of the same item, else null. */
  outcomeOf(row: TaskInput<Extra>): TaskInput<Extra> | null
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
