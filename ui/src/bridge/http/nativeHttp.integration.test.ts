// @vitest-environment node
/// <reference types="node" />
// NativeHttpClient against the real core (`lumdra-cmd --serve`) and a
// loopback server that records what arrived.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { HttpError } from '../errors'
import { setIpcForTests } from '../ipc'
import { NativeHttpClient, REQUEST_CANCELLED, fetchCompatible, setCookieRenewalHandler } from './index'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from './testing/serveTransport'

interface Arrival {
  method: string
  url: string
  headers: IncomingMessage['headers']
  closed: Promise<void>
}

type Route = (req: IncomingMessage, res: ServerResponse) => void

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

describe.skipIf(!present)('NativeHttpClient through lumdra-cmd --serve', { timeout: 20_000 }, () => {
  let core: ServeCore
  let server: Server
  let base: string
  const arrivals: Arrival[] = []
  const routes = new Map<string, Route>()
  const stalled: ServerResponse[] = []

  beforeAll(async () => {
    core = await startServeTransport(buildDir)
    setIpcForTests(core.transport)
    server = createServer((req, res) => {
      const closed = new Promise<void>((done) => res.once('close', () => done()))
      arrivals.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, closed })
      const path = (req.url ?? '').split('?')[0]
      const route = routes.get(path)
      if (route) route(req, res)
      else res.writeHead(500).end('no route')
    })
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })

  afterEach(() => {
    arrivals.length = 0
    routes.clear()
    setCookieRenewalHandler(null)
    vi.restoreAllMocks()
  })

  afterAll(async () => {
    setIpcForTests(null)
    for (const res of stalled) res.destroy()
    await new Promise<void>((done) => server.close(() => done()))
    await core.stop()
  })

  it('sends a GET with its query and cookie and parses the JSON reply', async () => {
    routes.set('/list', (_, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' }).end('{"code":0,"data":["文件"]}')
    })
    const client = new NativeHttpClient({ Cookie: 'sid=abc; uid=7', 'X-Client': 'lumdra' })

    const reply = await client.get(`${base}/list`, { params: { page: 2, q: '资源 a&b' } })

    expect(reply).toEqual({ code: 0, data: ['文件'] })
    expect(arrivals).toHaveLength(1)
    const [arrival] = arrivals
    expect(arrival.method).toBe('GET')
    expect(new URL(arrival.url, base).searchParams.get('q')).toBe('资源 a&b')
    expect(new URL(arrival.url, base).searchParams.get('page')).toBe('2')
    expect(arrival.headers.cookie).toBe('sid=abc; uid=7')
    expect(arrival.headers['x-client']).toBe('lumdra')
  })

  it('renews the cookie from Set-Cookie, tells the handler and sends it next time', async () => {
    routes.set('/renew', (_, res) => {
      res.setHeader('Set-Cookie', ['sid=fresh; Path=/; HttpOnly', 'extra=1; Max-Age=60'])
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}')
    })
    routes.set('/after', (_, res) => res.writeHead(200, { 'Content-Type': 'text/plain' }).end('plain'))
    const renewed: string[] = []
    setCookieRenewalHandler((cookie) => renewed.push(cookie))
    const client = new NativeHttpClient({ Cookie: 'sid=stale; uid=7' })

    await client.post(`${base}/renew`, { data: { step: 1 } })
    const after = await client.get(`${base}/after`)

    expect(renewed).toEqual(['sid=fresh; uid=7; extra=1'])
    expect(arrivals[1].headers.cookie).toBe('sid=fresh; uid=7; extra=1')
    expect(arrivals[0].headers['content-type']).toBe('application/json;charset=UTF-8')
    expect(after).toMatchObject({ status: 200, body: 'plain', data: 'plain' })
  })

  it('fails a 404 with its status and body, while fetchCompatible answers it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    routes.set('/missing', (_, res) => res.writeHead(404, { 'Content-Type': 'text/plain' }).end('没有这个文件'))

    await expect(new NativeHttpClient().get(`${base}/missing`)).rejects.toThrow(new HttpError(404, '没有这个文件'))
    const response = await fetchCompatible(`${base}/missing`)
    expect([response.status, response.ok, response.statusText, await response.text()]).toEqual([
      404,
      false,
      'Not Found',
      '没有这个文件',
    ])
  })

  it('cancels a request the server holds, and the core drops its connection', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    routes.set('/stall', (_, res) => void stalled.push(res))
    const controller = new AbortController()
    const outcome = new NativeHttpClient()
      .get(`${base}/stall`, { abortSignal: controller.signal, timeout: 15_000 })
      .catch((error: unknown) => error)

    await vi.waitFor(() => expect(arrivals).toHaveLength(1), { timeout: 5000 })
    controller.abort()

    expect(await outcome).toEqual(new Error(REQUEST_CANCELLED))
    await expect(Promise.race([arrivals[0].closed.then(() => 'closed'), delay(5000, 'still open')])).resolves.toBe('closed')
    // The core is still there for the next call.
    routes.set('/ping', (_, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"pong":1}'))
    await expect(new NativeHttpClient().get(`${base}/ping`)).resolves.toEqual({ pong: 1 })
  })
})

function delay<T>(ms: number, value: T): Promise<T> {
  return new Promise((done) => setTimeout(() => done(value), ms))
}
