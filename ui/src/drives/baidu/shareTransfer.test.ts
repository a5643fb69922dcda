import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduTransferService } from './shareTransfer'

let s: FakeDriveSession
let uk: number
const NO_RETRY = { retry: <T>(operation: () => T | Promise<T>) => Promise.resolve(operation()) }
const service = (options = {}) => new BaiduTransferService(s.baiduUser.cookie, { ...FAST, ...NO_RETRY, ...options })
const saves = () => s.baidu.calls('/share/transfer')

beforeEach(() => {
  s = startFakeDrives()
  uk = s.baiduUser.uk
  s.baidu.ensureFolder(uk, '/收')
})
afterEach(stopFakeDrives)

describe('Baidu share verification', () => {
  it('reads every root item of a share with 25 of them, through the pass code', async () => {
    const share = s.baidu.addShare({ items: files(25), pwd: 'ab12' })
    const info = await service().verifyShareLink(s.baidu.shareUrl(share), 'ab12')
    expect(info.fileList).toHaveLength(25)
    expect(info).toMatchObject({ shareid: String(share.shareid), uk: String(share.uk), user_id: String(share.uk), filename: '25个文件' })
    expect(s.baidu.calls('/share/list').map((call) => call.query.page)).toEqual(['1', '2'])
    expect(s.baidu.calls('/share/list')[0].headers.Cookie).toContain(`BDCLND=${share.randsk}`)
  })

  it('verifies a long-form link against the share page "/s/1<surl>"', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'one', children: files(1) }] })
    const info = await service().verifyShareLink(`${s.baidu.config.web}/share/init?surl=${share.surl}`)
    expect(info).toMatchObject({ filename: 'one', fileList: [{ server_filename: 'one', isdir: 1 }] })
    expect(s.baidu.calls('/share/list')[0].query.shorturl).toBe(share.surl)
  })

  it('clears BDCLND and verifies once more when the listing answers -9; a second failure is final', async () => {
    const share = s.baidu.addShare({ items: files(1), pwd: 'ab12' })
    s.baidu.failNext('/share/list', 1, 200, { errno: -9 })
    expect((await service().verifyShareLink(s.baidu.shareUrl(share), 'ab12')).fileList).toHaveLength(1)
    expect(s.baidu.calls('/share/verify')).toHaveLength(2)
    s.baidu.failNext('/share/list', 2, 200, { errno: -9 })
    await expect(service().verifyShareLink(s.baidu.shareUrl(share), 'ab12')).rejects.toThrow('获取分享文件列表失败，错误码: -9')
  })

  it.each([
    ['last in the cookie, without a ";" after it', (cookie: string) => cookie],
    ['first in the cookie, with a ";" after it', (cookie: string) => `BDCLND=stale; ${cookie}`],
  ])('re-verifies without BDCLND when it stands %s', async (_case, cookieOf) => {
    const share = s.baidu.addShare({ items: files(1), pwd: 'ab12' })
    s.baidu.failNext('/share/list', 1, 200, { errno: -9 })
    await new BaiduTransferService(cookieOf(s.baiduUser.cookie), { ...FAST, ...NO_RETRY }).verifyShareLink(s.baidu.shareUrl(share), 'ab12')
    const [, again] = s.baidu.calls('/share/verify')
    expect(again.headers.Cookie).not.toContain('BDCLND=')
    expect(again.headers.Cookie).toContain(`BDUSS=${s.baiduUser.bduss}`)
  })

  it.each([
    ['cancelled', '分享链接已失效'],
    ['missing', '分享的文件不存在'],
    ['blocked', '链接有问题'],
  ] as const)('turns a %s share page into %s', async (state, text) => {
    const share = s.baidu.addShare({ items: files(1), state })
    await expect(service().verifyShareLink(s.baidu.shareUrl(share))).rejects.toThrow(text)
  })

  it('fails a wrong pass code with the verification text', async () => {
    const share = s.baidu.addShare({ items: files(1), pwd: 'ab12' })
    await expect(service().verifyShareLink(s.baidu.shareUrl(share), 'zzzz')).rejects.toThrow('提取码验证失败: 提取码验证失败，错误码: -9')
  })
})

describe('Baidu share saving', () => {
  it('saves through the task and names only what this save produced', async () => {
    s.baidu.addNodes(uk, '/收', files(3, 'old'))
    const share = s.baidu.addShare({ items: [{ name: 'new.txt', size: 1 }, { name: 'old-001.txt', size: 1 }] })
    s.baidu.taskPolls = 2
    const transfer = service()
    const result = await transfer.transferFiles(await transfer.verifyShareLink(s.baidu.shareUrl(share)), '/收')
    expect(result).toMatchObject({ success: true, message: '转存成功' })
    const produced = result.success ? result.transferredFiles.map((file) => file.filename).sort() : []
    expect(produced).toEqual(['new.txt', 'old-001(1).txt'])
    expect(s.baidu.calls('/share/taskquery')).toHaveLength(3)
  })

  it.each(['unknown', 'stuck', 'failed'] as const)('fails a task that ends %s, and never sends the save again', async (outcome) => {
    const share = s.baidu.addShare({ items: files(2) })
    s.baidu.taskOutcome = outcome
    const transfer = service({ taskTimeoutMs: 30 })
    const result = await transfer.transferFiles(await transfer.verifyShareLink(s.baidu.shareUrl(share)), '/收')
    expect(result).toMatchObject({ success: false, error: expect.stringContaining('转存任务未完成或失败') })
    expect(saves()).toHaveLength(1)
  })

  it('reports a save answered errno 4 with a duplicate list as the existing file', async () => {
    const share = s.baidu.addShare({ items: files(1) })
    s.baidu.failNext('/share/transfer', 1, 200, { errno: 4, show_msg: '', duplicated: { total: 1, list: [{ fs_id: 9, server_filename: 'file-001.txt', isdir: 0 }] } })
    const transfer = service()
    const result = await transfer.transferFiles(await transfer.verifyShareLink(s.baidu.shareUrl(share)), '/收')
    expect(result).toMatchObject({ success: true, duplicated: true, existingFile: { server_filename: 'file-001.txt' }, transferredFiles: [{ filename: 'file-001.txt', fs_id: '9' }] })
  })

  it('splits the save of one large root folder: children into "<target>/<folder>", folder chunks from 5 down to 1', async () => {
    const folders = Array.from({ length: 6 }, (_, i) => ({ name: `季${i + 1}`, children: files(2, `s${i + 1}`) }))
    const share = s.baidu.addShare({ items: [{ name: '合集', children: [...files(2), ...folders, { name: '特别篇', children: files(7, 'sp') }] }] })
    s.baidu.saveLimit = 5
    const transfer = service()
    const result = await transfer.transferFiles(await transfer.verifyShareLink(s.baidu.shareUrl(share)), '/收')
    expect(result).toMatchObject({ success: true, message: '递归转存成功' })
    expect(result.success && result.transferredFiles.map((file) => file.path)).toEqual(['/收/合集'])
    expect(s.baidu.names(uk, '/收/合集')).toEqual(['季1', '季2', '季3', '季4', '季5', '季6', '特别篇', 'file-001.txt', 'file-002.txt'])
    expect(s.baidu.names(uk, '/收/合集/特别篇')).toHaveLength(7)
    const sizes = saves().map((call) => (JSON.parse(call.form!.fsidlist) as number[]).length)
    expect(sizes.slice(0, 4)).toEqual([1, 2, 5, 2])
  })

  it('never reports a split save as saved when an item could not be saved', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'a', children: files(2) }, { name: 'b', children: files(2) }, { name: 'c.txt' }] })
    s.baidu.saveLimit = 2
    // The whole share is too large; then "c.txt" alone is refused outright.
    const transfer = service()
    const info = await transfer.verifyShareLink(s.baidu.shareUrl(share))
    const refused = info.fileList.find((item) => item.server_filename === 'c.txt')!
    const original = s.baidu.handle.bind(s.baidu)
    s.baidu.handle = (request) =>
      request.body?.includes(`fsidlist=%5B${refused.fs_id}%5D`) ? { status: 200, headers: {}, body: '{"errno":130}', set_cookies: [] } : original(request)
    const result = await transfer.transferFiles(info, '/收')
    expect(result).toEqual({ success: false, error: '部分项目转存失败：成功 2 个，失败 1 个（c.txt）' })
    expect(s.baidu.names(uk, '/收')).toEqual(['a', 'b'])
  })
})

describe('Baidu deletion', () => {
  it('succeeds at once for a missing path, deletes an existing one, and fails when the parent cannot be read', async () => {
    s.baidu.addNodes(uk, '/收', [{ name: 'x.txt' }])
    const transfer = service()
    expect(await transfer.deleteFile('/收/none.txt')).toEqual({ success: true })
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'filemanager')).toHaveLength(0)
    expect(await transfer.deleteFiles(['/收/x.txt', '/收/none.txt'])).toEqual({ success: 2, failed: 0, errors: [] })
    expect(s.baidu.names(uk, '/收')).toEqual([])
    s.baidu.addNodes(uk, '/收', [{ name: 'y.txt' }])
    s.baidu.failNext('/api/list', 1, 200, { errno: 31034 })
    expect(await transfer.deleteFile('/收/y.txt')).toEqual({ success: false, error: expect.stringContaining('读取父目录失败') })
    expect(s.baidu.names(uk, '/收')).toEqual(['y.txt'])
  })

  it('fails a delete the drive keeps refusing with errno 111', async () => {
    s.baidu.addNodes(uk, '/收', [{ name: 'x.txt' }])
    s.baidu.busyReplies = 1
    expect(await service().deleteFile('/收/x.txt')).toEqual({ success: false, error: '有其他应用正在操作，请稍后再试' })
  })
})
