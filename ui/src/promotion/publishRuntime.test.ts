import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPublishRuntime, type PlatformKey } from './publishRuntime'

describe('publish runtime', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function runtimeWith(publish: (key: PlatformKey) => Promise<unknown>) {
    const log: string[] = []
    const runtime = createPublishRuntime({
      publish: (key) => {
        log.push(`publish ${key}`)
        return publish(key)
      },
      cancel: (key) => {
        log.push(`cancel ${key}`)
      },
      alert: (name, message) => log.push(`alert ${name}: ${message}`),
      emit: (event) => log.push(event),
    })
    return { runtime, log }
  }

  it('publishes in the fixed order with a 3 s pause after each success and alerts a failure', async () => {
    const { runtime, log } = runtimeWith(async (key) => {
      if (key === 'weibo') throw new Error('')
    })
    const chosen = new Set<PlatformKey>(['bilibili', 'weibo', 'wordpress'])
    const outcome = runtime.run((key) => chosen.has(key))
    await vi.advanceTimersByTimeAsync(0)
    expect(log).toEqual(['auto-promotion:publish:start', 'publish wordpress'])
    await vi.advanceTimersByTimeAsync(2999)
    expect(log).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    // The failed Weibo step is not followed by a pause.
    expect(log.slice(2)).toEqual(['publish weibo', 'alert 微博: 操作失败，请重试', 'publish bilibili'])
    await vi.advanceTimersByTimeAsync(3000)
    expect(await outcome).toEqual({ ok: false, aborted: false })
    expect(log.at(-1)).toBe('auto-promotion:publish:end')
  })

  it('a stop cancels the step under way and starts no further platform', async () => {
    let finish!: () => void
    const { runtime, log } = runtimeWith((key) => (key === 'twitter' ? new Promise<void>((resolve) => (finish = resolve)) : Promise.resolve()))
    const outcome = runtime.run((key) => key === 'twitter' || key === 'tieba')
    await vi.advanceTimersByTimeAsync(0)
    await runtime.abort()
    expect(log).toContain('cancel twitter')
    finish()
    // The step under way finished its request; nothing after it started.
    expect(await outcome).toEqual({ ok: false, aborted: true, note: '已停止：Twitter 已发布；贴吧 未发布', published: ['twitter'] })
    expect(log).not.toContain('publish tieba')
    expect(log.at(-1)).toBe('auto-promotion:publish:end')
  })

  it("a stopped run's late end carries its own run and leaves the next run stoppable", async () => {
    const held: (() => void)[] = []
    const events: unknown[][] = []
    const cancels: string[] = []
    const runtime = createPublishRuntime({
      publish: () => new Promise<void>((done) => held.push(done)),
      cancel: (key) => void cancels.push(key),
      alert: () => {},
      emit: (event, run) => void events.push([event, run]),
    })
    const first = runtime.run((key) => key === 'wordpress', undefined, 1)
    await vi.advanceTimersByTimeAsync(0)
    await runtime.abort()
    runtime.reset()
    const second = runtime.run((key) => key === 'wordpress' || key === 'twitter', undefined, 2)
    await vi.advanceTimersByTimeAsync(0)
    held[0]()
    expect(await first).toMatchObject({ aborted: true, note: '已停止：WordPress 已发布' })
    expect(events).toEqual([
      ['auto-promotion:publish:start', 1],
      ['auto-promotion:publish:start', 2],
      ['auto-promotion:publish:end', 1],
    ])
    // The second run's step is still the one a stop reaches.
    await runtime.abort()
    expect(cancels).toEqual(['wordpress', 'wordpress'])
    held[1]()
    expect(await second).toEqual({ ok: false, aborted: true, note: '已停止：WordPress 已发布；Twitter 未发布', published: ['wordpress'] })
    expect(events.at(-1)).toEqual(['auto-promotion:publish:end', 2])
  })

  it('a stop during the pause ends the run at once', async () => {
    const { runtime, log } = runtimeWith(async () => undefined)
    const outcome = runtime.run(() => true)
    await vi.advanceTimersByTimeAsync(100)
    await runtime.abort()
    expect(await outcome).toEqual({
      ok: false,
      aborted: true,
      note: '已停止：WordPress 已发布；Twitter 未发布；小红书 未发布；微博 未发布；贴吧 未发布；Bilibili 未发布',
      published: ['wordpress'],
    })
    expect(log.filter((line) => line.startsWith('publish'))).toEqual(['publish wordpress'])
    expect(log).not.toContain('cancel wordpress')
  })

  it("a run of a stopped caller publishes nothing; the caller's later stop aborts the step under way", async () => {
    const stopped = new AbortController()
    stopped.abort()
    const { runtime, log } = runtimeWith(async () => {})
    expect(await runtime.run(() => true, stopped.signal)).toEqual({ ok: false, aborted: true })
    expect(log).toEqual([])

    const caller = new AbortController()
    const slow = runtimeWith(() => new Promise((done) => setTimeout(done, 5000)))
    const outcome = slow.runtime.run((key) => key === 'twitter' || key === 'weibo', caller.signal)
    await vi.advanceTimersByTimeAsync(1000)
    caller.abort()
    await vi.advanceTimersByTimeAsync(5000)
    expect(await outcome).toEqual({ ok: false, aborted: true, note: '已停止：Twitter 已发布；微博 未发布', published: ['twitter'] })
    expect(slow.log).toEqual(['auto-promotion:publish:start', 'publish twitter', 'cancel twitter', 'auto-promotion:publish:end'])
  })

  it('a step the stop ended says how far it got, with no failure alert; a failure before the stop is named', async () => {
    let reject!: (error: Error) => void
    const { runtime, log } = runtimeWith((key) => {
      if (key === 'wordpress') return Promise.reject(new Error('发布失败: HTTP 500'))
      if (key === 'twitter') return new Promise((_, fail) => (reject = fail))
      return Promise.resolve()
    })
    const outcome = runtime.run((key) => key === 'wordpress' || key === 'twitter' || key === 'weibo')
    await vi.advanceTimersByTimeAsync(0)
    await runtime.abort()
    reject(new Error('已点击发布，可能已发送'))
    expect(await outcome).toEqual({ ok: false, aborted: true, note: '已停止：WordPress 发布失败；Twitter：已点击发布，可能已发送；微博 未发布', published: [] })
    expect(log.filter((line) => line.startsWith('alert'))).toEqual(['alert WordPress: 发布失败: HTTP 500'])
  })
})
