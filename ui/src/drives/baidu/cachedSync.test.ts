import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduCacheDiffSyncService, cacheKey, shortHash, type SyncCache } from './cachedSync'

let s: FakeDriveSession
let uk: number
let now: number
let disk: Map<string, string>
const HOUR = 3600 * 1000

// The retry policy's waits (seconds) are not under test here.
const NO_RETRY = <T>(operation: () => T | Promise<T>) => Promise.resolve(operation())

function service() {
  return new BaiduCacheDiffSyncService(s.baiduUser.cookie, s.baiduUser.accessToken, { ...FAST, now: () => now, random: () => 0, retry: NO_RETRY })
}

function cacheOf(url: string, base: string): SyncCache {
  return JSON.parse(disk.get(`/app/config/sync_cache/${cacheKey(url, base)}.json`)!) as SyncCache
}

beforeEach(() => {
  s = startFakeDrives()
  uk = s.baiduUser.uk
  now = 1_700_000_000_000
  disk = new Map()
  const folders = new Set<string>()
  s.ipc
    .reply('get_app_directory', () => '/app')
    .reply('file_exists', ({ path }) => disk.has(String(path)) || folders.has(String(path)))
    .reply('create_dir_all', ({ path }) => void folders.add(String(path)))
    .reply('read_text_file', ({ path }) => {
      if (!disk.has(String(path))) throw new Error('读取文件失败: 不存在')
      return disk.get(String(path))
    })
    .reply('write_text_file', ({ path, content }) => void disk.set(String(path), String(content)))
})
afterEach(stopFakeDrives)

describe('Baidu cached share sync', () => {
  it('needs the share saved by hand into the base folder first', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: files(1) }] })
    s.baidu.ensureFolder(uk, '/追更')
    const result = await service().cachedDiffSync({ shareUrl: s.baidu.shareUrl(share), targetPath: '/追更' })
    expect(result).toMatchObject({ success: false, syncType: 'cached_diff_error', message: '未找到同名文件夹 "连载"，请先转存到 /追更' })
  })

  it('indexes and saves every file of a share folder longer than one listing page', async () => {
    const share = s.baidu.addShare({ items: [{ name: '合集', children: files(250) }] })
    s.baidu.ensureFolder(uk, '/追更/合集')
    const result = await service().cachedDiffSync({ shareUrl: s.baidu.shareUrl(share), targetPath: '/追更' })
    expect(result).toMatchObject({ success: true, syncType: 'cached_diff_full_scan', transferredFiles: 250 })
    expect(s.baidu.names(uk, '/追更/合集')).toHaveLength(250)
  })

  it('scans fully first, then saves only what is new from the cache, each entry into its own folder', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: [{ name: 'ep01.mp4', size: 1 }, { name: 'ep02.mp4', size: 1 }, { name: '花絮', children: [{ name: 'a.mp4' }] }] }], pwd: 'ab12' })
    const url = s.baidu.shareUrl(share)
    // Saved by hand once; one name differs only in letter case.
    s.baidu.addNodes(uk, '/追更', [{ name: '连载', children: [{ name: 'EP01.MP4', size: 1 }, { name: '花絮', children: [{ name: 'a.mp4' }] }] }])

    const full = await service().cachedDiffSync({ shareUrl: url, extractCode: 'ab12', targetPath: '/追更' })
    expect(full).toMatchObject({ success: true, syncType: 'cached_diff_full_scan', transferredFiles: 1, message: '全量扫描同步完成: 1个新文件' })
    expect(s.baidu.names(uk, '/追更/连载')).toEqual(['花絮', 'EP01.MP4', 'ep02.mp4'])
    const first = cacheOf(url, '/追更')
    expect(first).toMatchObject({ version: 1, targetPath: '/追更/连载', shareId: String(share.shareid), shareUk: String(share.uk), shareUrlHash: shortHash(url), createdAt: now })
    expect(first.shareUrl).toBe(`${s.baidu.config.web}/s/***`)
    expect(first.syncStats).toMatchObject({ totalFiles: 4, lastNewFiles: ['ep02.mp4'], lastSkippedFiles: 3 })

    // The share grows: a file and a folder at its top, a file in a sub-folder.
    const top = s.baidu.sharedPath(share)
    s.baidu.addToShare(share, top, [{ name: 'ep03.mp4', size: 1 }, { name: '番外', children: files(2, 'sp') }])
    s.baidu.addToShare(share, `${top}/花絮`, [{ name: 'b.mp4' }])
    now += HOUR
    const savesBefore = s.baidu.calls('/share/transfer').length
    const fast = await service().cachedDiffSync({ shareUrl: url, extractCode: 'ab12', targetPath: '/追更' })
    expect(fast).toMatchObject({ success: true, syncType: 'cached_diff_incremental', transferredFiles: 5, failedFiles: 0, newFoldersCreated: 1, message: '同步完成: 新增5个文件' })
    expect(s.baidu.names(uk, '/追更/连载')).toEqual(['番外', '花絮', 'EP01.MP4', 'ep02.mp4', 'ep03.mp4'])
    expect(s.baidu.names(uk, '/追更/连载/花絮')).toEqual(['a.mp4', 'b.mp4'])
    expect(s.baidu.names(uk, '/追更/连载/番外')).toEqual(['sp-001.txt', 'sp-002.txt'])
    expect(s.baidu.calls('/share/transfer').slice(savesBefore).map((call) => call.form!.path)).toEqual(['/追更/连载', '/追更/连载/花絮'])
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list').filter((call) => call.query.dir === '/追更/连载/番外')).toHaveLength(0)
    const second = cacheOf(url, '/追更')
    expect(second.localIndex.items.map((item) => item.path)).toEqual(expect.arrayContaining(['番外', '番外/sp-001.txt', 'ep03.mp4', '花絮/b.mp4']))
    expect(second.createdAt).toBe(first.createdAt)
    expect(disk.get(`/app/config/sync_cache/${cacheKey(url, '/追更')}.json.bak`)).toBe(JSON.stringify(first, null, 2))

    now += HOUR / 2
    expect(await service().cachedDiffSync({ shareUrl: url, extractCode: 'ab12', targetPath: '/追更' })).toMatchObject({
      success: true,
      syncType: 'cached_diff_no_update',
      message: '基于缓存检查，暂无新增内容',
    })
    expect(cacheOf(url, '/追更').lastSyncAt).toBe(now)

    // Beyond two hours of the last full scan: a full scan again.
    now += 2 * HOUR
    expect(await service().cachedDiffSync({ shareUrl: url, extractCode: 'ab12', targetPath: '/追更' })).toMatchObject({ syncType: 'cached_diff_full_scan', transferredFiles: 0 })
    // A second target for the same share keeps a cache of its own.
    expect(cacheKey(url, '/追更')).not.toBe(cacheKey(url, '/别处'))
  })

  it('indexes only what was saved: a failed folder is left for the next run', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: [{ name: 'ep01.mp4' }, { name: '花絮', children: [{ name: 'a.mp4' }] }] }] })
    const url = s.baidu.shareUrl(share)
    s.baidu.addNodes(uk, '/追更', [{ name: '连载', children: [] }])
    const original = s.baidu.handle.bind(s.baidu)
    s.baidu.handle = (request) =>
      request.url.includes('/share/transfer') && request.body?.includes(encodeURIComponent('/追更/连载/花絮'))
        ? { status: 200, headers: {}, body: '{"errno":130}', set_cookies: [] }
        : original(request)
    const result = await service().cachedDiffSync({ shareUrl: url, targetPath: '/追更' })
    // "花絮" itself is new and goes whole into the target; nothing is sent into "花絮".
    expect(result).toMatchObject({ success: true, transferredFiles: 3 })
    s.baidu.addToShare(share, `${s.baidu.sharedPath(share)}/花絮`, [{ name: 'b.mp4' }])
    now += HOUR
    const failing = await service().cachedDiffSync({ shareUrl: url, targetPath: '/追更' })
    expect(failing).toMatchObject({ success: false, syncType: 'cached_diff_incremental', transferredFiles: 0, failedFiles: 1, errors: ['花絮/b.mp4: 转存失败，无权访问'] })
    const cache = cacheOf(url, '/追更')
    expect(cache.localIndex.items.map((item) => item.path)).not.toContain('花絮/b.mp4')
    expect(cache.syncStats.lastFailedFiles).toEqual([{ path: '花絮/b.mp4', error: '转存失败，无权访问', retryCount: 0 }])
  })

  it('walks the whole target again when more than half of the cached entries are gone', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: files(4) }] })
    const url = s.baidu.shareUrl(share)
    s.baidu.addNodes(uk, '/追更', [{ name: '连载', children: [] }])
    expect(await service().cachedDiffSync({ shareUrl: url, targetPath: '/追更' })).toMatchObject({ transferredFiles: 4 })
    for (const node of s.baidu.children(uk, '/追更/连载').slice(0, 3)) s.baidu.nodes.delete(node.fs_id)
    now += HOUR
    const listingsBefore = s.baidu.calls('/rest/2.0/xpan/file', 'list').length
    const again = await service().cachedDiffSync({ shareUrl: url, targetPath: '/追更' })
    expect(again).toMatchObject({ success: true, syncType: 'cached_diff_incremental', transferredFiles: 3 })
    const listed = s.baidu.calls('/rest/2.0/xpan/file', 'list').slice(listingsBefore).map((call) => call.query.limit)
    // The sampled check reads each sampled folder whole, as the full walk does: pages of 100.
    expect(listed).toEqual(['100', '100'])
    expect(s.baidu.names(uk, '/追更/连载')).toEqual(files(4).map((file) => file.name))
  })
})
