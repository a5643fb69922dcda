import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { GlobalTicker, globalTicker, startNamedInterval, stopNamedInterval } from './globalTicker'

// Seconds (of the one-second beat) at which the task ran during `seconds`.
function runTimes(ticker: GlobalTicker, register: (task: () => void) => void, seconds: number): number[] {
  const start = Date.now()
  const times: number[] = []
  register(() => times.push((Date.now() - start) / 1000))
  vi.advanceTimersByTime(seconds * 1000)
  return times
}

describe('global ticker', () => {
  let ticker: GlobalTicker

  beforeEach(() => {
    vi.useFakeTimers()
    ticker = new GlobalTicker()
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    [2500, false, [3, 6, 9]],
    [0, false, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [1000, false, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [3000, false, [3, 6, 9]],
    [30000, false, []],
    [30000, true, [1]],
    [-50, false, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ])('interval %i ms (immediate %s) runs at %j s', (interval, immediate, expected) => {
    expect(runTimes(ticker, (task) => ticker.register('k', interval, task, { immediate }), 9)).toEqual(expected)
  })

  it('re-registering a key replaces the task and restarts its count from now', () => {
    const first = vi.fn()
    const second = vi.fn()
    ticker.register('k', 3000, first)
    vi.advanceTimersByTime(2000)
    ticker.register('k', 3000, second)
    vi.advanceTimersByTime(2000)
    expect(first).not.toHaveBeenCalled()
    expect(second).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1000)
    expect(second).toHaveBeenCalledTimes(1)
    expect(first).not.toHaveBeenCalled()
  })

  it('runs due entries in order of first registration and contains failures', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const calls: string[] = []
    ticker.register('a', 1000, () => calls.push('a'))
    ticker.register('b', 1000, () => {
      throw new Error('b failed')
    })
    ticker.register('c', 1000, () => calls.push('c'))
    ticker.register('a', 1000, () => calls.push('a2'))
    vi.advanceTimersByTime(1000)
    expect(calls).toEqual(['a2', 'c'])
    expect(error).toHaveBeenCalledWith('[globalTicker] task failed:', expect.any(Error))
    error.mockRestore()
  })

  it('does not wait for a task that returns a promise', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    let started = 0
    ticker.register('slow', 1000, () => {
      started++
      return new Promise(() => {})
    })
    ticker.register('rejecting', 1000, () => Promise.reject(new Error('late')))
    vi.advanceTimersByTime(3000)
    await Promise.resolve()
    expect(started).toBe(3)
    expect(error).toHaveBeenCalledWith('[globalTicker] task failed:', expect.any(Error))
    error.mockRestore()
  })

  it('runs its beat only while it has entries', () => {
    expect(vi.getTimerCount()).toBe(0)
    const n = ticker.startManagedInterval(() => {}, 2000)
    const stopNamed = ticker.register('named', 1000, () => {})
    expect(vi.getTimerCount()).toBe(1)
    stopNamed()
    expect(ticker.isRunning).toBe(true)
    ticker.stopManagedInterval(n)
    expect(ticker.isRunning).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('numbers managed intervals without reuse and reports their next run', () => {
    const start = Date.now()
    const task = vi.fn()
    const a = ticker.startManagedInterval(task, 2000)
    const b = ticker.startManagedInterval(task, 5000)
    expect([a, b]).toEqual([1, 2])
    expect(ticker.getManagedIntervalNextRun(b)).toBe(start + 5000)
    vi.advanceTimersByTime(2000)
    expect(ticker.getManagedIntervalNextRun(a)).toBe(start + 4000)
    ticker.stopManagedInterval(a)
    ticker.stopManagedInterval(undefined)
    expect(ticker.getManagedIntervalNextRun(a)).toBeUndefined()
    expect(ticker.getManagedIntervalNextRun(null)).toBeUndefined()
    expect(ticker.startManagedInterval(task, 1000)).toBe(3)
  })

  it('a stale unregister function leaves a newer registration of the key alone', () => {
    const task = vi.fn()
    const stale = ticker.register('k', 1000, () => {})
    ticker.register('k', 1000, task)
    stale()
    vi.advanceTimersByTime(1000)
    expect(task).toHaveBeenCalledTimes(1)
  })

  it('takes a named interval as (name, period, function, run-at-once flag)', () => {
    const start = Date.now()
    const times: Record<string, number[]> = { later: [], soon: [] }
    startNamedInterval('test:later', 3000, () => times.later.push((Date.now() - start) / 1000))
    startNamedInterval('test:soon', 3000, () => times.soon.push((Date.now() - start) / 1000), true)
    vi.advanceTimersByTime(6000)
    stopNamedInterval('test:later')
    stopNamedInterval('test:soon')
    expect(times).toEqual({ later: [3, 6], soon: [1, 4] })
    expect(globalTicker.isRunning).toBe(false)
  })

  it('keeps a named interval after the scope that started it ends, until it is stopped by name', () => {
    const task = vi.fn()
    const scope = effectScope()
    scope.run(() => startNamedInterval('test:page-wide', 1000, task))
    scope.stop()
    vi.advanceTimersByTime(2000)
    expect(task).toHaveBeenCalledTimes(2)
    stopNamedInterval('test:page-wide')
    vi.advanceTimersByTime(2000)
    expect(task).toHaveBeenCalledTimes(2)
  })

  it('releases registrations made in a scope when the scope is disposed', () => {
    const task = vi.fn()
    const scope = effectScope()
    scope.run(() => {
      ticker.register('in-scope', 1000, task)
      ticker.startManagedInterval(task, 1000)
    })
    vi.advanceTimersByTime(1000)
    expect(task).toHaveBeenCalledTimes(2)
    scope.stop()
    expect(ticker.isRunning).toBe(false)
    vi.advanceTimersByTime(5000)
    expect(task).toHaveBeenCalledTimes(2)
  })
})

describe('the ticker on an interval it is given', () => {
  it('beats when that interval fires and clears it with its last entry', () => {
    const beats: (() => void)[] = []
    const cleared: unknown[] = []
    const ticker = new GlobalTicker({
      set: (callback) => {
        beats.push(callback)
        return 'beat'
      },
      clear: (handle) => cleared.push(handle),
    })
    const ran: string[] = []
    const releaseA = ticker.register('a', 0, () => ran.push('a'))
    ticker.register('b', 0, () => ran.push('b'))
    expect(beats).toHaveLength(1)

    beats[0]()
    expect(ran).toEqual(['a', 'b'])
    releaseA()
    expect(cleared).toEqual([])
    ticker.unregister('b')
    expect(cleared).toEqual(['beat'])
    expect(ticker.isRunning).toBe(false)
  })
})
