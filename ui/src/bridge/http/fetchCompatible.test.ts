import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../testing'
import {
  NativeHttpClient,
  NativeHttpResponse,
  UNSUPPORTED_BODY,
  fetchCompatible,
  type FetchCompatibleInit,
  type HttpResponseRecord,
} from './index'

let ipc: RecordingIpc

function answer(status: number, body: string, headers: Record<string, string> = {}) {
  const reply: HttpResponseRecord = { status, headers, body, set_cookies: ['a=2'] }
  ipc.reply('http_request', () => reply)
}

beforeEach(() => {
  ipc = installRecordingIpc()
  answer(200, '{}')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('fetchCompatible request', () => {
  it.each<[string, FetchCompatibleInit, Record<string, unknown>]>([
    ['defaults', {}, { method: 'GET', url: 'https://example.test/x', headers: {}, timeout: 30000 }],
    [
      'a Headers object and a text body',
      { method: 'post', headers: new Headers({ 'x-a': '1' }), body: 'a=1' },
      { method: 'POST', url: 'https://example.test/x', headers: { 'x-a': '1' }, body: 'a=1', timeout: 30000 },
    ],
    [
      'header pairs and a value body',
      { method: 'PUT', headers: [['X-B', '2']], body: { n: 1 } },
      { method: 'PUT', url: 'https://example.test/x', headers: { 'X-B': '2' }, body: '{"n":1}', timeout: 30000 },
    ],
    [
      'a plain header object and form parameters',
      { method: 'delete', headers: { 'X-C': '3' }, body: new URLSearchParams({ q: 'a b' }) },
      { method: 'DELETE', url: 'https://example.test/x', headers: { 'X-C': '3' }, body: 'q=a+b', timeout: 30000 },
    ],
  ])('sends %s with no id, no cookie flag and no default headers', async (_, init, request) => {
    NativeHttpClient.getInstance().setCookie('shared=1')
    await fetchCompatible('https://example.test/x', init)
    expect(ipc.argsOf('http_request')).toEqual([{ request }])
    expect(NativeHttpClient.getInstance().getCookie()).toBe('shared=1')
  })

  it.each<[string, () => void, string]>([
    ['a command error text', () => ipc.refuse('http_request', '请求失败: refused'), '网络请求失败: 请求失败: refused'],
    ['an error object', () => ipc.refuse('http_request', new Error('boom')), '网络请求失败: boom'],
    ['anything else', () => ipc.refuse('http_request', { odd: true }), '网络请求失败: 未知错误'],
  ])('fails on %s', async (_, arrange, message) => {
    arrange()
    await expect(fetchCompatible('https://example.test/x')).rejects.toThrow(new Error(message))
  })

  it('refuses a binary body without sending it', async () => {
    await expect(fetchCompatible('https://example.test/x', { method: 'POST', body: new Blob(['x']) })).rejects.toThrow(
      `网络请求失败: ${UNSUPPORTED_BODY}`,
    )
    expect(ipc.calls).toEqual([])
  })
})

describe('NativeHttpResponse', () => {
  it.each<[number, boolean, string]>([
    [200, true, 'OK'],
    [201, true, 'Created'],
    [204, true, 'Unknown'],
    [299, true, 'Unknown'],
    [300, false, 'Unknown'],
    [401, false, 'Unauthorized'],
    [404, false, 'Not Found'],
    [429, false, 'Too Many Requests'],
    [504, false, 'Gateway Timeout'],
  ])('status %i: ok %s, "%s"', (status, ok, statusText) => {
    const response = new NativeHttpResponse({ status, headers: {}, body: '' })
    expect([response.ok, response.statusText]).toEqual([ok, statusText])
  })

  it('answers a 404 as a response, with headers and body readers', async () => {
    answer(404, '{"error":"gone"}', { 'content-type': 'application/json', 'x-trace': 't1' })
    const response = await fetchCompatible('https://example.test/x')
    expect(response).toBeInstanceOf(NativeHttpResponse)
    expect([response.status, response.ok, response.statusText, response.url]).toEqual([404, false, 'Not Found', ''])
    expect(response.headers.get('Content-Type')).toBe('application/json')
    expect(response.headers.get('x-trace')).toBe('t1')
    expect(await response.json()).toEqual({ error: 'gone' })
    expect(await response.text()).toBe('{"error":"gone"}')
    expect(await (await response.blob()).text()).toBe('{"error":"gone"}')
  })

  it('fails json() on a body that is not JSON', async () => {
    const response = new NativeHttpResponse({ status: 200, headers: {}, body: '<html>' })
    await expect(response.json()).rejects.toThrow(new Error('响应不是有效的 JSON 格式'))
  })
})
