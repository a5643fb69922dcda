import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { installNativeDownloads, type NativeDownloads } from '../testing/nativeDownloads'
import { DOWNLOAD_CANCELLED, formatSize, formatSpeed, newDownloadId, runChunkedDownload } from './nativeDownload'

let ipc: RecordingIpc
let native: NativeDownloads

beforeEach(() => {
  ipc = installRecordingIpc()
  native = installNativeDownloads(ipc)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const request = (filePath: string, downloadId = 'dl_1') => ({ url: 'http://127.0.0.1:1/f', filePath, headers: { Cookie: 'c=1' }, expectedSize: 10, downloadId })

describe('one file through the native chunked download', () => {
  it('hears only its own target, and lets go of the listener when the command ends', async () => {
    native.progress = (args) => [
      { downloaded: 5, total: 10, percentage: 50, speed: 1536, file_path: '/other/a.bin' },
      { downloaded: 4, total: 10, percentage: 40, speed: 1536, file_path: args.filePath },
      { file_path: args.filePath },
    ]
    const heard: unknown[] = []

    await expect(runChunkedDownload(request('/dl/a.bin'), { onProgress: (p) => heard.push(p) })).resolves.toBe(true)

    expect(heard).toEqual([
      { downloaded: 4, total: 10, percentage: 40, speed: 1536, speedText: '1.5KB/s' },
      { downloaded: 0, total: 0, percentage: 0, speed: 0, speedText: '0.0B/s' },
    ])
    expect(native.calls).toEqual([{ url: 'http://127.0.0.1:1/f', filePath: '/dl/a.bin', headers: { Cookie: 'c=1' }, expectedSize: 10, downloadId: 'dl_1' }])
    expect(ipc.listenerCount('download-progress')).toBe(0)
  })

  it('releases the listener when the command fails', async () => {
    ipc.refuse('download_file_chunked', '下载失败：1 个分片未成功')
    await expect(runChunkedDownload(request('/dl/a.bin'), { onProgress: () => {} })).rejects.toBe('下载失败：1 个分片未成功')
    expect(ipc.listenerCount('download-progress')).toBe(0)
  })

  it('a stop cancels the running download by its id, repeating it until the core has registered the id', async () => {
    native.hold = true
    native.cancelMisses = 2
    const stop = new AbortController()
    const outcome = runChunkedDownload(request('/dl/big.bin', 'dl_big'), { signal: stop.signal, cancelRetryMs: 1 }).catch((e: unknown) => e)
    await vi.waitFor(() => expect(native.running).toHaveLength(1))

    stop.abort()

    expect(await outcome).toBe(DOWNLOAD_CANCELLED)
    expect(ipc.argsOf('cancel_download')).toEqual([{ downloadId: 'dl_big' }, { downloadId: 'dl_big' }, { downloadId: 'dl_big' }])
  })

  it('does not start when already stopped', async () => {
    const stop = new AbortController()
    stop.abort()
    await expect(runChunkedDownload(request('/dl/a.bin'), { signal: stop.signal })).rejects.toThrow(DOWNLOAD_CANCELLED)
    expect(native.calls).toEqual([])
  })
})

describe('download ids and texts', () => {
  it('gives downloads started in the same millisecond different ids', () => {
    vi.useFakeTimers({ now: new Date('2025-01-02T03:04:05.678Z') })
    const ids = Array.from({ length: 50 }, () => newDownloadId('baidu_dl'))
    expect(new Set(ids).size).toBe(50)
    for (const id of ids) expect(id.startsWith(`baidu_dl_${Date.now()}_`)).toBe(true)
  })

  it.each([
    [0, '0.0B/s', '0.0B'],
    [512, '512.0B/s', '512.0B'],
    [1536, '1.5KB/s', '1.5KB'],
    [1048576, '1.0MB/s', '1.0MB'],
    [5 * 1024 ** 5, '5120.0TB/s', '5120.0TB'],
  ])('%d bytes: %s, %s', (value, speed, size) => {
    expect(formatSpeed(value)).toBe(speed)
    expect(formatSize(value)).toBe(size)
  })
})
