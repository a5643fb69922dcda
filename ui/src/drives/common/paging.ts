// Paging through a whole listing: every page until a short or empty page,
// or until the announced total is reached.
import { interruptibleDelay, isCancelled } from './wait'

export interface PageOf<T> {
  items: T[]
  /** The listing's total when the drive announces it. */
  total?: number
}

export interface CollectOptions {
  pageSize: number
  /** Wait between pages. */
  gapMs?: number
  signal?: AbortSignal
  /** A guard against a drive that never ends its listing. */
  maxPages?: number
}

export interface Collected<T> {
  items: T[]
  /** False when a page failed: the items are then only a part of the listing. */
  complete: boolean
  error?: unknown
}

/**
 * Reads pages 1, 2, … through `fetchPage`. A page answered with null or a
 * throw ends the listing as incomplete; cancellation is rethrown.
 */
export async function collectPages<T>(
  fetchPage: (page: number) => Promise<PageOf<T> | null>,
  options: CollectOptions,
): Promise<Collected<T>> {
  const items: T[] = []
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
    items.push(...answer.items)
    if (answer.items.length === 0 || answer.items.length < options.pageSize) break
    if (typeof answer.total === 'number' && answer.total > 0 && items.length >= answer.total) break
  }
  return { items, complete: true }
}
