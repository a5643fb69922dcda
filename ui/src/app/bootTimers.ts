// The credential renewals of the boot (one per drive that declares one):
// each runs once when the configuration is ready, then on a repeating timer
// of its own.
import { WINDOW_INTERVAL, type Interval } from '../bridge/intervals'

export interface RefreshTask {
  /** Resolves when the configuration has finished loading. */
  ready: () => Promise<void>
  run: () => Promise<void>
  periodMs: number
  /** Logged with the error when the first run fails. */
  firstRunFailure: string
}

/**
 * Runs the task once, then arms its timer; the period counts from the end of
 * that first run. Later failures are ignored. Resolves with the timer's handle.
 */
export async function startRefreshTask(task: RefreshTask, interval: Interval = WINDOW_INTERVAL): Promise<unknown> {
  // A failed load still counts as finished.
  await task.ready().catch(() => {})
  try {
    await task.run()
  } catch (error) {
    console.warn(task.firstRunFailure, error)
  }
  return interval.set(() => {
    Promise.resolve()
      .then(task.run)
      .catch(() => {})
  }, task.periodMs)
}
