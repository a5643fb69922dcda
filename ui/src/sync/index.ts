// Auto-sync: tasks kept in step with shares on a schedule (one run queue for
// every drive, one engine per drive declared by its drive module).
import { DiskIsolatedTaskService } from './runtimeState'

export { DiskIsolatedTaskService, type TaskRuntimeState, type RuntimeStatus } from './runtimeState'
export { AutoSyncQueue } from './queue'
export { createAutoSyncScheduler, type AutoSyncScheduler, type SchedulerDeps } from './scheduler'
export { runAutoSyncTask, isFatalSyncError, needsManualFirstSave, type RunDeps, type LifecycleEvent, type RowPatch } from './runTask'
export * from './taskModel'
export * from './importExport'

/** The run state of every task, kept while the application runs (the page may be rebuilt). */
export const autoSyncRuntime = new DiskIsolatedTaskService()
