// The UI's own events and what they carry: the application event bus's
// events (page-to-page signals) and the page events raised on `window`.
// Native events from the core are listened to through `listen` (event.ts).
import type { UpdateInfo } from './updateClient'

/** The counters a task list announces. */
export interface TaskStatsRecord {
  /** Success and warning rows together. */
  success: number
  warning: number
  error: number
  total: number
  processing: number
  pending: number
}

/**
 * Events of the application event bus: name → the values an emit passes.
 * The run-start payloads belong to the pages that send them.
 */
export interface AppEvents {
  'task-execution-start': unknown[]
  'rename-execution-start': unknown[]
  'share-execution-start': unknown[]
  'transfer-execution-start': unknown[]
  'task-stats-update': [record: TaskStatsRecord]
  'all-tasks-completed': [record: TaskStatsRecord]
  'auto-promotion:publish:start': unknown[]
  'auto-promotion:publish:end': unknown[]
  'auto-promotion:publish:result': unknown[]
  'auto-promotion:publish:error': unknown[]
}

export type AppEventName = keyof AppEvents

/** Page events raised on `window`: name → the event's `detail`. */
export interface WindowEvents {
  /** An update was announced; the update dialog opens on it. */
  'lumdra:update-available': UpdateInfo
  /** The silent update check failed; the failure's text. */
  'lumdra:update-check-failed': string
}

declare global {
  interface WindowEventMap {
    'lumdra:update-available': CustomEvent<WindowEvents['lumdra:update-available']>
    'lumdra:update-check-failed': CustomEvent<WindowEvents['lumdra:update-check-failed']>
  }
}

/** Raises a page event on `window`, checked against `WindowEvents`. */
export function dispatchWindowEvent<K extends keyof WindowEvents>(name: K, detail: WindowEvents[K]): void {
  window.dispatchEvent(new CustomEvent<WindowEvents[K]>(name, { detail }))
}
