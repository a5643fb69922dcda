import { describe, expect, it } from 'vitest'
import { ListingCut } from '../bridge/errors'
import { collectPages, readWhole, type Page } from './pages'

type Entry = { id: string }
const entries = (from: number, count: number): Entry[] => Array.from({ length: count }, (_, i) => ({ id: `e${from + i}` }))
const rule = { pageSize: 3, keyOf: (entry: Entry) => entry.id }

/** A listing of `count` entries, 3 a page, announcing its total; `cut` answers a page otherwise. */
function listing(count: number, cut?: (page: number) => Page<Entry> | Error | null, total: boolean = true) {
  const asked: number[] = []
  const read = async (page: number): Promise<Page<Entry>> => {
    asked.push(page)
    const answer = cut?.(page)
    if (answer instanceof Error) throw answer
    if (answer) return answer
    const items = entries((page - 1) * 3, Math.max(0, Math.min(3, count - (page - 1) * 3)))
    return total ? { items, total: count } : { items }
  }
  return { read, asked }
}

describe('the paging rule', () => {
  it.each([
    ['the announced total', 7, true],
    ['a short page', 7, false],
    ['an empty page after full ones, with no total', 6, false],
  ])('ends a whole listing on %s', async (_end, count, total) => {
    const { read } = listing(count, undefined, total)
    expect((await readWhole(read, rule)).map((e) => e.id)).toEqual(entries(0, count).map((e) => e.id))
  })

  it('ends on a page saying no more follow, and reads on past a short one saying more', async () => {
    const pages: Page<Entry>[] = [{ items: entries(0, 1), more: true }, { items: entries(1, 3), more: false }]
    expect(await readWhole(async (page) => pages[page - 1], rule)).toHaveLength(4)
  })

  // Each kind of cut, on page 2 of a folder of 7.
  it.each([
    ['a repeated page', (page: number) => (page === 2 ? { items: entries(0, 3), total: 7 } : null), ListingCut.REPEATED],
    ['an empty page while the total says more', (page: number) => (page === 2 ? { items: [], total: 9999 } : null), ListingCut.EMPTY_MORE],
    ['an empty page that says more follow', (page: number) => (page === 2 ? { items: [], more: true } : null), ListingCut.EMPTY_MORE],
    ['a failed page', (page: number) => (page === 2 ? new Error('HTTP 500') : null), '列表已截断: 第 2 页读取失败: HTTP 500'],
  ])('cuts a listing on %s, keeping what came before', async (_kind, cut, words) => {
    const { read } = listing(7, cut)
    await expect(readWhole(read, rule)).rejects.toThrow(new ListingCut(words))
    const collected = await collectPages(read, rule)
    expect(collected.items.map((e) => e.id)).toEqual(['e0', 'e1', 'e2'])
    expect(collected.cut).toBeInstanceOf(ListingCut)
    expect(collected.cut?.message).toBe(words)
  })

  it("says a failed first page in the drive's words and keeps a page's entries seen before once", async () => {
    const failing = listing(7, (page) => (page === 1 ? new Error('errno 31034') : null))
    const failure = await readWhole(failing.read, { ...rule, failure: (error) => `列目录失败: ${(error as Error).message}` }).catch((error: unknown) => error)
    // Nothing was read: a failure of its own, not a cut listing.
    expect(failure).toEqual(new Error('列目录失败: errno 31034'))
    expect(failure).not.toBeInstanceOf(ListingCut)
    const overlapping = listing(5, (page) => (page === 2 ? { items: [...entries(2, 1), ...entries(3, 2)], total: 5 } : null))
    expect((await readWhole(overlapping.read, rule)).map((e) => e.id)).toEqual(['e0', 'e1', 'e2', 'e3', 'e4'])
  })

  it('passes a stop through as it was thrown and cuts a listing that never ends', async () => {
    const controller = new AbortController()
    const stop = new Error('已取消')
    const stopped = listing(7, (page) => (page === 2 ? (controller.abort(), stop) : null))
    await expect(readWhole(stopped.read, { ...rule, signal: controller.signal })).rejects.toBe(stop)
    const endless = async (page: number) => ({ items: entries(page * 3, 3) })
    await expect(readWhole(endless, { ...rule, maxPages: 4 })).rejects.toThrow(new ListingCut(ListingCut.ENDLESS))
  })
})
