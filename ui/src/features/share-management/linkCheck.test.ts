import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { findShareLinks } from './linkCheckLinks'
import { parseCsv } from '../../exchange/csv'
import { readBaiduPage } from '../../drives/baidu/linkCheck'
import { checkResultsCsv, checkShareLink, rowUpdate, type CheckDeps } from './linkCheck'

let session: FakeDriveSession
let tokenKeys: ReturnType<CheckDeps['tokenKeys']>
const deps: CheckDeps = { now: () => 42, tokenKeys: () => tokenKeys }

beforeEach(() => {
  session = startFakeDrives()
  tokenKeys = { accessToken: 'at', deviceId: 'dev' }
})

afterEach(() => stopFakeDrives())

/** Finds the one link of `line` as the page does, and checks it. */
async function check(line: string) {
  const [link] = findShareLinks(line)
  expect(link, line).toBeDefined()
  return checkShareLink(link, deps)
}

describe('Quark and UC share states', () => {
  it('reads each state from the share page replies', async () => {
    const { quark, uc } = session
    const open = quark.addShare({ title: '合集', items: [{ name: 'a.mp4' }, { name: 'b.mp4' }] })
    const locked = quark.addShare({ title: '带码', items: [{ name: 'c' }], passcode: 'ab12' })
    const expired = quark.addShare({ title: '过期', items: [{ name: 'd' }] })
    expired.expired = true
    const emptied = quark.addShare({ title: '空', items: [{ name: 'e' }] })
    emptied.topFids.splice(0)
    const onUc = uc.addShare({ title: 'UC合集', items: [{ name: 'u' }] })

    const cases: [string, object][] = [
      [quark.shareUrl(open), { state: 'valid', message: '有效', title: '合集', fileCount: 2 }],
      [quark.shareUrl(locked), { state: 'need_pwd', message: '需要提取码', title: '带码' }], // 41008
      [`${quark.shareUrl(locked)} 提取码：ab12`, { state: 'valid', title: '带码' }],
      [`${quark.config.web}/s/nothere1`, { state: 'invalid', message: '分享不存在' }], // 41006
      [quark.shareUrl(expired), { state: 'invalid', message: '已过期' }], // 41019
      [quark.shareUrl(emptied), { state: 'invalid', message: '文件已被分享者删除' }],
      [uc.shareUrl(onUc), { state: 'valid', title: 'UC合集', fileCount: 1 }],
    ]
    for (const [line, expected] of cases) expect(await check(line), line).toMatchObject({ ...expected, checkedAt: 42 })

    const [token] = quark.calls('/1/clouddrive/share/sharepage/token')
    expect(token.query).toEqual({ pr: 'ucpro', fr: 'pc' })
    expect(token.body).toEqual({ pwd_id: open.pwd_id, passcode: '' })
    expect(token.headers).toMatchObject({ Referer: `${quark.config.web}/s/${open.pwd_id}`, Origin: quark.config.web, 'Content-Type': 'application/json' })
    expect(token.headers.Cookie).toBeUndefined()
    expect(uc.calls('/1/clouddrive/share/sharepage/token')[0].query.pr).toBe('UCBrowser')
    const sent = session.ipc.argsOf('http_request')[0]
    expect(sent).toMatchObject({ request: { method: 'POST', timeout: 15000, abort_signal: expect.any(String) }, preserveRawCookie: false })
  })

  it.each([
    [{ code: 1, message: '分享已被违规封禁' }, 'invalid', '分享已被违规封禁'],
    [{ code: 1, message: '服务器繁忙' }, 'unknown', '服务器繁忙'],
    [{ code: 1 }, 'unknown', '无法获取分享令牌'],
  ])('a token refusal %o is %s', async (body, state, message) => {
    session.quark.failNext('/1/clouddrive/share/sharepage/token', 1, 400, body)
    expect(await check(`${session.quark.config.web}/s/abc1`)).toMatchObject({ state, message })
  })
})

describe('Baidu share pages', () => {
  it.each([
    ['{"share_page_type": "error"}', false, 'invalid', '链接失效'],
    ['{"errno" : -7}', false, 'invalid', '链接失效'],
    ['{"errno":0} 请输入提取码', false, 'need_pwd', '需要提取码'],
    ['{"errno":0} 请输入提取码', true, 'valid', '有效'],
    ['{"errno":0}', false, 'valid', '有效'],
    ['{"errno":-9}', true, 'invalid', '链接失效(-9)'],
    ['<dt>请输入提取码：</dt>', false, 'need_pwd', '需要提取码'],
    ['<html>其他</html>', false, 'unknown', '无法判定'],
  ])('%s (code given: %s) is %s', (page, hasCode, state, message) => {
    expect(readBaiduPage(page, hasCode)).toEqual({ state, message })
  })

  it('fetches the link with its code added', async () => {
    const { baidu } = session
    const share = baidu.addShare({ items: [{ name: 'a' }], pwd: 'wxyz' })
    expect(await check(`${baidu.shareUrl(share)} 提取码：wxyz`)).toMatchObject({ state: 'need_pwd' })
    const [page] = baidu.requests
    expect(page.query).toEqual({ pwd: 'wxyz' })
    expect(page.headers).toMatchObject({ Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8', Referer: `${baidu.config.web}/` })
  })
})

describe('Xunlei and the rest', () => {
  it.each([
    [{ success: false, message: '分享已取消' }, '', 'invalid', '分享已取消'],
    [{ success: false }, '', 'invalid', '无效链接'],
    [{ success: true, files: [{}, {}] }, '', 'valid', '有效'],
    [{ success: true, files: [] }, 'ab12', 'invalid', '链接失效或提取码错误'],
    [{ success: true, files: [] }, '', 'need_pwd', '需要提取码'],
  ])('xunlei_share_list %o (code "%s") is %s', async (reply, code, state, message) => {
    session.ipc.reply('xunlei_share_list', () => reply)
    const result = await check(`https://pan.xunlei.com/s/VNab-c_1${code ? ` 提取码:${code}` : ''}`)
    expect(result).toMatchObject({ state, message })
    expect(session.ipc.argsOf('xunlei_share_list')[0]).toEqual({ accessToken: 'at', deviceId: 'dev', shareUrl: 'https://pan.xunlei.com/s/VNab-c_1', passCode: code, parentId: '', passCodeToken: '' })
  })

  it('needs the Xunlei sign-in, knows no other drive, and turns a failure into unknown', async () => {
    tokenKeys = null
    expect(await check('https://pan.xunlei.com/s/VNx')).toMatchObject({ state: 'unknown', message: '需登录迅雷' })
    expect(await checkShareLink({ url: 'https://x/s/1', diskType: 'other', password: '' }, deps)).toMatchObject({ state: 'unknown', message: '不支持的网盘' })
    session.ipc.refuse('http_request', new Error('发送请求失败: timeout'))
    expect(await check(`${session.baidu.config.web}/s/1abc`)).toMatchObject({ state: 'unknown', message: '发送请求失败: timeout' })
  })
})

describe('rows and export', () => {
  it.each([
    [{ state: 'valid', message: '有效', title: 'T' }, { status: 'success', customStatus: '有效', newName: 'T' }],
    [{ state: 'invalid', message: '已过期' }, { status: 'error', customStatus: '失效', error: '已过期' }],
    [{ state: 'need_pwd', message: '需要提取码' }, { status: 'warning', customStatus: '需提取码', newName: '' }],
    [{ state: 'unknown', message: '' }, { status: 'warning', customStatus: '未知' }],
  ] as const)('%o updates the row with %o', (result, changes) => {
    expect(rowUpdate({ ...result, checkedAt: 1 })).toMatchObject(changes)
  })

  it('exports every field quoted, a title with a quote doubled, CR LF between lines', () => {
    const csv = checkResultsCsv([
      { _fullUrl: 'https://pan.quark.cn/s/a', passcode: 'ab12', thirdColumn: '夸克', _state: 'valid', newName: '说 "你好"' },
      { _fullUrl: 'https://pan.baidu.com/s/1b', thirdColumn: '百度', _state: 'pending' },
    ])
    expect(csv).toBe(
      '\uFEFF"链接","提取码","网盘","状态","资源标题"\r\n"https://pan.quark.cn/s/a","ab12","夸克","有效","说 ""你好"""\r\n"https://pan.baidu.com/s/1b","","百度","未检测",""',
    )
    expect(parseCsv(csv)[1][4]).toBe('说 "你好"')
  })
})
