import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { parseBaiduError } from '../baidu/shareCheck'
import { parseQuarkError } from '../quark/shareCheck'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import {
  CACHE_LIFE_MS,
  getShareLinkValidationService,
  resetShareLinkValidationServiceForTests,
  ShareLinkValidationService,
} from './shareLinkValidation'

let s: FakeDriveSession
let clock: number
const now = () => clock

beforeEach(() => {
  s = startFakeDrives()
  clock = 1_000_000
})
afterEach(() => {
  resetShareLinkValidationServiceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
})

function service(cookies: { quark?: string; baidu?: string } = {}) {
  return new ShareLinkValidationService(cookies, { now, batchGapMs: 0 })
}

const tokenCalls = () => s.quark.calls('/1/clouddrive/share/sharepage/token').length

describe('validation against the fake drives', () => {
  it('answers each status from what the drive says', async () => {
    const quark = s.quark
    const good = quark.shareUrl(quark.addShare({ title: '合集', items: [{ name: 'a.mp4', size: 10 }] }))
    const empty = quark.shareUrl(quark.addShare({ title: '空', items: [] }))
    const noToken = quark.shareUrl(quark.addShare({ title: '旧', items: [{ name: 'b' }] }))
    const baidu = s.baidu
    const locked = baidu.addShare({ items: [{ name: 'c.txt', size: 1 }], pwd: 'ab12' })
    const gone = baidu.shareUrl(baidu.addShare({ items: [{ name: 'd' }], state: 'missing' }))
    const validator = service({ quark: s.cookie, baidu: s.baiduUser.cookie })

    const cases: [string, string, string, string][] = [
      [good, '', 'valid', '有效'],
      [empty, '', 'empty', '分享内容为空'],
      [noToken, '', 'expired', '已过期'],
      [`${quark.config.web}/s/`, '', 'not_found', '不存在'],
      [`${baidu.shareUrl(locked)}?pwd=ab12`, '', 'valid', '有效'],
      [baidu.shareUrl(locked), 'ab12', 'valid', '有效'],
      // The form the Baidu link list writes: the code after a blank.
      [`${baidu.shareUrl(locked)} ab12`, '', 'valid', '有效'],
      [baidu.shareUrl(locked), 'zz99', 'password_required', '需要提取码'],
      [gone, '', 'not_found', '不存在'],
      [`${baidu.config.web}/s/`, '', 'not_found', '不存在'],
    ]
    const results = []
    for (const [url, password, status] of cases) {
      if (url === noToken) s.quark.failNext('/1/clouddrive/share/sharepage/token', 1, 200, { status: 200, code: 0, data: {} })
      const result = await validator.validateLink(url, { password })
      results.push([url, password, result.status, result.message])
      expect(result.isValid).toBe(status === 'valid')
      if (status === 'valid') expect(result.shareInfo).toBeTruthy()
    }
    expect(results).toEqual(cases)
    const first = await validator.validateLink(good)
    expect(first).toMatchObject({ diskType: 'quark', validatedAt: clock })
    expect((first.shareInfo as { title: string }).title).toBe('a.mp4')
  })

  it('asks the drive once within five minutes, again with skipCache or after expiry', async () => {
    const url = s.quark.shareUrl(s.quark.addShare({ title: 'x', items: [{ name: 'x.txt' }] }))
    const validator = service({ quark: s.cookie })
    await validator.validateLink(url)
    await validator.validateLink(url)
    expect(tokenCalls()).toBe(1)
    await validator.validateLink(url, { skipCache: true })
    expect(tokenCalls()).toBe(2)
    clock += CACHE_LIFE_MS - 1
    await validator.validateLink(url)
    expect(tokenCalls()).toBe(2)
    clock += 1
    expect(validator.getCachedResult(url)).toBeNull()
    await validator.validateLink(url)
    expect(tokenCalls()).toBe(3)
    // Another pass code is another entry; emptying the cache forgets them all.
    await validator.validateLink(url, { password: 'abcd' })
    expect(tokenCalls()).toBe(4)
    validator.clearCache()
    await validator.validateLink(url)
    expect(tokenCalls()).toBe(5)
  })

  it('answers unknown for a link of no validating drive, every time and without caching', async () => {
    const validator = service({ quark: s.cookie })
    for (const url of ['https://example.com/s/abc', 'https://pan.xunlei.com/s/VNabc']) {
      for (let i = 0; i < 2; i++) {
        expect(await validator.validateLink(url)).toMatchObject({ status: 'unknown', message: '无法识别的链接格式', diskType: null, isValid: false })
      }
      expect(validator.getCachedResult(url)).toBeNull()
    }
    expect(s.ipc.argsOf('http_request')).toHaveLength(0)
  })

  it('says which drive has no cookie', async () => {
    const validator = service()
    const quarkUrl = s.quark.shareUrl(s.quark.addShare({ title: 'x', items: [{ name: 'x' }] }))
    const baiduUrl = s.baidu.shareUrl(s.baidu.addShare({ items: [{ name: 'y' }] }))
    expect((await validator.validateLink(quarkUrl)).message).toBe('未配置夸克网盘Cookie')
    expect((await validator.validateLink(baiduUrl)).message).toBe('未配置百度网盘Cookie')
    validator.updateServices({ quark: s.cookie })
    expect((await validator.validateLink(quarkUrl)).status).toBe('valid')
    expect((await validator.validateLink(baiduUrl)).message).toBe('未配置百度网盘Cookie')
  })

  it('validates a batch in order with progress after each link', async () => {
    const url = s.quark.shareUrl(s.quark.addShare({ title: 'x', items: [{ name: 'x' }] }))
    const progress: [number, number, string][] = []
    const summary = await service({ quark: s.cookie }).batchValidate([url, 'https://example.com/x'], {}, (done, total, result) =>
      progress.push([done, total, result.status]),
    )
    expect(progress).toEqual([
      [1, 2, 'valid'],
      [2, 2, 'unknown'],
    ])
    expect(summary).toMatchObject({ total: 2, valid: 1, invalid: 1 })
  })
})

describe('failure texts', () => {
  it.each([
    ['解析分享链接失败: 无效的分享链接格式', 'not_found'],
    ['解析分享链接失败: 获取分享token失败', 'expired'],
    ['分享链接已失效', 'expired'],
    ['解析分享链接失败: 分享链接中没有文件', 'empty'],
    ['解析分享链接失败: 获取分享详情失败', 'cancelled'],
    ['HTTP 500: boom', 'unknown'],
  ])('Quark %j is %s', (text, status) => {
    expect(parseQuarkError(text)).toBe(status)
  })

  it.each([
    ['提取码验证失败，错误码: -9', 'password_required'],
    ['链接已失效或需要提取码', 'password_required'],
    ['errno -62', 'password_wrong'],
    ['提取码错误', 'password_wrong'],
    ['获取分享文件列表失败，错误码: -21', 'not_found'],
    ['分享的文件不存在', 'not_found'],
    ['errno 105', 'not_found'],
    ['errno 110', 'expired'],
    ['分享已过期', 'expired'],
    ['分享已被取消', 'cancelled'],
    ['内容违规', 'violation'],
    ['已被和谐', 'violation'],
    ['无法提取分享基本信息', 'unknown'],
  ])('Baidu %j is %s', (text, status) => {
    expect(parseBaiduError(text)).toBe(status)
  })
})

describe('the page’s validation service', () => {
  it('follows the active accounts: a later sign-in is used, a sign-out is not', async () => {
    const config = new MemoryConfig()
    installConfigService(config)
    const url = s.quark.shareUrl(s.quark.addShare({ title: 'x', items: [{ name: 'x' }] }))

    const validator = getShareLinkValidationService()
    expect((await validator.validateLink(url)).message).toBe('未配置夸克网盘Cookie')

    config.signIn('quark', 1, s.cookie)
    expect(getShareLinkValidationService()).toBe(validator)
    expect((await validator.validateLink(url)).status).toBe('valid')

    config.logoutFromSlot('quark', 1)
    expect((await validator.validateLink(url)).message).toBe('未配置夸克网盘Cookie')
    expect(tokenCalls()).toBe(1)

    // A switch to another slot speaks for that slot's account.
    s.quark.addUser('u2')
    config.signIn('quark', 2, '__pus=u2')
    config.switchSlot('quark', 2)
    expect((await validator.validateLink(url)).status).toBe('valid')
    expect(s.quark.calls('/1/clouddrive/share/sharepage/token').at(-1)!.headers.Cookie ?? '').toContain('__pus=u2')
  })
})
