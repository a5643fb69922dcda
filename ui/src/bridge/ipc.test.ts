import { afterEach, describe, expect, it, vi } from 'vitest'
import { createHttpTransport, type HttpTransportOptions, type IpcTransport } from './ipc'

interface FakeResponse {
  status: number
  ok: boolean
  json(): Promise<unknown>
}

function respond(status: number, body: unknown): FakeResponse {
  return {
    status,
    ok: status >= 200 && status < 300,
    json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
  }
}

class FakeEventSource {
  static opened: FakeEventSource[] = []
  onmessage: ((event: MessageEvent) => void) | null = null
  onerror: ((event: Event) => void) | null = null
  readyState = 1
  constructor(readonly url: string) {
    FakeEventSource.opened.push(this)
  }
  close() {
    this.readyState = 2
  }
  send(data: string) {
    this.onmessage?.({ data } as MessageEvent)
  }
}

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial))
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  }
}

function transport(options: Partial<HttpTransportOptions> & { reply?: FakeResponse | Error } = {}) {
  const requests: { url: string; init: RequestInit }[] = []
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    requests.push({ url: String(url), init: init! })
    if (options.reply instanceof Error) throw options.reply
    return options.reply ?? respond(200, { ok: true, value: null })
  })
  const ipc = createHttpTransport({
    fetch: fetch as unknown as typeof globalThis.fetch,
    EventSource: FakeEventSource,
    search: '',
    storage: memoryStorage(),
    ...options,
  })
  return { ipc, requests }
}

afterEach(() => {
  FakeEventSource.opened = []
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('HTTP transport', () => {
  it('points the page at the endpoints the query names, and refuses a bad override whole', async () => {
    const { endpoint, resetEndpoints } = await import('./endpoints')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      const roles = { quark_pan: 'http://127.0.0.1:4100', quark_account: 'http://127.0.0.1:4100' }
      transport({ search: `?lumdraToken=t&lumdraEndpoints=${encodeURIComponent(JSON.stringify({ roles }))}` })
      expect(endpoint('quark_pan')).toBe('http://127.0.0.1:4100')
      resetEndpoints()
      transport({ search: `?lumdraEndpoints=${encodeURIComponent(JSON.stringify({ roles: { quark_pan: 'http://127.0.0.1:1', nope: 'x' } }))}` })
      expect(endpoint('quark_pan')).toBe('https://pan.quark.cn')
      expect(console.error).toHaveBeenCalledWith('[ipc] endpoints override refused:', 'unknown endpoint role "nope"')
    } finally {
      resetEndpoints()
    }
  })

  it('takes an endpoints override only for loopback addresses', async () => {
    const { endpoint, resetEndpoints } = await import('./endpoints')
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const cases: [string, Record<string, unknown>, boolean][] = [
      ['127.0.0.1', { roles: { quark_pan: 'http://127.0.0.1:4100' } }, true],
      ['localhost', { roles: { quark_pan: 'http://localhost:4100' } }, true],
      ['a name below localhost', { roles: { quark_pan: 'http://pan.quark.localhost:4100' } }, true],
      ['a foreign host', { roles: { quark_pan: 'https://evil.example' } }, false],
      ['a host that only starts like loopback', { roles: { quark_pan: 'http://127.0.0.1.evil.example' } }, false],
      ['a host that only ends like localhost', { roles: { quark_pan: 'http://evillocalhost' } }, false],
      ['one foreign role among loopback ones', { roles: { quark_account: 'http://127.0.0.1:1', quark_pan: 'http://10.0.0.1' } }, false],
      ['a foreign service domain', { roles: {}, domains: { quark_service: 'evil.example' } }, false],
    ]
    try {
      for (const [what, override, taken] of cases) {
        resetEndpoints()
        error.mockClear()
        transport({ search: `?lumdraToken=t&lumdraEndpoints=${encodeURIComponent(JSON.stringify(override))}` })
        const roles = override.roles as Record<string, string>
        expect(endpoint('quark_pan'), what).toBe(taken && roles.quark_pan ? roles.quark_pan : 'https://pan.quark.cn')
        expect(error.mock.calls.length, what).toBe(taken ? 0 : 1)
      }
    } finally {
      resetEndpoints()
    }
  })

  it('posts {cmd, args} with the token from the query and keeps the token for later pages', async () => {
    const storage = memoryStorage()
    const { ipc, requests } = transport({
      search: '?lumdraToken=ab%2Bcd&x=1',
      storage,
      reply: respond(200, '{"ok":true,"value":"/home/u/.local/share/com.lumdra.app"}'),
    })
    await expect(ipc.invoke('get_app_directory', { a: 1 })).resolves.toBe(
      '/home/u/.local/share/com.lumdra.app',
    )
    expect(requests).toEqual([
      {
        url: '/__lumdra/invoke',
        init: {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Lumdra-Token': 'ab+cd' },
          body: '{"cmd":"get_app_directory","args":{"a":1}}',
        },
      },
    ])
    expect(storage.items.get('lumdra:ipc-token')).toBe('ab+cd')
    expect(FakeEventSource.opened.map((s) => s.url)).toEqual(['/__lumdra/events?token=ab%2Bcd'])
  })

  it('takes the kept token when the page has no query', async () => {
    const { ipc, requests } = transport({ storage: memoryStorage({ 'lumdra:ipc-token': 'kept' }) })
    await ipc.invoke('x')
    expect(requests[0].init.headers).toMatchObject({ 'X-Lumdra-Token': 'kept' })
    expect(JSON.parse(String(requests[0].init.body))).toEqual({ cmd: 'x', args: {} })
  })

  it.each([
    { name: 'command error', reply: respond(200, { ok: false, value: '读取文件失败: x' }), error: '读取文件失败: x' },
    { name: 'refused token', reply: respond(403, 'forbidden'), error: 'IPC token refused' },
    { name: 'server error', reply: respond(500, ''), error: 'IPC request failed: HTTP 500' },
    { name: 'network failure', reply: new Error('connection refused'), error: 'IPC request failed: connection refused' },
    { name: 'not the reply shape', reply: respond(200, { value: 1 }), error: 'IPC reply malformed' },
  ])('rejects on $name', async ({ reply, error }) => {
    const { ipc } = transport({ reply })
    await expect(ipc.invoke('x')).rejects.toBe(error)
  })

  it('delivers stream messages to listeners in order, past a throwing one', () => {
    const { ipc } = transport()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const [source] = FakeEventSource.opened
    const seen: unknown[] = []
    const first = ipc.listen('download-progress', (e) => seen.push(['first', e]))
    ipc.listen('download-progress', () => {
      throw new Error('broken')
    })
    ipc.listen('download-progress', (e) => seen.push(['third', e.payload]))

    const payload = { downloaded: 5, total: 10, percentage: 50, speed: 1, file_path: '/tmp/a' }
    source.send(JSON.stringify({ event: 'download-progress', payload }))
    source.send('not json')
    source.send(JSON.stringify({ event: 'twitter-log', payload: {} }))
    expect(seen).toEqual([
      ['first', { event: 'download-progress', payload, id: first }],
      ['third', payload],
    ])
    expect(errors).toHaveBeenCalledTimes(2)

    seen.length = 0
    ipc.unlisten('download-progress', first)
    source.send(JSON.stringify({ event: 'download-progress', payload: 1 }))
    expect(seen).toEqual([['third', 1]])
  })
})

describe('transport selection', () => {
  async function freshIpcModule() {
    vi.resetModules()
    return import('./ipc')
  }

  afterEach(() => {
    delete (window as { __LUMDRA_IPC__?: unknown }).__LUMDRA_IPC__
    history.replaceState(null, '', '/')
    sessionStorage.clear()
  })

  it('uses the bridge when the window has one', async () => {
    const bridge = { transport: 'webkit', invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn(), __emit: vi.fn() }
    Object.defineProperty(window, '__LUMDRA_IPC__', { value: bridge, configurable: true })
    const { getIpc } = await freshIpcModule()
    expect(getIpc()).toBe(bridge)
  })

  it('else makes one HTTP transport from the page query', async () => {
    history.replaceState(null, '', '/?lumdraToken=t0k3n')
    const fetch = vi.fn(async () => respond(200, { ok: true, value: 7 }))
    vi.stubGlobal('fetch', fetch)
    vi.stubGlobal('EventSource', FakeEventSource)
    const { getIpc } = await freshIpcModule()

    const ipc = getIpc()
    expect(getIpc()).toBe(ipc)
    await expect(ipc.invoke('x')).resolves.toBe(7)
    expect(fetch).toHaveBeenCalledWith('/__lumdra/invoke', expect.objectContaining({
      headers: expect.objectContaining({ 'X-Lumdra-Token': 't0k3n' }),
    }))
    expect(sessionStorage.getItem('lumdra:ipc-token')).toBe('t0k3n')
    expect(FakeEventSource.opened).toHaveLength(1)
  })

  it('lets tests put a double in front of either, and take it away', async () => {
    const bridge = { transport: 'webkit', invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn(), __emit: vi.fn() }
    Object.defineProperty(window, '__LUMDRA_IPC__', { value: bridge, configurable: true })
    const { getIpc, setIpcForTests } = await freshIpcModule()
    const fake: IpcTransport = { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn() }
    setIpcForTests(fake)
    expect(getIpc()).toBe(fake)
    setIpcForTests(null)
    expect(getIpc()).toBe(bridge)
  })
})
