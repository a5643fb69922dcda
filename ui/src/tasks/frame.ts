// One display frame and plain waits, on the page's own timers so tests can fake them.

/** Calls `fn` on the next display frame (a 16 ms timer where frames are unavailable). */
export function nextFrame(fn: () => void): void {
  const raf = globalThis.requestAnimationFrame
  if (typeof raf === 'function') raf.call(globalThis, () => fn())
  else setTimeout(fn, 16)
}

/** Resolves after `ms`; with a signal, also as soon as it is aborted (never rejects). */
export function sleepUnlessAborted(ms: number, signal?: AbortSignal | null): Promise<void> {
  if (signal?.aborted) return Promise.resolve()
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer)
      signal?.removeEventListener('abort', done)
      resolve()
    }
    const timer = setTimeout(done, Math.max(0, ms))
    signal?.addEventListener('abort', done, { once: true })
  })
}
