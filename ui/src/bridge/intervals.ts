// The one shape of a repeating timer. Periodic work takes an `Interval`
// (the window's by default), so a test hands in a fake one; work that only
// needs a page-wide beat registers with the shared ticker (./globalTicker),
// which is built on it too.

export interface Interval {
  /** Calls `callback` every `ms` until cleared; answers the handle to clear. */
  set(callback: () => void, ms: number): unknown
  clear(handle: unknown): void
}

export const WINDOW_INTERVAL: Interval = {
  set: (callback, ms) => setInterval(callback, ms),
  clear: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}
