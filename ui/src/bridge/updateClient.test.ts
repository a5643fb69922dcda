import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from './testing'
import {
  SIGNATURE_REFUSED_MESSAGE,
  UPDATE_AVAILABLE_EVENT,
  checkForUpdateSilently,
  downloadAndInstallUpdate,
  formatBytes,
  getLastUpdateInfo,
  getRuntimeVersion,
  percentOf,
  resetUpdateStateForTests,
  type UpdateInfo,
  type UpdateProgress,
} from './updateClient'

let ipc: RecordingIpc

const offered = { rid: 4, currentVersion: '3.2.0', version: '3.3.0', date: null, body: 'notes', rawJson: {} }

/** The download command answers after sending `events` on its channel. */
function serveDownload(events: unknown[], outcome: () => unknown = () => null): void {
  ipc.reply('plugin:updater|download_and_install', (args) => {
    for (const event of events) ipc.emit(String(args.onEvent), event)
    return outcome()
  })
}

beforeEach(() => {
  ipc = installRecordingIpc()
  resetUpdateStateForTests()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'debug').mockImplementation(() => {})
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('downloadAndInstallUpdate', () => {
  it('checks again, downloads on a fresh channel with the new rid, then restarts', async () => {
    ipc.reply('plugin:updater|check', () => offered)
    serveDownload([])
    await expect(downloadAndInstallUpdate()).resolves.toBe(true)
    expect(ipc.calls.map((c) => c.cmd)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ])
    const [args] = ipc.argsOf('plugin:updater|download_and_install')
    expect(args.rid).toBe(4)
    expect(String(args.onEvent)).toMatch(/^__CHANNEL__:\d+$/)
    // The channel is released once the command has answered.
    expect(ipc.listenerCount(String(args.onEvent))).toBe(0)
  })

  it('does nothing when the re-check finds no update any more', async () => {
    ipc.reply('plugin:updater|check', () => null)
    await expect(downloadAndInstallUpdate()).resolves.toBe(false)
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['plugin:updater|check'])
  })

  it('reports whole percentages of the announced size, never above 100', async () => {
    ipc.reply('plugin:updater|check', () => offered)
    serveDownload([
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Progress', data: { chunkLength: 499 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Finished' },
    ])
    const seen: UpdateProgress[] = []
    await downloadAndInstallUpdate((p) => seen.push(p))
    expect(seen).toEqual([
      { downloaded: 0, total: 1000, percent: 0 },
      { downloaded: 500, total: 1000, percent: 50 },
      { downloaded: 999, total: 1000, percent: 99 },
      { downloaded: 1299, total: 1000, percent: 100 },
      { downloaded: 1299, total: 1000, percent: 100 },
    ])
  })

  it('reports no progress when the host sends no size', async () => {
    ipc.reply('plugin:updater|check', () => offered)
    serveDownload([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }])
    const onProgress = vi.fn()
    await downloadAndInstallUpdate(onProgress)
    expect(onProgress).not.toHaveBeenCalled()
  })

  it('says so when the package signature is refused, and passes other failures on', async () => {
    ipc.reply('plugin:updater|check', () => offered)
    serveDownload([], () => {
      throw 'update signature verification failed: signature does not verify'
    })
    await expect(downloadAndInstallUpdate()).rejects.toThrow(SIGNATURE_REFUSED_MESSAGE)
    serveDownload([], () => {
      throw 'download failed: HTTP 404 Not Found'
    })
    await expect(downloadAndInstallUpdate()).rejects.toBe('download failed: HTTP 404 Not Found')
    expect(ipc.argsOf('plugin:process|restart')).toHaveLength(0)
  })
})

describe('checks', () => {
  it('the silent check announces an offered update once', async () => {
    ipc.reply('plugin:updater|check', () => offered)
    const seen: UpdateInfo[] = []
    const onEvent = (e: Event) => seen.push((e as CustomEvent<UpdateInfo>).detail)
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onEvent)
    await checkForUpdateSilently()
    window.removeEventListener(UPDATE_AVAILABLE_EVENT, onEvent)
    const info = { version: '3.3.0', currentVersion: '3.2.0', date: null, body: 'notes' }
    expect(seen).toEqual([info])
    expect(getLastUpdateInfo()).toEqual(info)
    expect(console.log).toHaveBeenCalledWith('[updater] 发现新版本 3.3.0（当前 3.2.0）')
  })

  it.each([
    ['no newer version', (r: RecordingIpc) => r.reply('plugin:updater|check', () => null)],
    ['the host down', (r: RecordingIpc) => r.refuse('plugin:updater|check', 'update check failed: Couldn\'t connect to server')],
  ])('the silent check stays silent with %s', async (_, setUp) => {
    setUp(ipc)
    const onEvent = vi.fn()
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onEvent)
    await expect(checkForUpdateSilently()).resolves.toBeUndefined()
    window.removeEventListener(UPDATE_AVAILABLE_EVENT, onEvent)
    expect(onEvent).not.toHaveBeenCalled()
    expect(getLastUpdateInfo()).toBeNull()
    expect(console.log).not.toHaveBeenCalled()
  })

  it('the running version falls back to the built-in one', async () => {
    ipc.reply('plugin:app|version', () => '3.2.5')
    expect(await getRuntimeVersion()).toBe('3.2.5')
    ipc.reply('plugin:app|version', () => '')
    expect(await getRuntimeVersion()).toBe('3.2.0')
    ipc.refuse('plugin:app|version', 'no')
    expect(await getRuntimeVersion()).toBe('3.2.0')
  })
})

describe('byte sizes and percentages', () => {
  it.each([
    [undefined, '0 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [3 * 1024 ** 4, '3072.0 GB'],
  ])('%s bytes read %s', (size, text) => {
    expect(formatBytes(size)).toBe(text)
  })

  it.each([
    [999, 1000, 99],
    [1000, 1000, 100],
    [2500, 1000, 100],
    [1, 3, 33],
    [10, 0, 0],
  ])('%i of %i bytes is %i %%', (downloaded, total, percent) => {
    expect(percentOf(downloaded, total)).toBe(percent)
  })
})
