import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { BaiduAuthService, cleanBaiduCookie } from '../baidu/account'
import { QuarkAuthService } from '../quark/account'
import { UcAuthService } from '../uc/account'
import { cleanNickname } from './casAccount'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc()
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const page = (status: number, body: unknown) => () => ({
  status,
  headers: {},
  body: typeof body === 'string' ? body : JSON.stringify(body),
  set_cookies: [],
})

describe.each([
  ['QuarkAuthService', (c: string) => new QuarkAuthService(c), 'https://pan.quark.cn'],
  ['UcAuthService', (c: string) => new UcAuthService(c), 'https://drive.uc.cn'],
] as const)('%s', (_, make, web) => {
  it('asks the account-info API with exactly the browser header set and the raw cookie', async () => {
    ipc.reply('http_request', page(200, { success: true, code: 0, data: { nickname: 'Ann', avatarUri: 'x' } }))
    expect(await make('__pus=p; a=1').getUserInfo()).toEqual({ nickname: 'Ann', avatarUri: 'x' })
    const [call] = ipc.argsOf('http_request') as { request: { method: string; url: string; headers: Record<string, string> }; preserveRawCookie: boolean }[]
    expect(call.preserveRawCookie).toBe(true)
    expect(call.request).toEqual({
      method: 'GET',
      url: `${web}/account/info?fr=pc&platform=pc`,
      headers: {
        accept: 'application/json, text/plain, */*',
        'accept-language': 'zh-CN,zh;q=0.9,en;q=0.8',
        'cache-control': 'no-cache',
        cookie: '__pus=p; a=1',
        pragma: 'no-cache',
        priority: 'u=1, i',
        referer: `${web}/list`,
        'sec-ch-ua': '"Google Chrome";v="143", "Chromium";v="143", "Not A(Brand";v="24"',
        'sec-ch-ua-arch': '"x86"',
        'sec-ch-ua-bitness': '"64"',
        'sec-ch-ua-mobile': '?0',
        'sec-ch-ua-platform': '"Windows"',
        'sec-fetch-dest': 'empty',
        'sec-fetch-mode': 'cors',
        'sec-fetch-site': 'same-origin',
        'user-agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 Safari/537.36',
      },
    })
  })

  it.each([
    ['a reply without a nickname', page(200, { success: true, data: { avatarUri: 'x' } })],
    ['a refused cookie', page(401, { success: false })],
    ['a body that is not JSON', page(200, '<html>')],
    ['a failing command', () => Promise.reject('请求失败: reset')],
  ])('gives null for %s and never throws', async (_, reply) => {
    ipc.reply('http_request', reply)
    const service = make('__pus=p')
    expect(await service.getUserInfo()).toBeNull()
    expect(await service.validateCookie()).toBe(false)
    expect(await service.getCleanNickname()).toBeNull()
  })
})

describe('cleanNickname', () => {
  it.each([
    ['', ''],
    ['  a/b:c*  ', 'abc'],
    ['x'.repeat(60), 'x'.repeat(47) + '...'],
    ['y'.repeat(50), 'y'.repeat(50)],
  ])('%j → %j', (name, clean) => expect(cleanNickname(name)).toBe(clean))
})

describe('BaiduAuthService', () => {
  const replies = (routes: Record<string, unknown>) =>
    ipc.reply('http_request', (args) => {
      const url = String((args.request as { url: string }).url)
      const hit = Object.entries(routes).find(([part]) => url.includes(part))
      if (!hit) return { status: 404, headers: {}, body: 'missing', set_cookies: [] }
      const body = hit[1]
      if (body instanceof Promise) return body
      return { status: 200, headers: {}, body: typeof body === 'string' ? body : JSON.stringify(body), set_cookies: [] }
    })
  const urls = () => ipc.argsOf('http_request').map((a) => (a.request as { url: string }).url)

  it('puts a cookie pasted over several lines on one line without control characters', () => {
    expect(cleanBaiduCookie(' BDUSS=a;\r\n   STOKEN=b;\t x=\u0001c ')).toBe('BDUSS=a; STOKEN=b; x=c')
    const service = new BaiduAuthService('BDUSS=a;\n  STOKEN=b')
    expect(service.cookie).toBe('BDUSS=a; STOKEN=b')
  })

  it('fetches the bdstoken once per instance', async () => {
    replies({ '/api/gettemplatevariable': { errno: 0, result: { bdstoken: 'tok' } } })
    const service = new BaiduAuthService('BDUSS=a')
    expect(await service.getBdsToken()).toBe('tok')
    expect(await service.getBdsToken()).toBe('tok')
    expect(urls()).toEqual([
      'https://pan.baidu.com/api/gettemplatevariable?clienttype=0&app_id=250528&web=1&fields=%5B%22bdstoken%22%2C%22token%22%5D',
    ])
    const headers = (ipc.argsOf('http_request')[0].request as { headers: Record<string, string> }).headers
    expect(headers).toMatchObject({ Cookie: 'BDUSS=a', 'Content-Type': 'application/x-www-form-urlencoded' })
  })

  it('throws with the drive code when there is no bdstoken', async () => {
    replies({ '/api/gettemplatevariable': { errno: -6 } })
    await expect(new BaiduAuthService('BDUSS=a').getBdsToken()).rejects.toThrow('获取bdstoken失败，错误码: -6，响应: {"errno":-6}')
  })

  it.each([
    [{ errno: 0, baidu_name: 'bn', netdisk_name: 'nn', uk: 123, vip_type: 2 }, { username: 'bn', uk: '123', vip_type: 2 }],
    [{ errno: 0, netdisk_name: 'nn', uk: null }, { username: 'nn', vip_type: 0 }],
    [{ errno: 0 }, { username: '百度网盘用户', vip_type: 0 }],
  ])('reads the user details of %j', async (reply, info) => {
    replies({ '/rest/2.0/xpan/nas': reply })
    expect(await new BaiduAuthService('BDUSS=a').getUserInfo()).toEqual(info)
    expect(urls()).toEqual(['https://pan.baidu.com/rest/2.0/xpan/nas?method=uinfo'])
  })

  it.each([
    [{ errno: -6 }, '百度网盘登录已过期，请重新扫码登录'],
    [{ errno: 2, errmsg: 'bad' }, '获取用户信息失败: bad'],
    [{ errno: 2 }, '获取用户信息失败: Unknown error'],
  ])('refuses %j', async (reply, error) => {
    replies({ '/rest/2.0/xpan/nas': reply })
    await expect(new BaiduAuthService('BDUSS=a').getUserInfo()).rejects.toThrow(error)
  })

  it('rewrites a refused request as an expired sign-in', async () => {
    ipc.reply('http_request', page(401, 'no'))
    await expect(new BaiduAuthService('BDUSS=a').getUserInfo()).rejects.toThrow('百度网盘登录已过期，请重新扫码登录')
  })

  it('validates a cookie whose user details hang after 5 s with the default name', async () => {
    vi.useFakeTimers()
    replies({ '/api/gettemplatevariable': { errno: 0, result: { bdstoken: 'tok' } }, '/rest/2.0/xpan/nas': new Promise(() => {}) })
    const result = new BaiduAuthService('BDUSS=a').validateCookie()
    await vi.advanceTimersByTimeAsync(4999)
    let settled = false
    void result.then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await expect(result).resolves.toEqual({ success: true, userInfo: { username: '百度网盘用户' } })
  })

  it('finds uk in a page, and takes "0" for none', async () => {
    const service = new BaiduAuthService('BDUSS=a')
    expect(service.extractUkFromHtml('{"uk":42}')).toBe('42')
    expect(service.extractUkFromHtml('var uk = "77";')).toBe('77')
    expect(service.extractUkFromHtml('share_uk:9')).toBe('9')
    expect(service.extractUkFromHtml('nothing')).toBeNull()
    replies({ '/disk/main': '<script>{"uk":0}</script>' })
    expect(await service.getUkFromDiskMain()).toBeNull()
  })

  it.each([
    ['', { valid: false, error: 'Cookie不能为空' }],
    ['BDUSS', { valid: false, error: 'Cookie格式不正确，应包含键值对' }],
    ['a='.padEnd(49, 'x'), { valid: false, error: 'Cookie长度过短，可能不完整' }],
    ['a='.padEnd(50, 'x'), { valid: true }],
    ['a='.padEnd(10001, 'x'), { valid: false, error: 'Cookie长度过长，可能包含无效数据' }],
  ])('checks the format of %j', (cookie, verdict) => {
    expect(BaiduAuthService.validateCookieFormat(cookie)).toEqual(verdict)
  })
})
