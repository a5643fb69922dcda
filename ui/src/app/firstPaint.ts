// The entry page's first paint: the loader, from its markup and inline
// style. The application's modules are fetched and evaluated after it, so
// that nothing holds that frame back.

/** How long a shown page waits for a paint the engine does not report. */
export const FIRST_PAINT_WAIT_MS = 1000

const FIRST_CONTENTFUL_PAINT = 'first-contentful-paint'

export interface FirstPaintOptions {
  doc?: Pick<Document, 'visibilityState'>
  perf?: Pick<Performance, 'getEntriesByName'>
  /** Calls `painted` once a paint entry is reported; returns the stop. */
  observePaint?: (painted: () => void) => () => void
  waitMs?: number
}

function observeWithPerformanceObserver(painted: () => void): () => void {
  if (typeof PerformanceObserver === 'undefined' || !PerformanceObserver.supportedEntryTypes?.includes('paint')) return () => {}
  const observer = new PerformanceObserver((list) => {
    if (list.getEntriesByName(FIRST_CONTENTFUL_PAINT).length > 0) painted()
  })
  observer.observe({ type: 'paint', buffered: true })
  return () => observer.disconnect()
}

/**
 * Settles once the page's first contentful paint is reported; at once for a
 * hidden page (it paints nothing until shown), and after FIRST_PAINT_WAIT_MS
 * at the latest.
 */
export function afterFirstPaint(options: FirstPaintOptions = {}): Promise<void> {
  const doc = options.doc ?? document
  const perf = options.perf ?? performance
  if (doc.visibilityState === 'hidden' || perf.getEntriesByName(FIRST_CONTENTFUL_PAINT).length > 0) return Promise.resolve()
  return new Promise((resolve) => {
    let stop = () => {}
    let settled = false
    const done = () => {
      if (settled) return
      settled = true
      clearTimeout(limit)
      stop()
      resolve()
    }
    const limit = setTimeout(done, options.waitMs ?? FIRST_PAINT_WAIT_MS)
    stop = (options.observePaint ?? observeWithPerformanceObserver)(done)
    if (settled) stop()
  })
}
