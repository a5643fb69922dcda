// The task row and its counters, shared by the store, the run binding and the list view.
import type { DiskType } from '../config/driveIds'

/** Events on the application event bus about task runs. */
export const TASK_EVENTS = Object.freeze({
  statsUpdate: 'task-stats-update',
  allCompleted: 'all-tasks-completed',
  executionStart: 'task-execution-start',
  renameExecutionStart: 'rename-execution-start',
  shareExecutionStart: 'share-execution-start',
} as const)

export type TaskStatus =
  | 'pending'
  | 'processing'
  | 'success'
  | 'warning'
  | 'error'
  | 'post-processing'
  | 'cancelled'

export const TASK_STATUSES: readonly TaskStatus[] = Object.freeze([
  'pending',
  'processing',
  'success',
  'warning',
  'error',
  'post-processing',
  'cancelled',
])

/** The status text of a row a stop caught while it ran. */
export const STOPPED_TEXT = '已停止'
/** The status text of a row a stopped run never reached. */
export const NOT_RUN_TEXT = '未执行'
/** The status text of a row whose first write left for the drive and whose answer a stop, a reload or the program's end cut off. */
export const SENT_UNKNOWN_TEXT = '已发送，结果未知'
/** The note of a row sent with its answer unknown that a later run found done on the drive. */
export const VERIFIED_ON_DRIVE_TEXT = '已在网盘中核实'

/** What every row has: who it is, what it is called and where it stands. */
export interface TaskCore {
  id: string
  index: number
  name: string
  status: TaskStatus
  newName?: string
  detail?: string
  customStatus?: string
  subStatus?: string
  nextRunText?: string
  error?: string
}

/** What the list's cells show beyond the core. */
export interface TaskCellFields {
  thirdColumn?: string
  fourthColumn?: string
  _fourthColumnTitle?: string
  passcode?: string
  fileSize?: number
  _fullUrl?: string
  _compactLinkSuffix?: boolean
  _platformIcon?: string
  _platformIcons?: string[]
  _platformLabel?: string
  _iconOnlyPlatform?: boolean
  _sourcePlatformIcon?: string
  _sourcePlatformLabel?: string
}

/** What the batch binding keeps on its rows: the item, the result and how rows match results. */
export interface TaskRunFields {
  filePath?: string
  /** The link a result of this row carries back. */
  originalUrl?: string
  /** The result of the row's last run; a feature's extension says its shape. */
  result?: unknown
  progress?: number
  _unifiedFile?: unknown
  _originalFile?: unknown
  _diskType?: DiskType | string
  /** Fields a result never overwrites. */
  _lockFields?: string[]
  _isScanning?: boolean
  /** The row's first write has left for the drive in this run (reads before it do not count). */
  _sent?: boolean
  /** Sent before its run was cut, its answer never seen: a rerun checks it against the drive or leaves it to the user's retry. */
  _sentUnknown?: boolean
  _excludeFromStats?: boolean
}

/**
 * One row of a task list: the typed core, the cell and run fields, and the
 * fields of one feature (`Extra`, declared by that feature).
 */
export type TaskItem<Extra extends object = {}> = TaskCore & TaskCellFields & TaskRunFields & Extra

/** What a page hands to `addTask`: every field optional. */
export type TaskInput<Extra extends object = {}> = Partial<TaskItem<Extra>>

export interface TaskStats {
  total: number
  success: number
  warning: number
  error: number
  pending: number
  processing: number
  postProcessing: number
  cancelled: number
  /** Cancelled rows sent with their answer unknown (counted among `cancelled` too). */
  unknown: number
}

/** The record of the "task-stats-update" and "all-tasks-completed" events. */
export interface TaskStatsEvent {
  /** Success and warning rows together. */
  success: number
  warning: number
  error: number
  total: number
  processing: number
  pending: number
}

export type StatsCounter = Exclude<keyof TaskStats, 'total' | 'unknown'>

/** The counter a status counts in; an unknown status counts nowhere. */
export function counterOf(status: unknown): StatsCounter | null {
  switch (status) {
    case 'pending':
    case 'processing':
    case 'success':
    case 'warning':
    case 'error':
    case 'cancelled':
      return status
    case 'post-processing':
      return 'postProcessing'
    default:
      return null
  }
}

/** Rows of files a cleaner kept, and rows marked so, stay out of every counter. */
export function isKeptOut(row: Pick<TaskItem, '_excludeFromStats' | 'detail'>): boolean {
  if (row._excludeFromStats === true) return true
  const detail = row.detail
  return typeof detail === 'string' && (detail.includes('已保留') || detail.includes('保留（'))
}

export function emptyStats(): TaskStats {
  return { total: 0, success: 0, warning: 0, error: 0, pending: 0, processing: 0, postProcessing: 0, cancelled: 0, unknown: 0 }
}

export function statsEvent(stats: TaskStats): TaskStatsEvent {
  return {
    success: stats.success + stats.warning,
    warning: stats.warning,
    error: stats.error,
    total: stats.total,
    processing: stats.processing,
    pending: stats.pending,
  }
}
