// One task session per feature id, process-wide: its rows outlive page visits.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import { followRunRecord, type RunRecord } from './runRecord'
import { TaskRunState, type TaskRunStateOptions } from './taskRunState'
import { TaskStore } from './taskStore'
import { NOT_RUN_TEXT, STOPPED_TEXT, type TaskInput, type TaskItem, type TaskStats } from './types'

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

  constructor(
    readonly featureId: string,
    options: TaskRunStateOptions = {},
  ) {
    this.store = new TaskStore<Extra>()
    this.taskState = new TaskRunState(options)
    followRunRecord(this, this.interrupted)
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

  clearTasks(): void {
    this.store.clearTasks()
  }

  getTask(id: string): TaskItem<Extra> | undefined {
    return this.store.getTask(id)
  }

  getTasks(): TaskItem<Extra>[] {
    return this.store.tasks
  }

  updateAllTasksDisplay(fn: (row: TaskItem<Extra>) => TaskInput<Extra> | TaskItem<Extra>): void {
    this.store.updateAllTasksDisplay(fn)
  }

  flushTaskUpdates(): void {
    this.store.flushUpdates()
  }

  /**
   * After a stop: the rows the run was on become "已停止", the rows it never
   * reached "未执行" (both cancelled, out of the pending count). Finished
   * rows keep their outcome; a result that arrives later still lands.
   * Answers how many rows it marked.
   */
  settleStopped(): number {
    this.store.flushUpdates()
    let marked = 0
    this.store.updateAllTasksDisplay((row) => {
      const running = row.status === 'processing' || row.status === 'post-processing'
      if (!running && row.status !== 'pending') return row
      marked++
      return { status: 'cancelled', error: running ? STOPPED_TEXT : NOT_RUN_TEXT } as TaskInput<Extra>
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
