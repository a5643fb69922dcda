import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../endpoints'
import { QUARK_DESKTOP_USER_AGENT } from '../../drives/quark'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../testing'
import {
  NativeHttpClient,
  REQUEST_CANCELLED,
  UNSUPPORTED_BODY,
  setCookieRenewalHandler,
  type HttpRequest,
  type HttpRequestOptions,
  type HttpResponseRecord,
} from './index'

let ipc: RecordingIpc
let errors: ReturnType<typeof vi.spyOn>

function record(status: number, body: string, extra: Partial<HttpResponseRecord> = {}): HttpResponseRecord {
  return { status, headers: { 'content-type': 'application/json' }, body, set_cookies: [], ...extra }
}

function answer(reply: HttpResponseRecord) {
  ipc.reply('http_request', () => reply)
}

function sent(index = 0): { request: HttpRequest; preserveRawCookie?: boolean } {
  return ipc.argsOf('http_request')[index] as { request: HttpRequest; preserveRawCookie?: boolean }
}

// An http_request that stays open until the test settles it.
function stall() {
  let settle!: (reply: HttpResponseRecord) => void
  ipc.reply('http_request', () => new Promise<HttpResponseRecord>((done) => (settle = done)))
  return (reply: HttpResponseRecord) => settle(reply)
}

beforeEach(() => {
  ipc = installRecordingIpc()
  answer(record(200, '{"ok":true}'))
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  setCookieRenewalHandler(null)
  resetEndpoints()
  vi.restoreAllMocks()
})

describe('NativeHttpClient request shaping', () => {
  it('sends one http_request with the query, merged headers, a fresh id and the default timeout', async () => {
    const client = new NativeHttpClient({ Cookie: 'sid=1', 'X-Side': 'default', Accept: 'text/html' })
    await client.request('get', 'https://example.test/list', {
      params: { page: 2, name: 'a b&c', all: true },
      headers: { 'X-Side': 'option', accept: 'lower' },
    })
    await client.get('https://example.test/list')

    const first = sent(0)
    expect(first.request).toEqual({
      method: 'GET',
      url: 'https://example.test/list?page=2&name=a+b%26c&all=true',
      headers: { Cookie: 'sid=1', 'X-Side': 'option', Accept: 'text/html', accept: 'lower' },
      timeout: 30000,
      abort_signal: expect.any(String),
    })
    expect(first.preserveRawCookie).toBe(false)
    expect(first.request.abort_signal).not.toBe('')
    expect(first.request.abort_signal).not.toBe(sent(1).request.abort_signal)
    expect(sent(1).request.abort_signal).toEqual(expect.any(String))
  })

  it('adds parameters to a URL that already has a query', async () => {
    await new NativeHttpClient().get('https://example.test/list?pr=ucpro', { params: { fr: 'pc' } })
    await new NativeHttpClient().get('https://example.test/list', { params: {} })
    expect(sent(0).request.url).toBe('https://example.test/list?pr=ucpro&fr=pc')
    expect(sent(1).request.url).toBe('https://example.test/list')
  })

  it('sends each method in upper case and passes the cookie-form flag', async () => {
    const client = new NativeHttpClient()
    await client.post('https://example.test/a', { preserveRawCookie: true })
    await client.put('https://example.test/a')
    await client.delete('https://example.test/a')
    expect(ipc.argsOf('http_request').map((a) => (a.request as HttpRequest).method)).toEqual(['POST', 'PUT', 'DELETE'])
    expect(sent(0).preserveRawCookie).toBe(true)
  })

  it.each<[string, number | undefined, number]>([
    ['missing', undefined, 30000],
    ['0', 0, 30000],
    ['given', 4500, 4500],
  ])('timeout %s is sent as %#', async (_, timeout, expected) => {
    await new NativeHttpClient().get('https://example.test/', { timeout })
    expect(sent().request.timeout).toBe(expected)
  })

  it.each<[string, HttpRequestOptions, string | undefined, string | undefined]>([
    ['body as given', { body: 'a=1&b=2', headers: { 'Content-Type': 'x-form' } }, 'a=1&b=2', 'x-form'],
    ['body before data', { body: 'raw', data: { a: 1 } }, 'raw', undefined],
    ['an empty body gives way to data', { body: '', data: { a: 1 } }, '{"a":1}', 'application/json;charset=UTF-8'],
    ['text data unchanged', { data: 'plain', headers: { 'Content-Type': 'text/plain' } }, 'plain', 'text/plain'],
    ['a value as JSON', { data: [1, { b: 'c' }], headers: { 'Content-Type': 'text/plain' } }, '[1,{"b":"c"}]', 'application/json;charset=UTF-8'],
    ['nothing', {}, undefined, undefined],
  ])('body: %s', async (_, options, body, contentType) => {
    await new NativeHttpClient().post('https://example.test/', options)
    const { request } = sent()
    expect(request.body).toBe(body)
    expect('body' in request).toBe(body !== undefined)
    expect(request.headers['Content-Type']).toBe(contentType)
  })

  it('refuses a binary body instead of sending it as "{}"', async () => {
    const client = new NativeHttpClient()
    await expect(client.post('https://example.test/', { data: new Blob(['x']) })).rejects.toThrow(UNSUPPORTED_BODY)
    await expect(client.post('https://example.test/', { data: new Uint8Array([1, 2]) })).rejects.toThrow(UNSUPPORTED_BODY)
    expect(ipc.argsOf('http_request')).toEqual([])
  })
})

describe('NativeHttpClient Quark desktop identity', () => {
  const identity = {
    'User-Agent': QUARK_DESKTOP_USER_AGENT,
    Host: 'drive-pc.quark.cn',
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: 'https://pan.quark.cn',
    Referer: 'https://pan.quark.cn/',
    'Sec-Fetch-Dest': 'empty',
    'Sec-Fetch-Mode': 'cors',
    'Sec-Fetch-Site': 'cross-site',
    'sec-ch-ua': '"Not:A-Brand";v="99", "Chromium";v="112"',
    'sec-ch-ua-mobile': '?0',
    'sec-ch-ua-platform': '"Windows"',
  }

  it('is put over the caller headers on the drive API host, keeping the cookie under both spellings', async () => {
    const client = new NativeHttpClient({ 'User-Agent': 'mine', cookie: '__pus=abc', 'X-Keep': '1' })
    await client.get('https://drive-pc.quark.cn/1/clouddrive/file/sort', { params: { pr: 'ucpro' } })
    expect(sent().request.headers).toEqual({ ...identity, 'X-Keep': '1', Cookie: '__pus=abc', cookie: '__pus=abc' })

    await new NativeHttpClient({ Cookie: '__pus=abc' }).get('https://drive-pc.quark.cn/1/clouddrive/config')
    expect(sent(1).request.headers).toEqual({ ...identity, Cookie: '__pus=abc' })
  })

  it.each<[string, string]>([
    ['a share-password call', 'https://drive-pc.quark.cn/1/clouddrive/share/sharepage/share/password?pr=ucpro'],
    ['another Quark host', 'https://pan.quark.cn/account/info'],
    ['the user-token host', 'https://m.drive-pc.quark.cn/token'],
  ])('leaves the caller headers alone on %s', async (_, url) => {
    overrideEndpoints({ roles: { quark_user_token: 'https://m.drive-pc.quark.cn' } })
    const headers = { 'User-Agent': 'mine', Cookie: 'k=v' }
    await new NativeHttpClient(headers).get(url)
    expect(sent().request.headers).toEqual(headers)
  })

  it('follows the endpoints table', async () => {
    overrideEndpoints({ roles: { quark_api: 'http://127.0.0.1:7001', quark_pan: 'http://127.0.0.1:7002' } })
    await new NativeHttpClient().get('http://127.0.0.1:7001/1/clouddrive/file/sort')
    await new NativeHttpClient().get('http://127.0.0.1:7003/elsewhere')
    expect(sent(0).request.headers).toMatchObject({
      Host: '127.0.0.1:7001',
      Origin: 'http://127.0.0.1:7002',
      Referer: 'http://127.0.0.1:7002/',
    })
    expect(sent(1).request.headers).toEqual({})
  })
})

describe('NativeHttpClient replies', () => {
  it.each<[string, string, unknown]>([
    ['a JSON object', '{"code":0,"data":{"list":[]}}', { code: 0, data: { list: [] } }],
    ['an empty JSON array', '[]', []],
    ['plain text', 'hello', { status: 200, headers: { 'content-type': 'text/plain' }, body: 'hello', data: 'hello' }],
    ['an empty body', '', { status: 200, headers: { 'content-type': 'text/plain' }, body: '', data: '' }],
  ])('returns %s', async (_, body, expected) => {
    answer(record(200, body, { headers: { 'content-type': 'text/plain' } }))
    await expect(new NativeHttpClient().get('https://example.test/')).resolves.toEqual(expected)
  })

  it.each<[number, string, string | null]>([
    [399, 'fine', null],
    [400, 'bad', 'HTTP 400: bad'],
    [404, 'not here', 'HTTP 404: not here'],
    [500, '{"code":500,"message":"boom"}', 'HTTP 500: {"code":500,"message":"boom"}'],
  ])('status %i fails as %j', async (status, body, failure) => {
    answer(record(status, body))
    const result = new NativeHttpClient().get('https://example.test/')
    if (failure === null) await expect(result).resolves.toMatchObject({ body })
    else await expect(result).rejects.toThrow(failure)
  })

  it('fails with the command error text unchanged', async () => {
    ipc.refuse('http_request', '请求失败: error sending request')
    await expect(new NativeHttpClient().get('https://example.test/')).rejects.toThrow(
      new Error('请求失败: error sending request'),
    )
  })

  it('logs failures without cookie, token or query', async () => {
    ipc.refuse('http_request', '请求失败: https://example.test/cb?access_token=t0ken')
    const client = new NativeHttpClient({ Cookie: 'BDUSS=s3cret' })
    await expect(client.get('https://example.test/api?access_token=t0ken', { params: { sign: 'x' } })).rejects.toThrow()
    const logged = JSON.stringify(errors.mock.calls)
    expect(logged).toContain('https://example.test/api')
    expect(logged).not.toMatch(/t0ken|s3cret|sign=/)
  })
})

describe('NativeHttpClient abort', () => {
  it('fails at once when the signal is already aborted, sending nothing', async () => {
    const controller = new AbortController()
    controller.abort()
    await expect(new NativeHttpClient().get('https://example.test/', { abortSignal: controller.signal })).rejects.toThrow(
      REQUEST_CANCELLED,
    )
    expect(ipc.calls).toEqual([])
  })

  it('cancels a request in flight and tells the core under the same id', async () => {
    const settle = stall()
    const controller = new AbortController()
    const pending = new NativeHttpClient().get('https://example.test/', { abortSignal: controller.signal })
    await vi.waitFor(() => expect(ipc.argsOf('http_request')).toHaveLength(1))

    controller.abort()
    await expect(pending).rejects.toThrow(new Error(REQUEST_CANCELLED))
    expect(ipc.argsOf('http_abort')).toEqual([{ requestId: sent().request.abort_signal }])

    settle(record(200, '{}'))
  })

  it('turns a failure after the abort into the cancel text', async () => {
    ipc.reply('http_request', () => {
      controller.abort()
      throw '请求已被取消'
    })
    const controller = new AbortController()
    await expect(new NativeHttpClient().get('https://example.test/', { abortSignal: controller.signal })).rejects.toThrow(
      REQUEST_CANCELLED,
    )
    // A stop is no error in the console.
    expect(errors).not.toHaveBeenCalled()
  })

  it('abortAllRequests and abortRequest cancel the requests given a signal', async () => {
    stall()
    const client = new NativeHttpClient()
    const a = client.get('https://example.test/a', { abortSignal: new AbortController().signal })
    const b = client.get('https://example.test/b', { abortSignal: new AbortController().signal })
    const c = client.get('https://example.test/c', { abortSignal: new AbortController().signal })
    await vi.waitFor(() => expect(ipc.argsOf('http_request')).toHaveLength(3))
    const [idA, idB, idC] = [0, 1, 2].map((i) => sent(i).request.abort_signal!)

    client.abortRequest(idB)
    client.abortRequest('unknown-id')
    await expect(b).rejects.toThrow(REQUEST_CANCELLED)
    client.abortAllRequests()
    await expect(a).rejects.toThrow(REQUEST_CANCELLED)
    await expect(c).rejects.toThrow(REQUEST_CANCELLED)
    expect(ipc.argsOf('http_abort').map((a) => a.requestId)).toEqual([idB, idA, idC])
  })

  it('sends no http_abort once the request has ended', async () => {
    const controller = new AbortController()
    await new NativeHttpClient().get('https://example.test/', { abortSignal: controller.signal })
    controller.abort()
    expect(ipc.argsOf('http_abort')).toEqual([])
  })
})

describe('NativeHttpClient cookie renewal', () => {
  it.each<[string, string, string[], string | null]>([
    ['replaces a changed value', 'a=1; b=2', ['b=3; Path=/; HttpOnly'], 'a=1; b=3'],
    ['appends a new name', 'a=1; b=2', ['c=9; Domain=.quark.cn'], 'a=1; b=2; c=9'],
    ['trims names and values', 'a=1', [' a = 7 ; path=/'], 'a=7'],
    ['rewrites an untidy cookie', ' a = 1 ;junk; =z; b=2', ['b=3'], 'a=1; b=3'],
    ['takes several in order', 'a=1', ['a=2', 'b=1', 'a=3'], 'a=3; b=1'],
    ['keeps a name set to empty', 'a=1; b=2', ['b=; Max-Age=0'], null],
    ['keeps a name set to deleted', 'a=1; b=2', ['b=DELETED; Path=/'], null],
    ['ignores path and expires pairs', 'a=1', ['path=/x', 'Expires=Thu, 01 Jan 2099 00:00:00 GMT'], null],
    ['ignores pairs without a name', 'a=1', ['garbage', '=x', ' =y'], null],
    ['stays quiet when nothing changes', 'a=1; b=2', ['a=1', 'b=2; Path=/'], null],
  ])('%s', (_, cookie, setCookies, expected) => {
    const handler = vi.fn()
    setCookieRenewalHandler(handler)
    const client = new NativeHttpClient({ Cookie: cookie })
    client.absorbSetCookies(setCookies)
    expect(client.getCookie()).toBe(expected ?? cookie)
    expect(handler.mock.calls).toEqual(expected === null ? [] : [[expected, null]])
  })

  it('does nothing without a default cookie', () => {
    const handler = vi.fn()
    setCookieRenewalHandler(handler)
    const client = new NativeHttpClient({ 'User-Agent': 'x' })
    client.absorbSetCookies(['a=1'])
    expect(client.getDefaultHeaders()).toEqual({ 'User-Agent': 'x' })
    expect(handler).not.toHaveBeenCalled()
  })

  it('renews a lower-case cookie key under both spellings', () => {
    const client = new NativeHttpClient({ cookie: 'a=1' })
    client.absorbSetCookies(['a=2'])
    expect(client.getDefaultHeaders()).toEqual({ cookie: 'a=2', Cookie: 'a=2' })
  })

  it('carries the renewed cookie into later requests, also from an error reply', async () => {
    const handler = vi.fn()
    setCookieRenewalHandler(handler)
    answer(record(401, 'expired', { set_cookies: ['__puus=new; Path=/'] }))
    const client = new NativeHttpClient({ Cookie: '__pus=p; __puus=old' })
    await expect(client.get('https://example.test/a')).rejects.toThrow('HTTP 401: expired')
    answer(record(200, '{}'))
    await client.get('https://example.test/b')
    expect(sent(1).request.headers.Cookie).toBe('__pus=p; __puus=new')
    expect(handler).toHaveBeenCalledWith('__pus=p; __puus=new', null)
  })

  it('swallows and logs a failing handler, sync or async', async () => {
    const client = new NativeHttpClient({ Cookie: 'a=1' })
    setCookieRenewalHandler(() => {
      throw new Error('disk full')
    })
    expect(() => client.absorbSetCookies(['a=2'])).not.toThrow()
    setCookieRenewalHandler((async () => {
      throw new Error('disk full later')
    }) as () => void)
    client.absorbSetCookies(['a=3'])
    await vi.waitFor(() => expect(errors).toHaveBeenCalledTimes(2))
    expect(errors.mock.calls.map((call: unknown[]) => call[0])).toEqual([
      '[httpClient] cookie 续期持久化回调异常:',
      '[httpClient] cookie 续期持久化回调异常:',
    ])
    expect(client.getCookie()).toBe('a=3')
  })
})

describe('NativeHttpClient default headers', () => {
  it('hands out copies and merges on update', () => {
    const given = { A: '1' }
    const client = new NativeHttpClient(given)
    given.A = 'changed'
    const copy = client.getDefaultHeaders()
    copy.A = 'changed too'
    expect(client.getDefaultHeaders()).toEqual({ A: '1' })

    client.updateDefaultHeaders({ B: '2' })
    client.setCookie('k=v')
    expect(client.getDefaultHeaders()).toEqual({ A: '1', B: '2', Cookie: 'k=v' })
    expect(client.getCookie()).toBe('k=v')
    client.setDefaultHeaders({ C: '3' })
    expect(client.getDefaultHeaders()).toEqual({ C: '3' })
    expect(client.getCookie()).toBeUndefined()
  })

  it('shares one instance', () => {
    expect(NativeHttpClient.getInstance()).toBe(NativeHttpClient.getInstance())
  })
})
