import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { QuarkFileBrowserService, QuarkTransferService } from './client'
import { SAVED_NAMES_UNKNOWN } from '../common/fid/transfer'

let s: FakeDriveSession
const browser = () => new QuarkFileBrowserService(s.cookie, FAST)
const transfer = () => new QuarkTransferService(s.cookie, FAST)
const names = (entries: { name: string }[]) => entries.map((entry) => entry.name)

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('Quark file browser', () => {
  it('pages a folder, reads it whole and recursively, with the client keys and the desktop identity', async () => {
    const [docs] = s.quark.addNodes('u1', '0', [{ name: 'docs', children: [...files(120), { name: 'deep', children: files(2, 'deep') }] }])
    const page = await browser().getFolderContent(docs, 3, 50, { sortBy: 'name' })
    expect(page.total).toBe(121)
    expect(page.hasMore).toBe(false)
    expect(page.files).toHaveLength(21)
    const sent = s.quark.calls('/1/clouddrive/file/sort')[0]
    expect(sent.query).toMatchObject({ pr: 'ucpro', fr: 'pc', uc_param_str: '', _sort: 'file_type:asc,file_name:asc', _fetch_total: '1' })
    expect(sent.headers['User-Agent']).toContain('quark-cloud-drive/3.18.0')
    expect(sent.headers.Cookie).toBe(s.cookie)

    const flat = await browser().getAllFolderContent(docs)
    expect(flat).toHaveLength(121)
    const deep = await browser().getAllFolderContent('0', true)
    expect(names(deep)).toEqual(expect.arrayContaining(['docs', 'deep', 'file-120.txt', 'deep-002.txt']))
  })

  it('resolves paths beyond the first page of a folder and builds breadcrumbs', async () => {
    // 130 folders: "target" sorts after the first 100.
    const [top] = s.quark.addNodes('u1', '0', [{ name: 'top', children: [...files(120).map((f) => ({ name: `a-${f.name}`, children: [] })), { name: 'target', children: [{ name: 'leaf', children: [] }] }] }])
    const leaf = s.quark.find('u1', '/top/target/leaf')!
    expect(await browser().getFolderFidByPath('/top//target/leaf/')).toBe(leaf.fid)
    expect(await browser().getFolderFidByPath('/')).toBe('0')
    await expect(browser().getFolderFidByPath('/top/missing')).rejects.toThrow('找不到文件夹: missing')
    const crumbs = await browser().buildBreadcrumbs('/top/target/nope')
    expect(crumbs).toEqual([
      { name: '根目录', fid: '0', path: '/' },
      { name: 'top', fid: top, path: '/top' },
      { name: 'target', fid: s.quark.find('u1', '/top/target')!.fid, path: '/top/target' },
    ])
  })

  it('searches the whole drive or one folder; folders are the entries of type 0', async () => {
    const [music] = s.quark.addNodes('u1', '0', [{ name: 'music', children: [{ name: 'song.mp3', size: 5 }, { name: 'song-folder', children: [] }] }])
    s.quark.addNodes('u1', '0', [{ name: 'song-other.txt' }])
    const everywhere = await browser().globalSearch('song')
    expect(everywhere.total).toBe(3)
    expect(everywhere.files.find((f) => f.name === 'song-folder')?.isDirectory).toBe(true)
    expect(everywhere.files.find((f) => f.name === 'song.mp3')).toMatchObject({ isDirectory: false, path: '/music/song.mp3' })
    const inside = await browser().searchInFolder('song', music)
    expect(names(inside.files).sort()).toEqual(['song-folder', 'song.mp3'])
    const search = s.quark.calls('/1/clouddrive/file/search')
    expect(search[0].query.pdir_fid).toBeUndefined()
    expect(search[0].query.uc_param_str).toBeUndefined()
    expect(search[1].query.pdir_fid).toBe(music)
  })
})

describe('Quark share links', () => {
  it.each([
    ['https://H/s/abc123?pwd=wxyz', undefined, 'abc123', 'wxyz'],
    ['https://H/s/abc123?pwd=wxyz', 'Given1', 'abc123', 'Given1'],
    ['链接：http://H/s/Zz9 提取码：k3Lm', undefined, 'Zz9', 'k3Lm'],
    ['https://H/s/abc 8q8q', undefined, 'abc', '8q8q'],
    ['https://H/s/abc', undefined, 'abc', ''],
  ])('parses %s', (link, pwd, id, code) => {
    const host = new URL(s.quark.config.web).host
    const parsed = transfer().parseShareUrlAndPwd(link.replace('H', host), pwd)
    expect(parsed).toEqual({ shareUrl: `https://${host}/s/${id}`, pwdId: id, sharePwd: code })
  })

  it('rejects links of other hosts', () => {
    expect(() => transfer().parseShareUrlAndPwd(`${s.uc.config.web}/s/abc`)).toThrow('无效的分享链接格式')
    expect(transfer().validateShareUrl(' ')).toEqual({ valid: false, error: '分享链接不能为空' })
    expect(transfer().validateShareUrl(`${s.uc.config.web}/s/abc`)).toEqual({ valid: false, error: '请输入有效的夸克网盘分享链接' })
  })

  it('reads every page of a share, with the pass code, on the share-page host', async () => {
    const share = s.quark.addShare({ title: '合集', passcode: 'ab12', items: files(150) })
    const info = await transfer().getShareInfo(`${s.quark.shareUrl(share)}?pwd=ab12`)
    expect(info.fileList).toHaveLength(150)
    expect(info).toMatchObject({ title: 'file-001.txt', fileCount: 150, pwd_id: share.pwd_id, is_owner: 0 })
    const detail = s.quark.calls('/1/clouddrive/share/sharepage/detail')
    expect(detail.map((call) => call.query._page)).toEqual(['1', '2', '3'])
    expect(detail[0].host).toBe(new URL(s.quark.config.shareApi).host)
    expect(detail[0].headers.Referer).toBe(`${s.quark.config.web}/s/${share.pwd_id}`)
    await expect(transfer().getShareInfo(s.quark.shareUrl(share))).rejects.toThrow(/^解析分享链接失败: .*提取码错误/)
  })
})

describe('Quark share saving', () => {
  it('saves a 150-item share as a chunk of 100 and a chunk of 50', async () => {
    const share = s.quark.addShare({ title: '合集', items: files(150) })
    const client = transfer()
    const result = await client.transferFile(await client.getShareInfo(s.quark.shareUrl(share)), '0')
    expect(result).toMatchObject({ success: true, fileName: '150个文件 - file-001.txt', resolvedBy: 'transferred_files', reusedExisting: false })
    expect(s.quark.children('u1', '0')).toHaveLength(150)
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save').map((call) => (call.body!.fid_list as string[]).length)).toEqual([100, 50])
  })

  it('halves a chunk that exceeds the file-count limit and retries at the same position', async () => {
    const share = s.quark.addShare({ title: '合集', items: files(150) })
    s.quark.saveLimit = 60
    const client = transfer()
    const result = await client.transferFile(await client.getShareInfo(s.quark.shareUrl(share)), '0')
    expect(result.success).toBe(true)
    expect(s.quark.children('u1', '0')).toHaveLength(150)
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save').map((call) => (call.body!.fid_list as string[]).length)).toEqual([100, 50, 100, 50, 50])
  })

  it('fills a same-named folder child by child when a single folder exceeds the limit', async () => {
    const share = s.quark.addShare({ title: '大包', items: [{ name: '大包', children: [...files(30), { name: 'sub', children: files(12, 'sub') }] }] })
    s.quark.saveLimit = 10
    const client = transfer()
    const result = await client.transferFile(await client.getShareInfo(s.quark.shareUrl(share)), '0')
    expect(result).toMatchObject({ success: true, fileName: '大包' })
    const folder = s.quark.find('u1', '/大包')!
    expect(folder.dir).toBe(true)
    expect(s.quark.children('u1', folder.fid)).toHaveLength(31)
    expect(s.quark.children('u1', s.quark.find('u1', '/大包/sub')!.fid)).toHaveLength(12)
    // The folder was made under a temporary name and renamed.
    expect(s.quark.calls('/1/clouddrive/file')[0].body!.file_name).toMatch(/^新建文件夹-\d{14}$/)
  })

  it('reports a file that alone exceeds the limit as too large', async () => {
    const share = s.quark.addShare({ title: 'x', items: files(2) })
    s.quark.saveLimit = 0
    const client = transfer()
    expect(await client.transferFile(await client.getShareInfo(s.quark.shareUrl(share)), '0')).toEqual({ success: false, error: '文件过大' })
  })
})

describe('Quark task waiting', () => {
  it('rides out a few failed polls but gives up after the bound with a clear error', async () => {
    const share = s.quark.addShare({ title: 'one', items: files(1) })
    const client = new QuarkTransferService(s.cookie, { ...FAST, maxConsecutivePollFailures: 4 })
    const info = await client.getShareInfo(s.quark.shareUrl(share))
    s.quark.failNext('/1/clouddrive/task', 3, 500, { status: 500, code: 500, message: '服务繁忙' })
    expect((await client.transferFile(info, '0')).success).toBe(true)

    s.quark.failNext('/1/clouddrive/task', 100, 500, { status: 500, code: 500, message: '服务繁忙' })
    const result = await client.transferFile(info, '0')
    expect(result.success).toBe(false)
    expect(!result.success && result.error).toMatch(/^任务状态查询连续失败 4 次: HTTP 500/)
    expect(s.quark.calls('/1/clouddrive/task').length).toBe(1 + 3 + 4)
  })

  it('follows running answers and ends at once when cancelled', async () => {
    const share = s.quark.addShare({ title: 'one', items: files(1) })
    const client = transfer()
    const info = await client.getShareInfo(s.quark.shareUrl(share))
    s.quark.taskPolls = 2
    expect((await client.transferFile(info, '0')).success).toBe(true)
    expect(s.quark.calls('/1/clouddrive/task').map((call) => call.query.retry_index)).toEqual(['0', '1', '2'])

    s.quark.taskPolls = 1_000_000
    s.quark.tqGap = 10_000
    const controller = new AbortController()
    const started = Date.now()
    setTimeout(() => controller.abort(), 20)
    // The save went out before the stop: the drive may hold it.
    expect(await client.transferFile(info, '0', controller.signal)).toEqual({ success: false, error: '已发送，结果未知', cancelled: true, sent: true })
    expect(Date.now() - started).toBeLessThan(1000)
  })
})

describe('Quark save artifacts', () => {
  it('resolves from the task when the before-snapshot failed, never every entry of the target', async () => {
    s.quark.addNodes('u1', '0', files(3, 'old'))
    const share = s.quark.addShare({ title: 'one', items: [{ name: 'new.txt', size: 1 }] })
    const client = transfer()
    const info = await client.getShareInfo(s.quark.shareUrl(share))
    s.quark.failNext('/1/clouddrive/file/sort', 1, 500, { status: 500, code: 500, message: 'busy' })
    const result = await client.transferFile(info, '0')
    expect(result).toMatchObject({ success: true, resolvedBy: 'task_fids', finalName: 'new.txt' })
    expect(result.success && result.transferredFiles.map((file) => file.file_name)).toEqual(['new.txt'])
  })

  it('reports a confirmed save as saved with its names unknown when the target could not be read before or after', async () => {
    const share = s.quark.addShare({ title: 'one', items: [{ name: 'new.txt', size: 1 }] })
    const client = transfer()
    const info = await client.getShareInfo(s.quark.shareUrl(share))
    s.quark.failNext('/1/clouddrive/file/sort', 2, 500, { status: 500, code: 500, message: 'busy' })
    const result = await client.transferFile(info, '0')
    expect(result).toMatchObject({ success: true, transferredFiles: [], note: SAVED_NAMES_UNKNOWN })
    expect(s.quark.children('u1', '0').map((node) => node.file_name)).toEqual(['new.txt'])
  })

  it('names existing files by the task ids, or nothing', async () => {
    const existing = s.quark.addNodes('u1', '0', files(2, 'kept'))
    const client = transfer()
    const before = s.quark.children('u1', '0').map((node) => ({ fid: node.fid }))
    const payload = { save_as: { save_as_top_fids: `${existing[1]}| x`, top_fids: [` ${existing[1]} `] } }
    expect(await client.resolveTransferArtifacts({ targetFid: '0', beforeFiles: before, taskPayload: payload })).toMatchObject({
      reusedExisting: true,
      resolvedBy: 'task_fids',
      files: [{ fid: existing[1] }],
    })
    expect(await client.resolveTransferArtifacts({ targetFid: '0', beforeFiles: null, taskPayload: {} })).toEqual({
      files: [],
      reusedExisting: false,
      resolvedBy: 'transferred_files',
    })
  })
})

describe('Quark folders', () => {
  it('creates a path once, finding existing folders beyond the first page', async () => {
    s.quark.addNodes('u1', '0', [...files(110).map((f) => ({ name: `a-${f.name}`, children: [] })), { name: 'zz', children: [] }])
    const client = transfer()
    const fid = await client.createFolderPath('//zz//new/inner/')
    expect(fid).toBe(s.quark.find('u1', '/zz/new/inner')!.fid)
    expect(await client.createFolderPath('/zz/new/inner')).toBe(fid)
    expect(s.quark.children('u1', '0').filter((node) => node.file_name === 'zz')).toHaveLength(1)
    expect(s.quark.calls('/1/clouddrive/file')).toHaveLength(2)
  })

  it('refuses to create a folder it could not prove absent', async () => {
    s.quark.addNodes('u1', '0', files(150, 'f'))
    s.quark.failNext('/1/clouddrive/file/sort', 1, 500, { status: 500, code: 500, message: 'busy' })
    const client = transfer()
    await expect(client.createFolderPath('/x')).rejects.toThrow(/^创建路径失败: \/x, 在创建 "x" 时出错: 读取文件夹列表失败/)
    expect(s.quark.calls('/1/clouddrive/file')).toHaveLength(0)
  })

  it('deletes the temporary folder when the rename fails three times', async () => {
    s.quark.failNext('/1/clouddrive/file/rename', 3, 400, { status: 400, code: 23008, message: '重名' })
    await expect(transfer().createFolder('0', 'named')).rejects.toThrow('创建文件夹失败: named, 重命名步骤失败')
    expect(s.quark.children('u1', '0')).toEqual([])
    expect(s.quark.calls('/1/clouddrive/file/delete')).toHaveLength(1)
  })
})

describe('Quark batch of links', () => {
  it('saves each link, counts failures and stops on request', async () => {
    const a = s.quark.addShare({ title: 'a', items: files(1, 'a') })
    const b = s.quark.addShare({ title: 'b', items: files(1, 'b') })
    const lines: string[] = []
    const summary = await transfer().batchTransfer([s.quark.shareUrl(a), 'not a link', s.quark.shareUrl(b)], '0', { min: 0, max: 0 }, (line) => lines.push(line))
    expect(summary).toMatchObject({ success: 2, failed: 1, total: 3 })
    expect(lines.filter((line) => line.startsWith('🔒 安全延迟'))).toHaveLength(2)
    const stopped = await transfer().batchTransfer([s.quark.shareUrl(a)], '0', undefined, (line) => lines.push(line), () => true)
    expect(stopped).toMatchObject({ success: 0, failed: 0, total: 1, results: [] })
    expect(lines.at(-1)).toBe('🛑 已停止：取消剩余转存任务')
  })
})
