// How a row a run left behind reads once the run is cut (a stop, or a page
// that went away mid-run): the one rule, used by the session on a stop, by
// the run record on the next open and by the pages of a single row.
import { NOT_RUN_TEXT, SENT_UNKNOWN_TEXT, STOPPED_TEXT, type TaskInput, type TaskItem } from './types'

type Cut = Pick<TaskItem, 'status'> & Pick<TaskInput, '_sent' | '_sentUnknown'>

const RUNNING = new Set<unknown>(['processing', 'post-processing'])

/** The row is on its way in the run: taken up and not answered. */
export function isRunningRow(row: Pick<TaskItem, 'status'>): boolean {
  return RUNNING.has(row.status)
}

/**
 * The fields that settle a row of a cut run, or null for a row that keeps
 * its outcome. A row whose first write left reads sent with its answer
 * unknown (never sent again without a check or the user's retry); a row
 * taken up whose write never left reads stopped, and one never reached
 * "未执行": both are simply done by the next run.
 */
export function settledRow(row: Cut): TaskInput | null {
  if (isRunningRow(row)) {
    return row._sent === true ? { status: 'cancelled', error: SENT_UNKNOWN_TEXT, _sentUnknown: true } : { status: 'cancelled', error: STOPPED_TEXT }
  }
  if (row.status === 'pending') return { status: 'cancelled', error: NOT_RUN_TEXT }
  return null
}

/** A row the user may send again: failed, or sent with its answer unknown. */
export function isRetryable(row: Pick<TaskItem, 'status'> & Pick<TaskInput, '_sentUnknown'>): boolean {
  return row.status === 'error' || row._sentUnknown === true
}
