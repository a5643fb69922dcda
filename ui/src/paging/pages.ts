// The one paging rule of every folder listing a run relies on. A listing is
// whole only when it ended on the drive's own end: a page saying no more
// follow, the announced total reached, a cursor done, or (when the drive
// says neither) a page shorter than the page size. A page that brings only
// entries seen before, an empty page while the drive says more follow, and
// a failed page are a cut: `ListingCut`, in the drive's words for a failure.
// Drive readers hand their page reader to `pagesOf`, `readWhole` or
// `collectPages`; scripts/check-listing-reads fails a listing read elsewhere.
import { ListingCut, failureText } from '../bridge/errors'

export interface Page<T> {
  items: readonly T[]
  /** The listing's total, when the drive announces it. */
  total?: number
  /** Whether the drive says more pages follow (has_more, a next cursor); undefined when it says neither. */
  more?: boolean
}

export interface PagingRule<T> {
  /** Entries asked for per page: a shorter page ends a listing that says neither `more` nor `total`. */
  pageSize: number
  /** An entry's identity in its folder: an entry seen before is kept once. */
  keyOf(item: T): string
  signal?: AbortSignal | null
  /** Waits between two pages (the drive's page gap); a stop may end it by throwing. */
  pause?(): Promise<void>
  /** A guard against a drive that never ends its listing: past it the listing is cut. */
  maxPages?: number
  /** The drive's words for a failed page. */
  failure?(error: unknown, page: number): string
}

const DEFAULT_MAX_PAGES = 10000

/** A failed page: page 1 (nothing read) in the drive's words, a later page as a cut listing. */
export function failedPage(words: string, page: number, cause: unknown): Error {
  return page > 1 ? new ListingCut(`列表已截断: 第 ${page} 页读取失败: ${words}`) : new Error(words, { cause })
}

/**
 * The judge of one folder's pages, in whatever order they arrive: each
 * page's entries not seen before, a cut for a page of only those or for an
 * empty page that promises more, and whether a page ends the listing.
 */
export class PageJudge<T> {
  private readonly seen = new Set<string>()
  private unnamed = 0

  constructor(private readonly keyOf: (item: T) => string) {}

  /** Entries taken so far. */
  get count(): number {
    return this.seen.size
  }

  /** The page's entries not seen before; throws `ListingCut` when the page is a cut. */
  take(page: Page<T>): T[] {
    const fresh = page.items.filter((item) => {
      const key = this.keyOf(item) || `\u0000${this.unnamed++}`
      return !this.seen.has(key) && Boolean(this.seen.add(key))
    })
    if (page.items.length > 0 && fresh.length === 0) throw new ListingCut(ListingCut.REPEATED)
    if (page.items.length === 0 && this.promisesMore(page)) throw new ListingCut(ListingCut.EMPTY_MORE)
    return fresh
  }

  /** Whether the listing ends with this page (taken before). */
  ends(page: Page<T>, pageSize: number): boolean {
    if (page.items.length === 0 || page.more === false) return true
    if (typeof page.total === 'number' && this.count >= page.total) return true
    return page.more === undefined && page.items.length < pageSize
  }

  private promisesMore(page: Page<T>): boolean {
    return page.more === true || (typeof page.total === 'number' && this.count < page.total)
  }
}

function stopped(rule: PagingRule<unknown>, error: unknown): boolean {
  return rule.signal?.aborted === true || (error instanceof Error && error.name === 'AbortError')
}

/**
 * Reads pages 1, 2, … and yields each page's new entries until the drive's
 * own end; a cut throws `ListingCut`. A stop passes through as it was thrown.
 */
export async function* pagesOf<T>(read: (page: number) => Promise<Page<T>>, rule: PagingRule<T>): AsyncGenerator<T[], void, undefined> {
  const judge = new PageJudge(rule.keyOf)
  const maxPages = rule.maxPages ?? DEFAULT_MAX_PAGES
  for (let number = 1; number <= maxPages; number++) {
    if (number > 1) await rule.pause?.()
    let page: Page<T>
    try {
      page = await read(number)
    } catch (error) {
      if (error instanceof ListingCut || stopped(rule, error)) throw error
      throw failedPage(rule.failure?.(error, number) ?? failureText(error, '列表读取失败'), number, error)
    }
    const fresh = judge.take(page)
    if (fresh.length > 0) yield fresh
    if (judge.ends(page, rule.pageSize)) return
  }
  throw new ListingCut(ListingCut.ENDLESS)
}

/** Every entry of a whole listing; a cut throws `ListingCut`. */
export async function readWhole<T>(read: (page: number) => Promise<Page<T>>, rule: PagingRule<T>): Promise<T[]> {
  const items: T[] = []
  for await (const page of pagesOf(read, rule)) items.push(...page)
  return items
}

export interface Collected<T> {
  /** The entries read: the whole listing, or the part before the cut. */
  items: T[]
  /** Why the listing is not whole; absent when it is. */
  cut?: ListingCut
  /** The first page failed: nothing was read (in the drive's words). */
  failure?: Error
}

/** Whether a collected listing is whole. */
export function isWhole(collected: Collected<unknown>): boolean {
  return !collected.cut && !collected.failure
}

/** The entries read and, when the listing is not whole, its cut or its failure; a stop passes through. */
export async function collectPages<T>(read: (page: number) => Promise<Page<T>>, rule: PagingRule<T>): Promise<Collected<T>> {
  const items: T[] = []
  try {
    for await (const page of pagesOf(read, rule)) items.push(...page)
  } catch (error) {
    if (error instanceof ListingCut) return { items, cut: error }
    if (stopped(rule, error) || !(error instanceof Error)) throw error
    return { items, failure: error }
  }
  return { items }
}
