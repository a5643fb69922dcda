// Waits that a cancel ends at once, and the cancellation error.
import { TASK_CANCELLED } from '../../tasks/retry/retryPolicy'
import { messageOf } from '../../bridge/errors'
import { sleep } from '../../bridge/globalTicker'

export { TASK_CANCELLED }

export function cancelledError(): Error {
  return new Error(TASK_CANCELLED)
}

export function isCancelled(error: unknown): boolean {
  return error instanceof Error && error.message === TASK_CANCELLED
}

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw cancelledError()
}

/** Sleeps `ms` in steps of at most `stepMs`; an aborted signal ends it with TASK_CANCELLED_BY_USER. */
export async function interruptibleDelay(ms: number, signal?: AbortSignal, stepMs = 100): Promise<void> {
  throwIfAborted(signal)
  let left = Math.max(0, ms)
  while (left > 0) {
    const step = Math.min(stepMs, left)
    await sleep(step)
    left -= step
    throwIfAborted(signal)
  }
}

/** Sleeps `ms` in short steps, ending early once `shouldStop` says so. */
export async function stoppableDelay(ms: number, shouldStop?: () => boolean, stepMs = 100): Promise<void> {
  let left = Math.max(0, ms)
  while (left > 0 && !shouldStop?.()) {
    const step = Math.min(stepMs, left)
    await sleep(step)
    left -= step
  }
}

export { messageOf } from '../../bridge/errors'
