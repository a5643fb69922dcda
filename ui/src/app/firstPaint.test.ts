import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterFirstPaint, FIRST_PAINT_WAIT_MS } from './firstPaint'

const shown = { visibilityState: 'visible' as DocumentVisibilityState }
const noPaintYet = { getEntriesByName: () => [] }

async function settledAfter(promise: Promise<void>, ms: number): Promise<boolean> {
  let settled = false
  void promise.then(() => (settled = true))
  await vi.advanceTimersByTimeAsync(ms)
  return settled
}

describe('afterFirstPaint', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('waits for the reported paint, then stops observing', async () => {
    vi.useFakeTimers()
    let painted = () => {}
    const stop = vi.fn()
    const waiting = afterFirstPaint({ doc: shown, perf: noPaintYet, observePaint: (p) => ((painted = p), stop) })
    expect(await settledAfter(waiting, FIRST_PAINT_WAIT_MS - 1)).toBe(false)
    painted()
    expect(await settledAfter(waiting, 0)).toBe(true)
    expect(stop).toHaveBeenCalledTimes(1)
  })

  it.each([
    { name: 'a page that has painted already', doc: shown, perf: { getEntriesByName: () => [{}] } },
    { name: 'a hidden page', doc: { visibilityState: 'hidden' as DocumentVisibilityState }, perf: noPaintYet },
  ])('settles at once for $name', async ({ doc, perf }) => {
    vi.useFakeTimers()
    const observePaint = vi.fn(() => () => {})
    expect(await settledAfter(afterFirstPaint({ doc, perf: perf as never, observePaint }), 0)).toBe(true)
    expect(observePaint).not.toHaveBeenCalled()
  })

  it('settles with a paint reported while it starts observing (a buffered entry)', async () => {
    vi.useFakeTimers()
    const stop = vi.fn()
    const waiting = afterFirstPaint({ doc: shown, perf: noPaintYet, observePaint: (painted) => (painted(), stop) })
    expect(await settledAfter(waiting, 0)).toBe(true)
    expect(stop).toHaveBeenCalledTimes(1)
  })

  it('goes on without a paint after its wait, once', async () => {
    vi.useFakeTimers()
    let painted = () => {}
    const stop = vi.fn()
    const waiting = afterFirstPaint({ doc: shown, perf: noPaintYet, observePaint: (p) => ((painted = p), stop) })
    expect(await settledAfter(waiting, FIRST_PAINT_WAIT_MS)).toBe(true)
    painted()
    expect(stop).toHaveBeenCalledTimes(1)
  })
})
