import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { startRootView } from './rootView'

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
    stop = startRootView({ configReady: new Promise(() => {}), checkAuth }).stop
    expect(ipc.calls).toEqual([{ cmd: 'plugin:window|show', args: {} }])
    expect(checkAuth).toHaveBeenCalledTimes(1)
  })

  it('logs a failing window show and goes on to hide the loader', async () => {
    vi.useFakeTimers()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    ipc.refuse('plugin:window|show', 'no window')
    stop = startRootView({ configReady: Promise.resolve(), now: () => Date.now() }).stop
    await vi.advanceTimersByTimeAsync(1250)
    expect(warn).toHaveBeenCalledWith('[App] showWindowSafely failed:', 'no window')
    expect(document.getElementById('startup-loader')).toBeNull()
    vi.useRealTimers()
  })

  it('suppresses the web view context menu but lets the page hear the click', () => {
    const own = vi.fn()
    document.getElementById('app')!.addEventListener('contextmenu', own)
    stop = startRootView({ configReady: Promise.resolve() }).stop
    expect(fire('text', 'contextmenu').defaultPrevented).toBe(true)
    expect(own).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['text', true],
    ['field', false],
    ['editor', false],
  ])('selection start on #%s is suppressed: %s', (id, suppressed) => {
    stop = startRootView({ configReady: Promise.resolve() }).stop
    expect(fire(id, 'selectstart').defaultPrevented).toBe(suppressed)
  })
})
