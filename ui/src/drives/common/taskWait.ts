// Polling a drive's server-side task until it ends, with a bound on
// consecutive failed polls.
import { interruptibleDelay, isCancelled, messageOf } from './wait'

export type PollStep<T> = { done: true; value: T } | { done: false; gapMs?: number }

export interface TaskPollOptions {
  signal?: AbortSignal
  /** Wait after a running answer without a gap hint. */
  gapMs: number
  /** Wait after a failed poll. */
  failureGapMs: number
  /** Consecutive failed polls after which the wait gives up. */
  maxConsecutiveFailures: number
  /** Failures that end the wait at once (besides cancellation). */
  isFatal?: (error: unknown) => boolean
}

export const TASK_POLL_GAVE_UP = '任务状态查询连续失败'

/**
 * Calls `poll` with 0, 1, 2, … until it answers done. A failed poll waits and
 * polls again; after `maxConsecutiveFailures` failures in a row the wait ends
 * with "任务状态查询连续失败 <n> 次: <last failure>".
 */
export async function pollTask<T>(poll: (retryIndex: number) => Promise<PollStep<T>>, options: TaskPollOptions): Promise<T> {
  let failures = 0
  for (let index = 0; ; index++) {
    await interruptibleDelay(0, options.signal)
    let step: PollStep<T>
    try {
      step = await poll(index)
    } catch (error) {
      if (isCancelled(error) || options.isFatal?.(error)) throw error
      failures++
      if (failures >= options.maxConsecutiveFailures) {
        throw new Error(`${TASK_POLL_GAVE_UP} ${failures} 次: ${messageOf(error, '未知错误')}`)
      }
      await interruptibleDelay(options.failureGapMs, options.signal)
      continue
    }
    failures = 0
    if (step.done) return step.value
    await interruptibleDelay(step.gapMs ?? options.gapMs, options.signal)
  }
}
