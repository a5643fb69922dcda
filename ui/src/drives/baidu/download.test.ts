// The Baidu download service against the fake drive's open platform, with
// the native chunked download recorded.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { isInside } from '../common/localPaths'
import type { FolderProgress } from '../contract'
import { DiskServiceFactory } from '../serviceFactory'
import { MemorySlotStore } from '../testing/baiduSlots'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { installNativeDownloads, type NativeDownloads } from '../testing/nativeDownloads'
import { BaiduDownloadService, MORE_WITHOUT_ENTRIES, NEEDS_TOKEN_FOR_DOWNLOAD, baiduSpeedText } from './download'
import { storeTokenSource } from './officialFiles'

let session: FakeDriveSession
let native: NativeDownloads
let slots: MemorySlotStore
let service: BaiduDownloadService

beforeEach(() => {
  session = startFakeDrives()
  native = installNativeDownloads(session.ipc)
  slots = new MemorySlotStore().signIn(session.baiduUser)
  service = new BaiduDownloadService('', { tokens: storeTokenSource(() => slots) })
})

afterEach(() => stopFakeDrives())

const uk = () => session.baiduUser.uk
const metas = () => session.baidu.calls('/rest/2.0/xpan/multimedia', 'filemetas')
const listalls = () => session.baidu.calls('/rest/2.0/xpan/multimedia', 'listall')

describe('Baidu download service', () => {
  it('downloads one file with its dlink and token, four workers, the host as User-Agent and a download id', async () => {
    const [file] = session.baidu.addNodes(uk(), '/电影', [{ name: '片.mp4', size: 4096 }])
    native.progress = (args) => [{ downloaded: 1536, total: 4096, percentage: 37.5, speed: 1536, file_path: args.filePath }]
    const heard: unknown[] = []

    await expect(service.downloadFile(String(file.fs_id), '/dl', (p) => heard.push(p))).resolves.toBe(true)

    expect(native.calls).toEqual([
      {
        url: `${session.baidu.config.web}/__fake/dl/${file.fs_id}?sign=fake&access_token=${session.baiduUser.accessToken}`,
        filePath: '/dl/片.mp4',
        headers: { 'User-Agent': '127.0.0.1' },
        expectedSize: 4096,
        maxWorkers: 4,
        downloadId: expect.stringMatching(/^baidu_dl_\d+_/),
      },
    ])
    expect(heard).toEqual([{ downloaded: 1536, total: 4096, percentage: 37.5, speed: 1536, speedText: '1.5 KB/s' }])
    expect(metas()[0].query).toMatchObject({ fsids: `[${file.fs_id}]`, dlink: '1' })
  })

  it('answers errno -6 with one token refresh and one repeat, then downloads with the new token', async () => {
    const [file] = session.baidu.addNodes(uk(), '/', [{ name: 'a.bin', size: 10 }])
    const old = session.baiduUser.accessToken
    session.baidu.expireAccessToken(uk())

    await service.downloadFile(String(file.fs_id), '/dl')

    expect(session.ipc.argsOf('baidu_oauth_refresh_token')).toHaveLength(1)
    expect(metas().map((call) => call.query.access_token)).toEqual([old, session.baiduUser.accessToken])
    expect(String(native.calls[0].url)).toContain(`&access_token=${session.baiduUser.accessToken}`)
    expect(slots.slots[0].credentials?.accessToken).toBe(session.baiduUser.accessToken)
  })

  it('fails with the authorisation text when no token is stored', async () => {
    const bare = new BaiduDownloadService('', { tokens: storeTokenSource(() => new MemorySlotStore()) })
    await expect(bare.downloadFile('1', '/dl')).rejects.toThrow(NEEDS_TOKEN_FOR_DOWNLOAD)
  })

  it('downloads a folder with nested entries, reading the listing by has_more and cursor', async () => {
    session.baidu.addNodes(uk(), '/', [
      { name: 'Root', children: [{ name: 'a.txt', size: 1 }, { name: 'b.txt', size: 2 }, { name: 'sub', children: [{ name: 'c.txt', size: 3 }, { name: 'deep', children: [{ name: 'd.txt', size: 4 }] }] }] },
    ])
    session.baidu.listallPageSize = 2
    const statuses: FolderProgress[] = []

    await expect(service.downloadFolder('/Root', '/dl', (p) => statuses.push(p))).resolves.toBe(true)

    // Six entries (two folders, four files), two a page: starts 0, 2, 4 from the cursor.
    expect(listalls().map((call) => call.query.start)).toEqual(['0', '2', '4'])
    expect(native.calls.map((call) => call.filePath)).toEqual(['/dl/Root/a.txt', '/dl/Root/b.txt', '/dl/Root/sub/c.txt', '/dl/Root/sub/deep/d.txt'])
    expect(native.calls.map((call) => call.expectedSize)).toEqual([1, 2, 3, 4])
    const ids = native.calls.map((call) => String(call.downloadId))
    expect(ids.map((id) => id.slice(id.lastIndexOf('_')))).toEqual(['_0', '_1', '_2', '_3'])
    expect(new Set(ids.map((id) => id.slice(0, id.lastIndexOf('_')))).size).toBe(1)
    expect(statuses.map((s) => s.status)).toEqual(['正在读取目录…', '正在获取下载链接（4 个文件）…', '下载中：a.txt', '下载中：b.txt', '下载中：sub/c.txt', '下载中：sub/deep/d.txt', '完成 4/4'])
  })

  it.each([
    ['whose pages repeat', () => (session.baidu.repeatPages = true), '列表已截断: 服务重复返回同一页'],
    ['that announces more and gives none', () => session.baidu.failNext('/rest/2.0/xpan/multimedia', 2, 200, { errno: 0, list: [], has_more: 1, cursor: 0 }), MORE_WITHOUT_ENTRIES],
  ])('fails a folder download whose listing is cut (%s) with its words, downloads nothing and renews no token', async (_case, misbehave, words) => {
    session.baidu.addNodes(uk(), '/', [{ name: 'Root', children: [{ name: 'a.txt', size: 1 }, { name: 'b.txt', size: 2 }, { name: 'c.txt', size: 3 }] }])
    session.baidu.listallPageSize = 2
    misbehave()
    await expect(service.downloadFolder('/Root', '/dl')).rejects.toThrow(words)
    await expect(service.listAllFiles('/Root')).rejects.toThrow(words)
    expect(native.calls).toEqual([])
    expect(session.ipc.argsOf('baidu_oauth_refresh_token')).toHaveLength(0)
  })

  it('reports an empty folder and answers true', async () => {
    session.baidu.addNodes(uk(), '/', [{ name: 'Empty', children: [] }])
    const statuses: FolderProgress[] = []
    await expect(service.downloadFolder('/Empty/', '/dl', (p) => statuses.push(p))).resolves.toBe(true)
    expect(statuses.at(-1)).toEqual({ status: '文件夹为空', completed: 0, total: 0 })
    expect(native.calls).toEqual([])
  })

  it('keeps crafted "../" names inside the chosen folder', async () => {
    session.baidu.addNodes(uk(), '/', [{ name: 'Root', children: [{ name: '../../evil.txt', size: 1 }, { name: 'ok.txt', size: 1 }] }])
    const [lone] = session.baidu.addNodes(uk(), '/', [{ name: '..', size: 1 }])

    await service.downloadFolder('/Root', '/dl')
    await service.downloadFile(String(lone.fs_id), '/dl')

    const targets = native.calls.map((call) => String(call.filePath))
    expect(targets).toEqual(['/dl/Root/_/_/evil.txt', '/dl/Root/ok.txt', '/dl/_'])
    for (const target of targets) expect(isInside('/dl', target)).toBe(true)
  })

  it('gives every file of a folder its own local path: dot names, names cleaning alike, overlong names', async () => {
    const long = `${'长'.repeat(100)}.mkv`
    session.baidu.addNodes(uk(), '/', [{ name: 'Root', children: [{ name: '.', size: 1 }, { name: '..', size: 2 }, { name: '...', size: 3 }, { name: long, size: 4 }] }])
    const statuses: FolderProgress[] = []
    await expect(service.downloadFolder('/Root', '/dl', (p) => statuses.push(p))).resolves.toBe(true)
    const targets = native.calls.map((call) => String(call.filePath))
    expect(new Set(targets).size).toBe(4)
    expect([...targets].sort()).toEqual(['/dl/Root/_', '/dl/Root/_ (1)', '/dl/Root/_ (2)', `/dl/Root/${'长'.repeat(83)}.mkv`].sort())
    expect(statuses.at(-1)?.status).toBe('完成 4/4')
  })

  it('stops a folder download: the running file is cancelled by its id and no further file starts', async () => {
    session.baidu.addNodes(uk(), '/', [{ name: 'Root', children: [{ name: 'a.bin', size: 1 }, { name: 'b.bin', size: 1 }] }])
    native.hold = true
    const stop = new AbortController()
    const done = service.downloadFolder('/Root', '/dl', undefined, stop.signal)
    await new Promise((settle) => setTimeout(settle, 30))
    expect(native.running).toHaveLength(1)

    stop.abort()

    await expect(done).resolves.toBe(false)
    expect(session.ipc.argsOf('cancel_download')).toEqual([{ downloadId: native.calls[0].downloadId }])
    expect(native.calls).toHaveLength(1)
  })

  it('does nothing for a signal aborted before the start', async () => {
    const stop = new AbortController()
    stop.abort()
    await expect(service.downloadFile('1', '/dl', undefined, stop.signal)).resolves.toBe(false)
    await expect(service.downloadFolder('/Root', '/dl', undefined, stop.signal)).resolves.toBe(false)
    expect(session.baidu.requests).toEqual([])
  })

  it('tells folders from files', async () => {
    const [folder, file] = session.baidu.addNodes(uk(), '/', [{ name: 'F', children: [] }, { name: 'f.txt', size: 1 }])
    const flags = await service.getDirFlags([String(folder.fs_id), String(file.fs_id)])
    expect(Object.fromEntries(flags)).toEqual({ [folder.fs_id]: true, [file.fs_id]: false })
  })

  it.each([
    [0, '0 B/s'],
    [1536, '1.5 KB/s'],
    [1048576, '1 MB/s'],
    [1234567, '1.18 MB/s'],
    [0.5, '0.5 B/s'],
  ])('speed text of %d is %s', (speed, textOf) => {
    expect(baiduSpeedText(speed)).toBe(textOf)
  })

  it('is the registry download service of Baidu', async () => {
    DiskServiceFactory.resetInstanceForTests()
    const config = new MemoryConfig()
    config.signIn('baidu', 1, session.baiduUser.cookie)
    expect(await new DiskServiceFactory(() => config).getService('baidu', 'download')).toBeInstanceOf(BaiduDownloadService)
  })
})
