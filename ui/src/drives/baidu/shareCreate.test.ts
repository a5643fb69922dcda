import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { DiskServiceFactory } from '../serviceFactory'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduShareApiService } from './shareCreate'
import { BaiduTransferService } from './shareTransfer'
import { BaiduFileBrowserService } from './webBrowser'

let s: FakeDriveSession
let uk: number
const NO_RETRY = { retry: <T>(operation: () => T | Promise<T>) => Promise.resolve(operation()) }

beforeEach(() => {
  s = startFakeDrives()
  uk = s.baiduUser.uk
})
afterEach(stopFakeDrives)

describe('Baidu share creation', () => {
  it.each([
    [{ password: 'k9z2' }, 'k9z2'],
    [{ password: 'abc' }, /^[a-z0-9]{4}$/],
    [{}, /^[a-z0-9]{4}$/],
  ])('shares one file with options %o; the link reads back with its pass code', async (options, code) => {
    const [node] = s.baidu.addNodes(uk, '/发', [{ name: 'a.mp4', size: 5 }])
    const answer = await new BaiduShareApiService(s.baiduUser.cookie, FAST).shareFile({ fs_id: node.fs_id, path: node.path, filename: 'a.mp4' }, options)
    expect(answer).toMatchObject({ success: true, message: 'a.mp4', sharePassword: expect.stringMatching(typeof code === 'string' ? `^${code}$` : code) })
    const sent = s.baidu.calls('/share/pset')[0]
    expect(sent.form).toMatchObject({ period: '0', fid_list: `[${node.fs_id}]`, schannel: '4', eflag_disable: 'true', pwd: answer.success ? answer.sharePassword : '' })
    expect(sent.query.bdstoken).toBe(s.baiduUser.bdstoken)
    const url = answer.success ? answer.shareUrl : ''
    expect(url).toMatch(/\?pwd=[a-z0-9]{4}$/)
    const info = await new BaiduTransferService(s.baiduUser.cookie, FAST).verifyShareLink(url.split('?')[0], url.split('pwd=')[1])
    expect(info.fileList.map((item) => item.server_filename)).toEqual(['a.mp4'])
  })

  it('re-resolves a stale fs_id by path once after errno 2', async () => {
    const [node] = s.baidu.addNodes(uk, '/发', [{ name: 'b.txt' }])
    const service = new BaiduShareApiService(s.baiduUser.cookie, { ...FAST, ...NO_RETRY })
    expect(await service.shareFile({ fs_id: 424242, path: node.path, filename: 'b.txt' })).toMatchObject({ success: true })
    expect(s.baidu.calls('/share/pset').map((call) => call.form!.fid_list)).toEqual(['[424242]', `[${node.fs_id}]`])
    const failed = await service.shareFile({ fs_id: 77, filename: 'x' })
    expect(failed).toEqual({ success: false, error: '分享失败：参数错误，请检查后重试', message: '分享失败：参数错误，请检查后重试' })
    expect(await service.shareFile({ fs_id: ' ' })).toMatchObject({ success: false, error: '百度分享失败：缺少有效的 fs_id' })
  })

  it('is the Baidu share-creation capability of the registry, built from the slot’s own cookie', async () => {
    const nodes = s.baidu.addNodes(uk, '/发', files(2))
    const config = new MemoryConfig()
    config.signIn('baidu', 3, s.baiduUser.cookie)
    const factory = new DiskServiceFactory(() => config)
    const capability = await factory.getService('baidu', 'share', false, { slotId: 3 })
    const answer = await capability!.createShareLink(nodes.map((node) => String(node.fs_id)), '2个文件', { password: 'q1w2' })
    expect(answer).toMatchObject({ success: true, sharePassword: 'q1w2', message: '2个文件' })
    expect(await factory.getService('baidu', 'fileBrowser', false, { slotId: 3 })).toBeInstanceOf(BaiduFileBrowserService)
  })
})

describe('Baidu file browser', () => {
  it('lists by path with the sort table, converts entries, and walks subfolders', async () => {
    s.baidu.addNodes(uk, '/', [{ name: '剧', children: [{ name: 'b.mkv', size: 9 }, { name: 'a.mkv', size: 20 }, { name: '花絮', children: files(2) }] }])
    const browser = new BaiduFileBrowserService(s.baiduUser.cookie, FAST)
    const page = await browser.getFolderContent('/剧', 1, 100, { sortBy: 'size_desc' })
    expect(page.files.map((entry) => entry.name)).toEqual(['a.mkv', 'b.mkv', '花絮'])
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list')[0].query).toMatchObject({ order: 'size', desc: '1', dir: '/剧', start: '0', limit: '100' })
    expect(page.files[0]).toMatchObject({ isDirectory: false, size: 20, path: '/剧/a.mkv', parentId: '/剧', id: expect.stringMatching(/^\d+$/) })
    const all = await browser.getAllFolderContent('/剧', true)
    expect(all.map((entry) => entry.path)).toEqual(expect.arrayContaining(['/剧/花絮/file-001.txt', '/剧/花絮/file-002.txt']))
    await expect(browser.getFolderContent('/无')).rejects.toThrow('获取文件列表失败：文件或目录不存在')
  })

  it('lists with the open-platform token when the account has no cookie', async () => {
    s.baidu.addNodes(uk, '/', [{ name: 'x.txt' }])
    const browser = new BaiduFileBrowserService('', FAST)
    browser.setOfficialToken(s.baiduUser.accessToken)
    expect((await browser.getFolderContent('/')).files.map((entry) => entry.name)).toEqual(['x.txt'])
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list')[0].query.access_token).toBe(s.baiduUser.accessToken)
  })
})
