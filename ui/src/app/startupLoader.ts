// The start-up loader of the entry page: how long it stays and how it goes.
import { sleep } from '../bridge/globalTicker'

/** The loader stays at least this long after it first showed. */
export const MIN_LOADER_MS = 800
/** The loader waits at most this long for the first screen. */
export const SCREEN_WAIT_LIMIT_MS = 2600
/** The loader's fade; it is removed when the fade is over. */
export const LOADER_FADE_MS = 450

export const LOADER_ID = 'startup-loader'
export const LOADER_HIDDEN_CLASS = 'startup-loader-hidden'
export const APP_READY_CLASS = 'app-ready'
/** Set on the html element once the start-up is over (see `boot`). */
export const STARTED_ATTRIBUTE = 'data-started'

const delay = sleep

/** Fades the application in and the loader out, then removes the loader. */
export async function hideStartupLoader(doc: Document = document): Promise<void> {
  doc.getElementById('app')?.classList.add(APP_READY_CLASS)
  const loader = doc.getElementById(LOADER_ID)
  if (!loader) return
  loader.classList.add(LOADER_HIDDEN_CLASS)
  await delay(LOADER_FADE_MS)
  loader.remove()
}

/** Settles once the loader is no longer in the document. */
export function loaderGone(doc: Document = document): Promise<void> {
  return new Promise((resolve) => {
    if (!doc.getElementById(LOADER_ID)) return resolve()
    const observer = new MutationObserver(() => {
      if (doc.getElementById(LOADER_ID)) return
      observer.disconnect()
      resolve()
    })
    observer.observe(doc.documentElement, { childList: true, subtree: true })
  })
}

/**
 * When the entry page first painted (its loader is the page's first content),
 * on the performance clock; undefined while the engine reports no paint.
 */
export function loaderShownAt(perf: Pick<Performance, 'getEntriesByType'> = performance): number | undefined {
  const paints = perf.getEntriesByType?.('paint') ?? []
  const first = paints.find((entry) => entry.name === 'first-paint') ?? paints[0]
  return first?.startTime
}

export interface HoldOptions {
  /** When the loader first showed (else the call's time), on the `now` clock. */
  start?: number
  now?: () => number
  doc?: Document
}

/**
 * Keeps the loader until the first screen is drawn (at most
 * SCREEN_WAIT_LIMIT_MS; a failed one counts as drawn) and at least
 * MIN_LOADER_MS after `start`, then hides it. The configuration is not
 * waited for: the first screen draws without it.
 */
export async function holdStartupLoader(screenReady: Promise<unknown>, options: HoldOptions = {}): Promise<void> {
  const now = options.now ?? (() => performance.now())
  const start = options.start ?? now()
  let limit: ReturnType<typeof setTimeout> | undefined
  const limitReached = new Promise<void>((resolve) => {
    limit = setTimeout(resolve, SCREEN_WAIT_LIMIT_MS)
  })
  const settled = screenReady.then(
    () => undefined,
    () => undefined,
  )
  await Promise.race([settled, limitReached])
  clearTimeout(limit)
  // A timer may fire a little before its time on this clock: the loader waits until the clock says so.
  for (let rest = MIN_LOADER_MS - (now() - start); rest > 0; rest = MIN_LOADER_MS - (now() - start)) await delay(Math.max(1, rest))
  await hideStartupLoader(options.doc ?? document)
}
