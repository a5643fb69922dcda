// The own-share services of the three drives that have them, against the
// fake drives (Xunlei: against recorded native replies).
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { BaiduShareListService } from './baidu/shareList'
import { QuarkShareListService } from './quark/shareList'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from './testing/fakeDrive'
import { XunleiShareListService } from './xunlei/shareList'

let session: FakeDriveSession

beforeEach(() => {
  session = startFakeDrives()
})

afterEach(() => stopFakeDrives())

describe('Quark own shares', () => {
  it('lists the own shares newest first with their counters, and cancels them', async () => {
    const { quark, cookie } = session
    const older = quark.addOwnShare('u1', { title: '旧', items: [{ name: 'a.txt', size: 1 }] })
    const newer = quark.addOwnShare('u1', { title: '', items: [{ name: 'b.txt' }, { name: 'c.txt' }], passcode: 'ab12' })
    Object.assign(newer, { click_pv: 7, save_pv: 0, download_pv: 2 })
    quark.addShare({ title: '别人的', items: [{ name: 'x' }] })

    const service = new QuarkShareListService(cookie)
    const page = await service.getShareListPage(1, 100)
    expect(page.total).toBe(2)
    expect(page.list.map((record) => [record.id, record.title, record.passcode, record.fileCount, record.viewCount, record.saveCount, record.downloadCount])).toEqual([
      [newer.share_id, '未命名分享', 'ab12', 2, 7, 0, 2],
      [older.share_id, '旧', '', 1, 0, 0, 0],
    ])
    const [list] = quark.calls('/1/clouddrive/share/mypage/detail')
    expect(list.query).toMatchObject({ pr: 'ucpro', fr: 'pc', _page: '1', _size: '100', _order_field: 'created_at', _order_type: 'desc', _fetch_total: '1' })
    expect(list.headers).toMatchObject({ Cookie: cookie, 'Cache-Control': 'no-cache', 'X-Forwarded-For': expect.stringMatching(/^\d+\.\d+\.\d+\.\d+$/) })

    await service.deleteShare([newer.share_id])
    expect(quark.calls('/1/clouddrive/share/delete')[0].body).toEqual({ share_ids: [newer.share_id] })
    expect((await service.getShareListPage(1, 100)).list.map((record) => record.id)).toEqual([older.share_id])
  })

  it.each([
    ['', '未登录夸克网盘'],
    ['__pus=stranger', 'require login [guest]'],
  ])('cookie "%s" fails with "%s"', async (cookie, text) => {
    await expect(new QuarkShareListService(cookie).getShareListPage(1, 100)).rejects.toThrow(text)
  })
})

describe('Baidu own shares', () => {
  it('reads the share records with their state, a page of 100 at a time', async () => {
    const { baidu, baiduUser } = session
    for (let i = 0; i < 120; i++) baidu.addOwnShare(baiduUser, { items: [{ name: `f${i}.mp4` }] })
    const dead = baidu.addOwnShare(baiduUser, { items: [{ name: 'gone' }], folder: '/已被删除', pwd: 'qw12' })
    const service = new BaiduShareListService(baiduUser.cookie, { gapMs: 0 })

    const first = await service.getShareListPage(1, 100)
    expect(first.list).toHaveLength(100)
    expect(first.total).toBe(121)
    expect(first.list[0]).toMatchObject({
      id: String(dead.shareid),
      title: 'gone',
      url: baidu.shareUrl(dead),
      passcode: 'qw12',
      createdAt: dead.ctime * 1000,
      fileCount: 1,
      valid: false,
      stateText: '文件已失效',
    })
    expect(first.list[0].original).toMatchObject({ shorturl: `1${dead.surl}` })
    expect(first.list[1]).toMatchObject({ valid: true, stateText: '正常', title: 'f119.mp4' })
    expect((await service.getShareListPage(2, 100)).list).toHaveLength(21)
    const [call] = baidu.calls('/share/record')
    expect(call.query).toMatchObject({ page: '1', num: '100', clienttype: '0', web: '1', app_id: '250528', order: 'time', desc: '1', bdstoken: baiduUser.bdstoken })
  })

  it('cancels in groups of 100 and reports a refusal with its errno', async () => {
    const { baidu, baiduUser } = session
    const shares = Array.from({ length: 130 }, (_, i) => baidu.addOwnShare(baiduUser, { items: [{ name: `f${i}` }] }))
    const service = new BaiduShareListService(baiduUser.cookie, { gapMs: 0 })
    await service.deleteShare(shares.map((share) => String(share.shareid)))
    const calls = baidu.calls('/share/cancel')
    expect(calls.map((call) => (JSON.parse(call.form!.shareid_list) as number[]).length)).toEqual([100, 30])
    expect(calls[0].query).toMatchObject({ bdstoken: baiduUser.bdstoken, channel: 'chunlei', app_id: '250528' })
    expect((await service.getShareListPage(1, 100)).list).toEqual([])

    baidu.failNext('/share/cancel', 1, 200, { errno: -9 })
    await expect(service.deleteShare(['1'])).rejects.toThrow('取消百度分享失败（errno=-9）')
    baidu.failNext('/share/record', 1, 200, { errno: 2 })
    await expect(service.getShareListPage(1, 100)).rejects.toThrow('获取百度分享列表失败（errno=2）')
    await expect(new BaiduShareListService('').getShareListPage(1, 100)).rejects.toThrow('未登录百度网盘')
  })
})

describe('Xunlei own shares', () => {
  const credential = JSON.stringify({ accessToken: 'at', deviceId: 'dev' })
  const share = (id: string, extra: Record<string, unknown> = {}) => ({
    share_id: id,
    title: `t${id}`,
    share_status: 'OK',
    expiration_left: '-1',
    create_time: '2024-01-02T03:04:05Z',
    file_num: '3',
    view_count: 4,
    restore_count: 1,
    ...extra,
  })

  it('follows the page tokens and maps the records', async () => {
    const pages: Record<string, unknown> = {
      '': { data: [share('a', { pass_code: 'x1y2' }), share('b', { share_status: 'DELETED', share_status_text: '已删除' })], next_page_token: 'p2' },
      p2: { data: [share('c', { file_num: 0, expiration_left: '5' })], next_page_token: '' },
    }
    session.ipc.reply('xunlei_my_shares', (args) => JSON.stringify(pages[String(args.pageToken)]))
    const service = new XunleiShareListService(credential)
    const first = await service.getShareListPage(1, 2)
    expect(first.list.map((record) => [record.url.replace(/^.*\/s\//, ''), record.valid, record.stateText, record.fileCount])).toEqual([
      ['a?pwd=x1y2', true, '正常', 3],
      ['b', false, '已删除', 3],
    ])
    expect(first.list[0]).toMatchObject({ createdAt: Date.parse('2024-01-02T03:04:05Z'), viewCount: 4, saveCount: 1, downloadCount: -1, permanent: true })
    const second = await service.getShareListPage(2, 2)
    expect(second.list.map((record) => [record.id, record.fileCount, record.permanent])).toEqual([['c', 1, false]])
    expect((await service.getShareListPage(3, 2)).list).toEqual([])
    expect(session.ipc.argsOf('xunlei_my_shares')).toEqual([
      { accessToken: 'at', deviceId: 'dev', pageToken: '' },
      { accessToken: 'at', deviceId: 'dev', pageToken: 'p2' },
    ])
  })

  it.each([
    ['not json', '迅雷分享列表返回非 JSON'],
    [JSON.stringify({ error: 'unauthenticated', error_description: '登录已过期' }), '登录已过期'],
  ])('a first reply %s fails with %s', async (reply, text) => {
    session.ipc.reply('xunlei_my_shares', () => reply)
    await expect(new XunleiShareListService(credential).getShareListPage(1, 100)).rejects.toThrow(text)
  })

  it('cancels through the native command and needs a credential', async () => {
    session.ipc.reply('xunlei_cancel_shares', () => JSON.stringify({ error: 'x', error_description: '分享不存在' }))
    await expect(new XunleiShareListService(credential).deleteShare(['a'])).rejects.toThrow('分享不存在')
    expect(session.ipc.argsOf('xunlei_cancel_shares')).toEqual([{ accessToken: 'at', deviceId: 'dev', shareIds: ['a'] }])
    await expect(new XunleiShareListService('{}').deleteShare(['a'])).rejects.toThrow('未登录迅雷云盘')
  })
})
