// The Quark and UC download services against the fake drives, with the
// native chunked download recorded.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { parseDownloadInfo, parseFolderStructure, type FidDownloadTimings } from '../common/fid/download'
import { isInside } from '../common/localPaths'
import type { FolderProgress } from '../contract'
import { DiskServiceFactory } from '../serviceFactory'
import type { FakeDrive } from '../../../fakes/quark/model'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { installNativeDownloads, type NativeDownloads } from '../testing/nativeDownloads'
import { UcDownloadService } from '../uc/download'
import { QuarkDownloadService } from './download'

let session: FakeDriveSession
let native: NativeDownloads

beforeEach(() => {
  session = startFakeDrives()
  native = installNativeDownloads(session.ipc)
})

afterEach(() => {
  vi.useRealTimers()
  stopFakeDrives()
})

const FAST: Partial<FidDownloadTimings> = { pollGapMs: 1 }

const drives = [
  { name: 'quark', fake: () => session.quark, make: (timings: Partial<FidDownloadTimings> = FAST) => new QuarkDownloadService(session.cookie, timings) },
  { name: 'uc', fake: () => session.uc, make: (timings: Partial<FidDownloadTimings> = FAST) => new UcDownloadService(session.cookie, timings) },
] as const

const SHOW = [
  { name: 'Show', children: [{ name: 'a.txt', size: 3 }, { name: 'S1', children: [{ name: 'e1.mkv', size: 7 }, { name: 'deep', children: [{ name: 'x.srt', size: 5 }] }] }] },
]

function fidOf(drive: FakeDrive, path: string): string {
  return drive.find('u1', path)!.fid
}

describe.each(drives)('$name download service', ({ name, fake, make }) => {
  it('downloads one file by its direct link with the cookie, the drive headers, the size and a download id', async () => {
    const drive = fake()
    drive.addNodes('u1', '0', [{ name: '电影.mp4', size: 1234 }])
    const fid = fidOf(drive, '/电影.mp4')
    native.progress = (args) => [
      { downloaded: 9, total: 9, percentage: 100, speed: 9, file_path: '/elsewhere/电影.mp4' },
      { downloaded: 617, total: 1234, percentage: 50, speed: 1536, file_path: args.filePath },
    ]
    const heard: unknown[] = []

    await expect(make().downloadFile(fid, '/dl', (p) => heard.push(p))).resolves.toBe(true)

    expect(native.calls).toHaveLength(1)
    const [call] = native.calls
    expect(call).toMatchObject({ url: drive.downloadUrl(fid), filePath: '/dl/电影.mp4', expectedSize: 1234 })
    expect(call.maxWorkers).toBeUndefined()
    expect(String(call.downloadId)).toMatch(new RegExp(`^${name}_dl_\\d+_`))
    const headers = call.headers as Record<string, string>
    expect(Object.keys(headers)[0]).toBe('Cookie')
    expect(headers).toMatchObject({ Cookie: session.cookie, Referer: `${drive.config.web}/`, Origin: drive.config.web, 'Sec-Fetch-Site': 'cross-site' })
    expect(heard).toEqual([{ downloaded: 617, total: 1234, percentage: 50, speed: 1536, speedText: '1.5KB/s' }])
    expect(session.ipc.listenerCount('download-progress')).toBe(0)
    const [link] = drive.calls('/1/clouddrive/file/download')
    expect(link.query).toMatchObject({ sys: 'win32', ve: '3.18.0' })
    expect(link.body).toEqual({ fids: [fid], cn_sw: 'open', ab_tag: '_' })
  })

  it.each(['json', 'text'] as const)('downloads a folder with nested entries from the %s export', async (format) => {
    const drive = fake()
    drive.exportFormat = format
    drive.addNodes('u1', '0', SHOW)
    const statuses: FolderProgress[] = []

    await expect(make().downloadFolder(fidOf(drive, '/Show'), '/dl', (p) => statuses.push(p))).resolves.toBe(true)

    const targets = native.calls.map((call) => call.filePath).sort()
    expect(targets).toEqual(['/dl/Show/S1/deep/x.srt', '/dl/Show/S1/e1.mkv', '/dl/Show/a.txt'])
    expect(native.dirs).toEqual(expect.arrayContaining(['/dl/Show', '/dl/Show/S1', '/dl/Show/S1/deep']))
    const sizes = Object.fromEntries(native.calls.map((call) => [call.filePath, call.expectedSize]))
    // Links from the export carry no size (the core probes it); file ids are looked up with theirs.
    expect(sizes['/dl/Show/S1/e1.mkv']).toBe(format === 'json' ? 0 : 7)
    expect(new Set(native.calls.map((call) => call.downloadId)).size).toBe(3)
    expect(statuses.at(-1)).toEqual({ status: '文件夹下载完成，成功: 3，失败: 0', completed: 3, total: 3 })
  })

  it('keeps a crafted "../" name inside the chosen folder', async () => {
    const drive = fake()
    const [evil, dots] = drive.addNodes('u1', '0', [
      { name: '../../evil.txt', size: 1 },
      { name: '..', children: [{ name: '..\\..\\up.txt', size: 1 }, { name: 'CON', size: 1 }] },
    ])
    const service = make()
    await service.downloadFile(evil, '/dl')
    await service.downloadFolder(dots, '/dl')

    const targets = native.calls.map((call) => String(call.filePath))
    expect(targets.sort()).toEqual(['/dl/.._.._evil.txt', '/dl/_/.._.._up.txt', '/dl/_/_CON'])
    for (const target of [...targets, ...native.dirs]) expect(isInside('/dl', target)).toBe(true)
  })

  it('keeps files whose names clean alike apart, each counted once', async () => {
    const drive = fake()
    drive.addNodes('u1', '0', [{ name: 'Dots', children: [{ name: '.', size: 1 }, { name: '..', size: 2 }, { name: 'a.txt', size: 3 }, { name: 'A.TXT', size: 4 }] }])
    const statuses: FolderProgress[] = []
    await make().downloadFolder(fidOf(drive, '/Dots'), '/dl', (p) => statuses.push(p))
    const targets = native.calls.map((call) => String(call.filePath))
    expect(new Set(targets.map((target) => target.toLowerCase())).size).toBe(4)
    expect(statuses.at(-1)?.status).toBe('文件夹下载完成，成功: 4，失败: 0')
  })

  it('a stop cancels the running file natively', async () => {
    const drive = fake()
    drive.addNodes('u1', '0', [{ name: 'big.iso', size: 99 }])
    native.hold = true
    const stop = new AbortController()
    const outcome = make().downloadFile(fidOf(drive, '/big.iso'), '/dl', undefined, stop.signal).catch((e: unknown) => e)
    await vi.waitFor(() => expect(native.running).toHaveLength(1))

    stop.abort()

    expect(await outcome).toBe('下载已取消')
    expect(session.ipc.argsOf('cancel_download')).toEqual([{ downloadId: native.calls[0].downloadId }])
  })
})

describe('folder export pacing', () => {
  it('polls the folder task once a second and gives up after 30 polls', async () => {
    vi.useFakeTimers()
    const drive = session.quark
    drive.addNodes('u1', '0', SHOW)
    drive.taskPolls = 2
    const service = new QuarkDownloadService(session.cookie)
    const polls = () => drive.requests.filter((r) => r.method === 'GET' && r.path === '/1/clouddrive/download/list')

    const done = service.downloadFolder(fidOf(drive, '/Show'), '/dl')
    await vi.advanceTimersByTimeAsync(0)
    expect(polls().map((r) => r.query.retry_index)).toEqual(['0'])
    await vi.advanceTimersByTimeAsync(999)
    expect(polls()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(polls()).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1000)
    expect(polls().map((r) => r.query.retry_index)).toEqual(['0', '1', '2'])
    await expect(done).resolves.toBe(true)

    drive.taskPolls = 1000
    const late = service.downloadFolder(fidOf(drive, '/Show'), '/dl').catch((e: unknown) => e)
    await vi.advanceTimersByTimeAsync(28_999)
    expect(polls()).toHaveLength(3 + 29)
    await vi.advanceTimersByTimeAsync(1000)
    expect(polls()).toHaveLength(3 + 30)
    expect(await late).toEqual(new Error('获取下载信息超时'))
  })

  it('downloads a folder five files at a time', async () => {
    const drive = session.quark
    drive.addNodes('u1', '0', [{ name: 'Many', children: Array.from({ length: 7 }, (_, i) => ({ name: `f${i}.bin`, size: 1 })) }])
    native.hold = true
    const done = new QuarkDownloadService(session.cookie, FAST).downloadFolder(fidOf(drive, '/Many'), '/dl')

    await vi.waitFor(() => expect(native.running).toHaveLength(5))
    await new Promise((settle) => setTimeout(settle, 20))
    expect(native.calls).toHaveLength(5)
    native.running.slice(0, 4).forEach((held) => held.finish())
    await new Promise((settle) => setTimeout(settle, 20))
    expect(native.calls).toHaveLength(5)
    native.running[0].fail('下载失败：1 个分片未成功')
    await vi.waitFor(() => expect(native.calls).toHaveLength(7))
    native.running.slice().forEach((held) => held.finish())
    await expect(done).resolves.toBe(true)
  })
})

describe('stopping a folder download', () => {
  it('cancels every running file by its id and starts no more', async () => {
    const drive = session.uc
    drive.addNodes('u1', '0', [{ name: 'Many', children: Array.from({ length: 7 }, (_, i) => ({ name: `f${i}.bin`, size: 1 })) }])
    native.hold = true
    const stop = new AbortController()
    const done = new UcDownloadService(session.cookie, FAST).downloadFolder(fidOf(drive, '/Many'), '/dl', undefined, stop.signal)
    await vi.waitFor(() => expect(native.running).toHaveLength(5))

    stop.abort()

    await expect(done).resolves.toBe(false)
    const cancelled = session.ipc.argsOf('cancel_download').map((args) => args.downloadId)
    expect(cancelled.sort()).toEqual(native.calls.map((call) => call.downloadId).sort())
    expect(native.calls).toHaveLength(5)
  })
})

describe('folder export texts', () => {
  it('reads the text form: folders, their files, skipped pieces and items', () => {
    expect(parseFolderStructure('folder/sub:a.txt,b.txt;/x:y')).toEqual([
      { filename: 'a.txt', url: '', path: 'folder/sub' },
      { filename: 'b.txt', url: '', path: 'folder/sub' },
      { filename: 'y', url: '', path: 'x' },
    ])
    expect(parseFolderStructure('a:b:c; ;/q*:  ,z;/q*:w')).toEqual([{ filename: 'w', url: '', path: 'q_' }])
  })

  it('reads the JSON form, keeping entries that have a link and a name', () => {
    const text = JSON.stringify([
      { file_name: 'a.txt', download_url: 'http://h/a', path: 'sub' },
      { file_name: 'b.txt', download_url: 'http://h/b' },
      { file_name: 'no-link.txt' },
    ])
    expect(parseDownloadInfo(text)).toEqual([
      { filename: 'a.txt', url: 'http://h/a', path: 'sub' },
      { filename: 'b.txt', url: 'http://h/b', path: '' },
    ])
    expect(parseDownloadInfo('{"not":"a list"}')).toEqual([])
  })
})

describe('registration', () => {
  it.each([
    ['quark', QuarkDownloadService],
    ['uc', UcDownloadService],
  ] as const)('the registry answers the %s download service for a signed-in slot', async (drive, serviceClass) => {
    DiskServiceFactory.resetInstanceForTests()
    const config = new MemoryConfig()
    config.signIn(drive, 1, session.cookie)
    const service = await new DiskServiceFactory(() => config).getService(drive, 'download')
    expect(service).toBeInstanceOf(serviceClass)
  })
})
