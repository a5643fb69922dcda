import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { hideStartupLoader, holdStartupLoader } from './startupLoader'

function page(): void {
  document.body.innerHTML = '<div id="startup-loader"></div><div id="app"></div>'
}

const loader = () => document.getElementById('startup-loader')
const fading = () => loader()?.classList.contains('startup-loader-hidden') === true
const appReady = () => document.getElementById('app')!.classList.contains('app-ready')

beforeEach(() => {
  vi.useFakeTimers()
  page()
})
afterEach(() => {
  vi.useRealTimers()
})

type Config = { settles: 'resolve' | 'reject' | 'never'; at?: number }

function configAfter({ settles, at = 0 }: Config): Promise<void> {
  if (settles === 'never') return new Promise(() => {})
  return new Promise((resolve, reject) =>
    setTimeout(() => (settles === 'resolve' ? resolve() : reject(new Error('load failed'))), at),
  )
}

describe('the start-up loader', () => {
  it.each([
    { name: 'first screen drawn at 100 ms', config: { settles: 'resolve', at: 100 }, fadeAt: 800 },
    { name: 'first screen failing at 100 ms', config: { settles: 'reject', at: 100 }, fadeAt: 800 },
    { name: 'first screen drawn at 1500 ms', config: { settles: 'resolve', at: 1500 }, fadeAt: 1500 },
    { name: 'first screen never drawn', config: { settles: 'never' }, fadeAt: 2600 },
  ] satisfies { name: string; config: Config; fadeAt: number }[])('$name: fades at $fadeAt ms, gone 450 ms later', async ({ config, fadeAt }) => {
    const start = Date.now()
    const done = holdStartupLoader(configAfter(config), { start, now: () => Date.now() })

    await vi.advanceTimersByTimeAsync(fadeAt - 1)
    expect(fading()).toBe(false)
    expect(appReady()).toBe(false)

    await vi.advanceTimersByTimeAsync(1)
    expect(fading()).toBe(true)
    expect(appReady()).toBe(true)

    await vi.advanceTimersByTimeAsync(449)
    expect(loader()).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(loader()).toBeNull()
    await expect(done).resolves.toBeUndefined()
  })

  it('counts the minimum time from the mount, not from the call', async () => {
    // Mounted 500 ms before the loader is held: 300 ms are left.
    const done = holdStartupLoader(Promise.resolve(), { start: Date.now() - 500, now: () => Date.now() })
    await vi.advanceTimersByTimeAsync(299)
    expect(fading()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(fading()).toBe(true)
    await vi.advanceTimersByTimeAsync(450)
    await done
  })

  it('stays until its own clock says 800 ms, when the timer fires early on that clock', async () => {
    const t0 = Date.now()
    // A clock a little behind the timers: 799 ms when the 800 ms timer fires.
    const done = holdStartupLoader(Promise.resolve(), { start: 0, now: () => Math.floor((Date.now() - t0) * 0.999) })
    await vi.advanceTimersByTimeAsync(800)
    expect(fading()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(fading()).toBe(true)
    await vi.advanceTimersByTimeAsync(450)
    await done
  })

  it('leaves no wait limit pending once the configuration is ready', async () => {
    const done = holdStartupLoader(Promise.resolve(), { now: () => Date.now() })
    await vi.advanceTimersByTimeAsync(800 + 450)
    await done
    expect(vi.getTimerCount()).toBe(0)
  })

  it('without a loader only marks the application ready', async () => {
    loader()!.remove()
    await expect(hideStartupLoader()).resolves.toBeUndefined()
    expect(appReady()).toBe(true)
  })
})
