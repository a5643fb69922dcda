import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { startRootView } from './rootView'
import { loaderShownAt } from './startupLoader'

let ipc: RecordingIpc
let stop: (() => void) | undefined

beforeEach(() => {
  document.body.innerHTML =
    '<div id="startup-loader"></div><div id="app"><p id="text">x</p><input id="field"><div id="editor" contenteditable="true">y</div></div>'
  ipc = installRecordingIpc()
})
afterEach(() => {
  stop?.()
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const fire = (id: string, type: string) => {
  const event = new Event(type, { bubbles: true, cancelable: true })
  document.getElementById(id)!.dispatchEvent(event)
  return event
}

describe('the root view mount sequence', () => {
  it('shows the window and starts the auth check at once', () => {
    const checkAuth = vi.fn(async () => {})
    stop = startRootView({ screenReady: new Promise(() => {}), checkAuth }).stop
    expect(ipc.calls).toEqual([{ cmd: 'plugin:window|show', args: {} }])
    expect(checkAuth).toHaveBeenCalledTimes(1)
  })

  it('logs a failing window show and goes on to hide the loader', async () => {
    vi.useFakeTimers()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    ipc.refuse('plugin:window|show', 'no window')
    stop = startRootView({ screenReady: Promise.resolve(), now: () => Date.now() }).stop
    await vi.advanceTimersByTimeAsync(1250)
    expect(warn).toHaveBeenCalledWith('[App] showWindowSafely failed:', 'no window')
    expect(document.getElementById('startup-loader')).toBeNull()
    vi.useRealTimers()
  })

  it('suppresses the web view context menu but lets the page hear the click', () => {
    const own = vi.fn()
    document.getElementById('app')!.addEventListener('contextmenu', own)
    stop = startRootView({ screenReady: Promise.resolve() }).stop
    expect(fire('text', 'contextmenu').defaultPrevented).toBe(true)
    expect(own).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['text', true],
    ['field', false],
    ['editor', false],
  ])('selection start on #%s is suppressed: %s', (id, suppressed) => {
    stop = startRootView({ screenReady: Promise.resolve() }).stop
    expect(fire(id, 'selectstart').defaultPrevented).toBe(suppressed)
  })

  it.each([
    { name: 'shown 500 ms before the mount', shownAt: -500, fadeAt: 300 },
    { name: 'shown 900 ms before the mount', shownAt: -900, fadeAt: 0 },
    { name: 'no paint reported', shownAt: undefined, fadeAt: 800 },
  ])('keeps the loader 800 ms from when it first showed ($name)', async ({ shownAt, fadeAt }) => {
    vi.useFakeTimers()
    const mount = Date.now()
    const fading = () => document.getElementById('startup-loader')?.classList.contains('startup-loader-hidden') === true
    const view = startRootView({
      screenReady: Promise.resolve(),
      now: () => Date.now(),
      shownAt: shownAt === undefined ? undefined : mount + shownAt,
    })
    stop = view.stop
    if (fadeAt > 0) {
      await vi.advanceTimersByTimeAsync(fadeAt - 1)
      expect(fading()).toBe(false)
    }
    await vi.advanceTimersByTimeAsync(fadeAt > 0 ? 1 : 0)
    expect(fading()).toBe(true)
    await vi.advanceTimersByTimeAsync(449)
    expect(document.getElementById('startup-loader')).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(document.getElementById('startup-loader')).toBeNull()
    vi.useRealTimers()
  })
})

describe('when the loader first showed', () => {
  const entries = (list: { name: string; startTime: number }[]) => ({
    getEntriesByType: (type: string) => (type === 'paint' ? list : []) as unknown as PerformanceEntryList,
  })

  it.each([
    { name: 'first paint before the contentful one', list: [{ name: 'first-paint', startTime: 40 }, { name: 'first-contentful-paint', startTime: 55 }], at: 40 },
    { name: 'only the contentful paint (WebKit)', list: [{ name: 'first-contentful-paint', startTime: 61 }], at: 61 },
    { name: 'no paint yet', list: [], at: undefined },
  ])('$name', ({ list, at }) => {
    expect(loaderShownAt(entries(list))).toBe(at)
  })
})
