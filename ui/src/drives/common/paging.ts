// Paging through a whole listing: every page until a short or empty page,
// or until the announced total is reached; a page that repeats earlier ones
// ends it as cut.
import { ListingCut } from '../../bridge/errors'
import { interruptibleDelay, isCancelled } from './wait'

export interface PageOf<T> {
  items: T[]
  /** The listing's total when the drive announces it. */
  total?: number
}

export interface CollectOptions<T = unknown> {
  pageSize: number
  /** Wait between pages. */
  gapMs?: number
  signal?: AbortSignal
  /** A guard against a drive that never ends its listing. */
  maxPages?: number
  /**
   * An item's identity: an item seen on an earlier page is kept once, and a
   * page that brings nothing new ends the listing as cut (`repeated`).
   */
  keyOf?: (item: T) => string
}

export interface Collected<T> {
  items: T[]
  /** False when a page failed or repeated: the items are then only a part of the listing. */
  complete: boolean
  error?: unknown
  /** The drive answered a page again that it had already given. */
  repeated?: boolean
}

/**
 * A pager's guard for one folder: each page's items not seen before; a page
 * of items all seen before throws `ListingCut` (the drive repeated itself).
 */
export function freshItems<T>(keyOf: (item: T) => string, repeated = ListingCut.REPEATED): (page: readonly T[]) => T[] {
  const seen = new Set<string>()
  return (page) => {
    const fresh = page.filter((item) => !seen.has(keyOf(item)) && seen.add(keyOf(item)))
    if (page.length > 0 && fresh.length === 0) throw new ListingCut(repeated)
    return fresh
  }
}

/**
 * Reads pages 1, 2, … through `fetchPage`. A page answered with null or a
 * throw ends the listing as incomplete; cancellation is rethrown.
 */
export async function collectPages<T>(
  fetchPage: (page: number) => Promise<PageOf<T> | null>,
  options: CollectOptions<T>,
): Promise<Collected<T>> {
  const items: T[] = []
  const fresh = options.keyOf ? freshItems(options.keyOf) : (page: readonly T[]) => [...page]
  const maxPages = options.maxPages ?? 10000
  for (let page = 1; page <= maxPages; page++) {
    if (page > 1) await interruptibleDelay(options.gapMs ?? 0, options.signal)
    let answer: PageOf<T> | null
    try {
      answer = await fetchPage(page)
    } catch (error) {
      if (isCancelled(error) || options.signal?.aborted) throw error
      return { items, complete: false, error }
    }
    if (!answer) return { items, complete: false }
    let added: T[]
    try {
      added = fresh(answer.items)
    } catch {
      return { items, complete: false, repeated: true }
    }
    items.push(...added)
    if (answer.items.length === 0 || answer.items.length < options.pageSize) break
    if (typeof answer.total === 'number' && answer.total > 0 && items.length >= answer.total) break
  }
  return { items, complete: true }
}
