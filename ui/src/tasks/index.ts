// The batch-task framework: task rows and run state, task logs, the retry
// policy and random delay, business processors and their factory, the page
// binding and the task list view.
export * from './types'
export { TaskStore, generateTaskId } from './taskStore'
export { TaskRunState, type TaskRunStateOptions, type TaskRunSnapshot } from './taskRunState'
export {
  TaskSession,
  getTaskSession,
  hasTaskSession,
  clearTaskSessions,
  type TaskSessionUiState,
  type TaskSessionView,
} from './taskSession'
export { scopedRowId, rowScopeOf, rowItemKey, taskLogKey, type RowScope } from './taskKeys'
export {
  appendTaskLog,
  resetTaskLog,
  getTaskLog,
  removeTaskLog,
  clearAllTaskLogs,
  getTaskLogKeys,
  isTransientTaskLog,
  flushTaskLogs,
  reloadTaskLogs,
  normalizeLevel,
  TASK_LOGS_KEY,
  type TaskLogLine,
  type TaskLogLevel,
  type TaskLogOptions,
} from './log/taskLogStore'
export { useUnifiedLogger, type UnifiedLogger, type DisplayLogLine, type LogContext } from './log/useUnifiedLogger'
export { clockText, levelWord, logLinesText } from './log/format'
export { default as TaskLogViewer } from './log/TaskLogViewer.vue'
export {
  executeWithRetry,
  createCodedError,
  classifyError,
  RETRY_SCHEDULES,
  TASK_CANCELLED,
  type CodedError,
  type RetryContext,
  type Classification,
  type FailureKind,
  type FailureCode,
} from './retry/retryPolicy'
export {
  pickRandomDelay,
  getRandomProcessingDelay,
  pickGlobalDelay,
  formatDelayText,
  readDelayRange,
  FALLBACK_DELAY_MS,
  type DelayRange,
} from './retry/randomDelay'
export * from './processors/types'
export { BaseBusinessService, SCAN_CANCELLED, type WalkPage, type WalkOptions, type WalkProgress } from './processors/baseBusinessService'
export { createProcessorWrapper } from './processors/wrapper'
export {
  UnifiedServiceFactory,
  unifiedServiceFactory,
  getUnifiedService,
  type ProcessorConstructor,
  type ProcessorContext,
} from './processors/unifiedServiceFactory'
export { hashOptions, optionsText, stringHash } from './processors/optionsHash'
export {
  useUnifiedBusinessComponent,
  type TaskPageBindingParams,
  type RowBuilder,
  type TaskPageBinding,
} from './binding/useUnifiedBusinessComponent'
export {
  shareRowHooks,
  linkConvertRowHooks,
  insertPlanRowHooks,
  shareLinkFields,
  withoutLocked,
  type RowHooks,
} from './binding/rowHooks'
export { default as UniversalTaskList } from './list/UniversalTaskList.vue'
export { default as ControlButton } from './list/ControlButton.vue'
export { default as DropdownMenu } from './list/DropdownMenu.vue'
export { default as DropdownOption } from './list/DropdownOption.vue'
export * from './list/cells'
export { copyText } from './list/copy'
