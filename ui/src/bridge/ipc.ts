// The road from the page to the native core. Inside the application window
// the bridge script has defined `window.__LUMDRA_IPC__` before any page
// script runs; a page served by the HTTP command host (a test tool) talks to
// it over fetch and an event stream instead. Both look the same from here.
import { overrideEndpoints, type EndpointOverrides } from './endpoints'
import { messageOf } from './errors'

/** What a listener receives for each delivered event. */
export interface IpcEvent<T = unknown> {
  event: string
  payload: T
  /** The listener's own id, as returned by `listen`. */
  id: number
}

export type IpcHandler<T = unknown> = (event: IpcEvent<T>) => void

/** The small interface every transport offers. */
export interface IpcTransport {
  /** Resolves with the command's value or rejects with its error (normally a text). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  /** Registers a page-local handler; returns its id. */
  listen(event: string, handler: IpcHandler): number
  /** Drops the handler with that id; unknown ids are ignored. */
  unlisten(event: string, id: number): void
}

/** The object the native bridge script defines on the window. */
export interface WebkitIpc extends IpcTransport {
  readonly transport: 'webkit'
  __emit(event: string, payload: unknown): void
}

export const TOKEN_QUERY_KEY = 'lumdraToken'
export const TOKEN_STORAGE_KEY = 'lumdra:ipc-token'
export const INVOKE_PATH = '/__lumdra/invoke'
export const EVENTS_PATH = '/__lumdra/events'
export const TOKEN_REFUSED = 'IPC token refused'
/** Query key of the HTTP command host's page: an endpoints override (JSON) for loopback fakes. */
export const ENDPOINTS_QUERY_KEY = 'lumdraEndpoints'

/** Hosts an endpoints override may name: the test host's fakes run on loopback. */
export function isLoopbackHost(host: string): boolean {
  const name = host.toLowerCase()
  return name === '127.0.0.1' || name === 'localhost' || name.endsWith('.localhost')
}

/**
 * Page-local listener bookkeeping: handlers of one event run in registration
 * order, and one that throws is logged without stopping the others.
 */
export interface ListenerRegistry {
  add(event: string, handler: IpcHandler): number
  remove(event: string, id: number): void
  emit(event: string, payload: unknown): void
  count(event?: string): number
}

export function createListenerRegistry(): ListenerRegistry {
  const byEvent = new Map<string, Map<number, IpcHandler>>()
  let nextId = 1

  return {
    add(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listener must be a function')
      const id = nextId++
      let handlers = byEvent.get(event)
      if (!handlers) byEvent.set(event, (handlers = new Map()))
      handlers.set(id, handler)
      return id
    },
    remove(event, id) {
      const handlers = byEvent.get(event)
      if (!handlers) return
      handlers.delete(id)
      if (handlers.size === 0) byEvent.delete(event)
    },
    emit(event, payload) {
      const handlers = byEvent.get(event)
      if (!handlers) return
      // Handlers added while this event is delivered wait for the next one;
      // handlers removed meanwhile are skipped.
      for (const [id, handler] of [...handlers]) {
        if (!handlers.has(id)) continue
        try {
          handler({ event, payload, id })
        } catch (error) {
          console.error(`[ipc] listener of "${event}" failed:`, error)
        }
      }
    },
    count(event) {
      if (event !== undefined) return byEvent.get(event)?.size ?? 0
      let total = 0
      for (const handlers of byEvent.values()) total += handlers.size
      return total
    },
  }
}

/** Turns a `{ok, value}` reply into the value, or throws its error value. */
export function settleReply(reply: unknown): unknown {
  if (reply !== null && typeof reply === 'object' && 'ok' in reply) {
    const { ok, value } = reply as { ok: unknown; value?: unknown }
    if (ok === true) return value ?? null
    if (ok === false) throw value
  }
  throw 'IPC reply malformed'
}

type EventSourceLike = Pick<EventSource, 'close'> & {
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: Event) => void) | null
  readonly readyState: number
}

export interface HttpTransportOptions {
  fetch?: typeof fetch
  /** Omitted: the page's EventSource; without one, no events arrive. */
  EventSource?: new (url: string) => EventSourceLike
  /** The entry page's query, e.g. `?lumdraToken=...`. */
  search?: string
  storage?: Pick<Storage, 'getItem' | 'setItem'>
}

function readToken(search: string, storage: HttpTransportOptions['storage']): string {
  const fromQuery = new URLSearchParams(search).get(TOKEN_QUERY_KEY)
  try {
    if (fromQuery) {
      storage?.setItem(TOKEN_STORAGE_KEY, fromQuery)
      return fromQuery
    }
    return storage?.getItem(TOKEN_STORAGE_KEY) ?? ''
  } catch {
    // Storage can be switched off; the query still serves this page.
    return fromQuery ?? ''
  }
}

/** The transport of a page served by the HTTP command host. */
export function createHttpTransport(options: HttpTransportOptions = {}): IpcTransport {
  const fetchFn: typeof fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init))
  const Source =
    options.EventSource ??
    (typeof globalThis.EventSource === 'function' ? globalThis.EventSource : undefined)
  const search = options.search ?? globalThis.location?.search ?? ''
  const storage = options.storage ?? globalThis.sessionStorage
  const token = readToken(search, storage)
  const registry = createListenerRegistry()
  // The test host points the page's own requests at the fakes its core uses;
  // it serves such a page only when started with an endpoints file, and the
  // page takes loopback addresses only.
  const endpoints = new URLSearchParams(search).get(ENDPOINTS_QUERY_KEY)
  if (endpoints) {
    try {
      overrideEndpoints(JSON.parse(endpoints) as EndpointOverrides, isLoopbackHost)
    } catch (error) {
      console.error('[ipc] endpoints override refused:', messageOf(error, ''))
    }
  }

  // Opened at once so that events sent soon after the first listen arrive.
  if (Source) {
    const source = new Source(`${EVENTS_PATH}?token=${encodeURIComponent(token)}`)
    source.onmessage = (message) => {
      let data: { event?: unknown; payload?: unknown }
      try {
        data = JSON.parse(String(message.data))
      } catch (error) {
        console.error('[ipc] unreadable event message:', error)
        return
      }
      if (typeof data?.event !== 'string') return
      registry.emit(data.event, data.payload ?? null)
    }
    source.onerror = () => {
      // The browser reconnects by itself unless the stream was refused.
      if (source.readyState === 2) console.error('[ipc] event stream closed')
    }
  } else {
    console.warn('[ipc] no EventSource: native events will not arrive')
  }

  return {
    async invoke(cmd, args = {}) {
      let response: Response
      try {
        response = await fetchFn(INVOKE_PATH, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Lumdra-Token': token },
          body: JSON.stringify({ cmd, args }),
        })
      } catch (error) {
        throw `IPC request failed: ${messageOf(error)}`
      }
      if (response.status === 403) throw TOKEN_REFUSED
      if (!response.ok) throw `IPC request failed: HTTP ${response.status}`
      let reply: unknown
      try {
        reply = await response.json()
      } catch {
        throw 'IPC reply malformed'
      }
      return settleReply(reply)
    },
    listen: (event, handler) => registry.add(event, handler),
    unlisten: (event, id) => registry.remove(event, id),
  }
}

let override: IpcTransport | null = null
let http: IpcTransport | null = null

/** The transport in use: the window's bridge, else the HTTP one (made once). */
export function getIpc(): IpcTransport {
  if (override) return override
  const bridge = typeof window !== 'undefined' ? window.__LUMDRA_IPC__ : undefined
  if (bridge) return bridge
  return (http ??= createHttpTransport())
}

/** Replaces the transport (a recording double in tests); null restores it. */
export function setIpcForTests(fake: IpcTransport | null): void {
  override = fake
}
