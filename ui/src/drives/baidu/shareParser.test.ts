import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import passcodePage from '../../../fakes/baidu/fixtures/passcode-page.html?raw'
import cancelledPage from '../../../fakes/baidu/fixtures/cancelled-page.html?raw'
import { CAPTCHA_ANSWER } from '../../../fakes/baidu/model'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduCaptchaError, BaiduShareParser } from './shareParser'

let s: FakeDriveSession
const parser = () => new BaiduShareParser(FAST)

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('Baidu share parser: pages', () => {
  it('scrapes shareid, share_uk and the entries from a share page when the root listing is unavailable', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'a.mp4', size: 1 }, { name: 'b.mp4', size: 1 }] })
    const page = s.baidu.handle({ method: 'GET', url: s.baidu.shareUrl(share), headers: {} }).body
    const result = await parser().parseSharePageContent(page, 'no-such-surl', '')
    expect(result).toMatchObject({
      success: true,
      shareid: String(share.shareid),
      user_id: String(share.uk),
      files: ['a.mp4', 'b.mp4'],
      fs_id_list: share.topIds.map(String),
      filename: 'a.mp4',
    })
  })

  it.each([
    [passcodePage, '无法从分享页面提取到完整的文件信息'],
    [cancelledPage, '分享链接已失效'],
  ])('reads an unusable page as a failure', async (page, message) => {
    expect(await parser().parseSharePageContent(page, 'no-such-surl', '')).toMatchObject({ success: false, message })
  })

  it('takes a name from the page title only when it names the share', () => {
    const p = parser()
    expect(p.extractTitleFromPage('<TITLE> 【4K】合集_百度网盘-免费高速下载</TITLE>')).toBe('【4K】合集')
    expect(p.extractTitleFromPage(passcodePage)).toBeNull()
    expect(p.extractTitleFromPage(cancelledPage)).toBeNull()
    expect(p.cleanTitle('【4K】 合集')).toBe('合集')
  })

  it('reads links: the extract code in the link, and which links are share links', () => {
    const web = s.baidu.config.web
    expect(BaiduShareParser.extractCodeFromUrl(`${web}/s/1abc?pwd=x7y8`)).toBe('x7y8')
    expect(BaiduShareParser.extractCodeFromUrl('not a url ?pwd=k1&x=2')).toBe('k1')
    expect(BaiduShareParser.extractCodeFromUrl(`${web}/s/1abc`)).toBeNull()
    expect([`${web}/s/1abc`, `${web}/share/init?surl=abc`, `${web}/s/abc`, 'https://example.test/s/1abc'].map(BaiduShareParser.isValidBaiduShareUrl)).toEqual([
      true,
      true,
      false,
      false,
    ])
    expect(parser().normalizeShareUrl(`${web}/share/init?surl=abc&x=1`)).toBe(`${web}/s/1abc`)
  })
})

describe('Baidu share parser: links', () => {
  it('fails a pass-code share read without its extract code', async () => {
    const share = s.baidu.addShare({ items: files(1), pwd: 'ab12' })
    expect(await parser().parseShareLink({ shareUrl: s.baidu.shareUrl(share) })).toMatchObject({ success: false, message: '提取码验证失败，请检查提取码是否正确' })
  })

  it('fails an expired share', async () => {
    const share = s.baidu.addShare({ items: files(1), state: 'cancelled' })
    expect(await parser().parseShareLink({ shareUrl: s.baidu.shareUrl(share) })).toMatchObject({ success: false, message: '分享链接已失效', filename: '', files: [] })
  })

  it('descends through nested single folders; the tagged name is the filename, the title without the tag', async () => {
    const share = s.baidu.addShare({ items: [{ name: '【推荐】合集', children: [{ name: '外', children: [{ name: '内', children: files(3) }] }] }], pwd: 'ab12' })
    const result = await parser().parseShareLink({ shareUrl: s.baidu.shareUrl(share), extractCode: 'ab12' })
    expect(result).toMatchObject({ success: true, filename: '【推荐】合集', title: '合集', files: ['file-001.txt', 'file-002.txt', 'file-003.txt'] })
    expect(result.split).toBeUndefined()
  })

  it('splits a small folder holding folders, naming what the first folder holds', async () => {
    const share = s.baidu.addShare({ items: [{ name: '包', children: [{ name: '子', children: files(2, 'sub') }, { name: 'x.txt' }] }] })
    expect(await parser().parseShareLink({ shareUrl: s.baidu.shareUrl(share) })).toMatchObject({
      success: true,
      files: ['子', 'x.txt'],
      split: { right_files: ['sub-001.txt', 'sub-002.txt'], selected_index: 0 },
    })
  })

  it('reads a folder without totals in windows of five pages and stops after the window with the short page', async () => {
    const share = s.baidu.addShare({ items: [{ name: '大', children: files(640) }] })
    const result = await parser().parseShareLink({ shareUrl: s.baidu.shareUrl(share) })
    expect(result.files).toHaveLength(640)
    const pages = s.baidu.calls('/share/list').filter((call) => call.query.dir).map((call) => Number(call.query.page))
    expect(pages.sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
  })
})

describe('Baidu share parser: captcha', () => {
  it('raises BaiduCaptchaError without a handler, ends on an empty answer, and verifies with a typed one', async () => {
    const share = s.baidu.addShare({ items: files(1), pwd: 'ab12', captcha: 3 })
    const error = await parser().verifyExtractCodeWithCaptcha(share.surl, 'ab12').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(BaiduCaptchaError)
    expect(error).toMatchObject({ name: 'BaiduCaptchaError', message: '需要验证码', vcode: `vc-${share.surl}`, captchaImgUrl: `${s.baidu.config.web}/genimage?vc-${share.surl}` })
    await expect(parser().verifyExtractCodeWithCaptcha(share.surl, 'ab12', async () => '')).rejects.toThrow('用户取消验证码输入')

    const shown: BaiduCaptchaError[] = []
    const result = await parser().parseShareLink({
      shareUrl: s.baidu.shareUrl(share),
      extractCode: 'ab12',
      captchaHandler: async (demand) => {
        shown.push(demand)
        return CAPTCHA_ANSWER
      },
    })
    expect(result).toMatchObject({ success: true, files: ['file-001.txt'] })
    expect(shown).toHaveLength(1)
    expect(s.baidu.calls('/share/verify').at(-1)!.query).toMatchObject({ vcode: `vc-${share.surl}`, vcode_str: CAPTCHA_ANSWER })
  })
})

describe('Baidu share parser: folders', () => {
  it('lists a sub-folder with the ids learned at the root, and falls back to the open platform for a failing root', async () => {
    const share = s.baidu.addShare({ items: [{ name: '根', children: [{ name: '子', children: files(2) }] }], pwd: 'ab12' })
    const p = parser()
    const root = await p.listShareDir({ shareUrl: s.baidu.shareUrl(share), extractCode: 'ab12' })
    expect(root).toMatchObject({ ok: true, shareid: String(share.shareid), uk: String(share.uk), items: [{ name: '根', isdir: true }] })
    const inner = await p.listShareDir({ shareUrl: s.baidu.shareUrl(share), dirPath: `${root.items[0].path}/子`, shareid: root.shareid, uk: root.uk, bdclndToken: root.bdclndToken })
    expect(inner.items.map((item) => item.name)).toEqual(['file-001.txt', 'file-002.txt'])

    s.baidu.failNext('/share/list', 1, 200, { errno: -9 })
    const open = await parser().listShareDir({ shareUrl: s.baidu.shareUrl(share), extractCode: 'ab12', accessToken: s.baiduUser.accessToken })
    expect(open).toMatchObject({ ok: true, shareid: '', uk: '', spwd: `sp-${share.surl}`, items: [{ name: '根' }] })
    expect(await parser().listShareDir({ shareUrl: 'nonsense' })).toMatchObject({ ok: false, message: '无法解析分享链接' })
  })
})

describe('Baidu share parser: long listings', () => {
  // 250 files in a sub-folder (pages of 200) and 130 top items (pages of 100).
  function bigShare() {
    return s.baidu.addShare({ items: [{ name: '大', children: files(250) }, ...files(129, 'top')] })
  }

  it.each([
    ['the root on the web', false, ''],
    ['a sub-folder on the web', false, '大'],
    ['a sub-folder on the open platform', true, '大'],
  ])('lists every entry of %s, page after page', async (_case, openPlatform, folder) => {
    const share = bigShare()
    const p = parser()
    const root = await p.listShareDir({ shareUrl: s.baidu.shareUrl(share) })
    const dirPath = folder ? root.items.find((item) => item.name === folder)!.path : ''
    if (openPlatform) s.baidu.failNext('/share/list', 1, 200, { errno: -9 })
    const listed = folder
      ? await p.listShareDir({ shareUrl: s.baidu.shareUrl(share), dirPath, shareid: root.shareid, uk: root.uk, accessToken: s.baiduUser.accessToken, spwd: 'sp-none' })
      : root
    expect(listed.ok).toBe(true)
    const names = listed.items.map((item) => item.name)
    expect(new Set(names).size).toBe(folder ? 250 : 130)
  })

  it('fails a listing whose later page cannot be read instead of answering the first pages', async () => {
    const share = bigShare()
    const p = parser()
    const root = await p.listShareDir({ shareUrl: s.baidu.shareUrl(share) })
    const dirPath = root.items.find((item) => item.name === '大')!.path
    s.ipc.reply('http_request', (args) => {
      const request = args.request as { url: string }
      if (new URL(request.url).searchParams.get('page') === '2') return { status: 200, headers: {}, body: '{"errno":-65}', set_cookies: [] }
      return s.baidu.handle(args.request as never)
    })
    expect(await p.listShareDir({ shareUrl: s.baidu.shareUrl(share), dirPath, shareid: root.shareid, uk: root.uk })).toMatchObject({
      ok: false,
      message: '列目录失败 errno=-65',
    })
    expect((await p.getRootShareListByShorturl(share.surl, '', '')) ?? 'none').toBe('none')
  })
})
