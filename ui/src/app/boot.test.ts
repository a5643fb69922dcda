import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { flushPromises } from '@vue/test-utils'
import { driveModule, driveModules } from '../drives/registry'
import type { ConfigServiceLike } from '../config/types'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { registerPostProcessing, runPostProcessingWithStats } from '../postprocessing/runWithStats'
import { installPostProcessing, postProcessingPort } from '../transfer/workflowPorts'
import { boot, type BootedApp, type BootOptions } from './boot'

let ipc: RecordingIpc
let booted: BootedApp | null = null

function page(): void {
  document.body.innerHTML = '<div id="startup-loader"></div><div id="app"></div>'
}

function start(options: BootOptions = {}): BootedApp {
  booted = boot({ history: createMemoryHistory(), reload: () => {}, ...options })
  return booted
}

/** A configuration store whose first load ends when the test says so. */
function controlledConfig() {
  let finish!: () => void
  const ready = new Promise<void>((resolve) => (finish = resolve))
  const config = new MemoryConfig({ document: batchPageDocument(), storage: localStorage })
  vi.spyOn(config, 'waitForInitialization').mockReturnValue(ready)
  // The drives that declare a renewal: Baidu's STOKEN and Xunlei's token.
  const baidu = vi.spyOn(driveModule('baidu').renewal!, 'run')
  const xunlei = vi.spyOn(driveModule('xunlei').renewal!, 'run')
  return { config: config as ConfigServiceLike, finish, baidu, xunlei }
}

beforeEach(() => {
  page()
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.removeAttribute('data-started')
  document.documentElement.classList.remove('platform-mac')
  ipc = installRecordingIpc()
  for (const method of ['log', 'debug', 'warn'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  const vueWarnings = vi.mocked(console.warn).mock.calls.filter((args) => String(args[0]).startsWith('[Vue warn]'))
  expect(vueWarnings).toEqual([])
  booted?.dispose()
  booted = null
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('boot', () => {
  it('sends the application folder query, the update check and the window show first, in that order', async () => {
    let answer!: (dir: string) => void
    ipc.reply('get_app_directory', () => new Promise<string>((resolve) => (answer = resolve)))
    start()
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['get_app_directory', 'plugin:updater|check', 'plugin:window|show'])
    answer('/home/u/.local/share/com.lumdra.app')
    await flushPromises()
    expect(ipc.calls.slice(0, 3).map((c) => c.cmd)).toEqual([
      'get_app_directory',
      'plugin:updater|check',
      'plugin:window|show',
    ])
  })

  it('puts the saved theme on the html element and mounts the application', async () => {
    localStorage.setItem('lumdra-theme', 'dark')
    start()
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    await vi.waitFor(() => expect(document.querySelector('.main-layout')).not.toBeNull(), { timeout: 10_000 })
    // No acceptance stored: the terms of use lie over the window.
    expect(document.body.textContent).toContain('使用须知')
  })

  it('takes the loader away once the first screen is drawn, the configuration still loading', async () => {
    const { config } = controlledConfig()
    start({ createConfigService: () => config })
    // The loader stays its 800 ms and fades for 450 ms; the configuration never finishes here.
    await vi.waitFor(() => expect(document.getElementById('startup-loader')).toBeNull(), { timeout: 5_000 })
    expect(document.querySelector('.main-layout .dashboard')).not.toBeNull()
    // The terms of use are in the screen the loader leaves.
    expect(document.body.textContent).toContain('使用须知')
  })

  it('hands the link workflows the post-processing service', async () => {
    registerPostProcessing(null)
    installPostProcessing(null)
    start()
    expect(postProcessingPort()).not.toBeNull()
    const logged: string[] = []
    // No slot is signed in: the service itself answers with its skip line.
    await runPostProcessingWithStats(['/a'], 'quark', { enableRename: true, addLog: (message) => logged.push(message) })
    expect(logged).toContain('未找到夸克网盘Cookie信息，跳过后处理操作')
  })

  it('marks a Mac and nothing else', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')
    start()
    expect(document.documentElement.classList.contains('platform-mac')).toBe(true)
  })

  it('arms one renewal timer per drive that declares one', async () => {
    const { config, finish } = controlledConfig()
    const app = start({ createConfigService: () => config })
    finish()
    const timers = await app.refreshTimers
    expect(timers).toHaveLength(driveModules().filter((m) => m.renewal).length)
    expect(driveModules().filter((m) => m.renewal).map((m) => m.id)).toEqual(['baidu', 'xunlei'])
  })

  it('runs each refresh once when the configuration is ready, then on its own period', async () => {
    vi.useFakeTimers()
    const { config, finish, baidu, xunlei } = controlledConfig()
    start({ createConfigService: () => config })

    await vi.advanceTimersByTimeAsync(10_000)
    expect(baidu).not.toHaveBeenCalled()
    expect(xunlei).not.toHaveBeenCalled()

    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(baidu).toHaveBeenCalledTimes(1)
    expect(xunlei).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(6 * 3600_000)
    expect(baidu).toHaveBeenCalledTimes(2)
    expect(xunlei).toHaveBeenCalledTimes(1)

    await vi.advanceTimersByTimeAsync(600 * 60_000 - 6 * 3600_000)
    expect(baidu).toHaveBeenCalledTimes(2)
    expect(xunlei).toHaveBeenCalledTimes(2)
  })

  it('keeps the timers going whatever the refreshes answer', async () => {
    vi.useFakeTimers()
    const { config, finish, baidu, xunlei } = controlledConfig()
    baidu.mockRejectedValue(new Error('offline'))
    xunlei.mockImplementation(() => {
      throw new Error('broken')
    })
    start({ createConfigService: () => config })
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(console.warn).toHaveBeenCalledWith('⚠️ [Main] 百度 STOKEN 启动刷新失败:', expect.any(Error))
    expect(console.warn).toHaveBeenCalledWith('⚠️ [Main] 迅雷 token 启动刷新失败:', expect.any(Error))

    await vi.advanceTimersByTimeAsync(2 * 600 * 60_000)
    expect(baidu).toHaveBeenCalledTimes(1 + 3)
    expect(xunlei).toHaveBeenCalledTimes(1 + 2)
  })

  it('hides the loader once the configuration is ready and the minimum time is over', async () => {
    vi.useFakeTimers()
    const { config, finish } = controlledConfig()
    start({ createConfigService: () => config })
    await vi.advanceTimersByTimeAsync(100)
    finish()
    // The exact timings are the loader's own tests; here the boot only has
    // to hand over to it (the mount time reads the real clock).
    await vi.advanceTimersByTimeAsync(300)
    expect(document.getElementById('startup-loader')).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1200)
    expect(document.getElementById('startup-loader')).toBeNull()
    expect(document.getElementById('app')!.classList.contains('app-ready')).toBe(true)
  })

  it('marks the html element started once the update check has answered and the loader is gone', async () => {
    vi.useFakeTimers()
    const { config, finish } = controlledConfig()
    let answerUpdate!: () => void
    const updateCheck = new Promise<void>((resolve) => (answerUpdate = resolve))
    const { started } = start({ createConfigService: () => config, checkForUpdateSilently: () => updateCheck })
    finish()
    await vi.advanceTimersByTimeAsync(3000)
    expect(document.getElementById('startup-loader')).toBeNull()
    expect(document.documentElement.hasAttribute('data-started')).toBe(false)
    answerUpdate()
    await started
    expect(document.documentElement.hasAttribute('data-started')).toBe(true)
  })

  it('picks the start drive after the configuration has loaded', async () => {
    localStorage.setItem('selectedDisk', 'xunlei')
    const { config, finish } = controlledConfig()
    ;(config as MemoryConfig).signIn('baidu', 2, 'BDUSS=x')
    start({ createConfigService: () => config })
    await flushPromises()
    expect(localStorage.getItem('selectedDisk')).toBe('xunlei')
    finish()
    await flushPromises()
    expect(config.getCurrentDiskType()).toBe('baidu')
  })
})

describe('reload keys', () => {
  it.each([
    { keys: { key: 'r', ctrlKey: true }, reloads: true },
    { keys: { key: 'r', metaKey: true }, reloads: true },
    { keys: { key: 'F5' }, reloads: true },
    { keys: { key: 'R', ctrlKey: true, shiftKey: true }, reloads: false },
    { keys: { key: 'r' }, reloads: false },
    { keys: { key: 'F6' }, reloads: false },
  ])('$keys reloads: $reloads', ({ keys, reloads }) => {
    const reload = vi.fn()
    start({ reload })
    const event = new KeyboardEvent('keydown', { ...keys, cancelable: true, bubbles: true })
    window.dispatchEvent(event)
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0)
    expect(event.defaultPrevented).toBe(reloads)
  })
})
