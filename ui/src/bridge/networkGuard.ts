// Keeps unit tests off the network. A request leaves only for a fake on
// loopback named by its full address; the page's own origin (where a
// relative path goes) and every other host are refused: answered as a
// network error without being sent, and kept for the test run to fail on.
import { isLoopbackHost } from './ipc'

export interface NetworkGuard {
  /** The requests refused since the last call, as "METHOD url"; clears them. */
  takeRefused(): string[]
}

/** Whether a unit test may send a request to `url`. */
export function reachesFake(url: string, pageOrigin?: string): boolean {
  let target: URL
  try {
    target = new URL(url)
  } catch {
    return false
  }
  if (target.protocol === 'data:' || target.protocol === 'blob:') return true
  if (target.protocol !== 'http:' && target.protocol !== 'https:') return false
  if (pageOrigin !== undefined && target.origin === pageOrigin) return false
  return target.hostname === '[::1]' || isLoopbackHost(target.hostname)
}

interface GuardedRequest {
  url: string
  method: string
}

/** What the guard needs of a happy-dom window (its settings hold the fetch interceptor). */
interface HappyDomScope {
  happyDOM: { settings: { fetch: { interceptor: unknown } } }
  location: { origin: string }
  Response: { error(): unknown }
  Headers: new () => unknown
}

type FetchScope = { fetch?: typeof fetch }

function isHappyDom(scope: object): scope is HappyDomScope {
  const settings = (scope as Partial<HappyDomScope>).happyDOM?.settings
  return typeof settings?.fetch === 'object' && settings.fetch !== null
}

/**
 * Guards `scope`: in a happy-dom window every request it makes (fetch,
 * XMLHttpRequest, resource loads) through its interceptor; elsewhere the
 * scope's `fetch`. A test that stubs `fetch` replaces the guarded one.
 */
export function installNetworkGuard(scope: object = globalThis): NetworkGuard {
  const refused: string[] = []
  const pageOrigin = isHappyDom(scope) ? scope.location.origin : undefined
  const refuse = ({ url, method }: GuardedRequest): boolean => {
    if (reachesFake(url, pageOrigin)) return false
    refused.push(`${method} ${url}`)
    return true
  }

  if (isHappyDom(scope)) {
    scope.happyDOM.settings.fetch.interceptor = {
      beforeAsyncRequest: async ({ request }: { request: GuardedRequest }) =>
        refuse(request) ? scope.Response.error() : undefined,
      beforeSyncRequest: ({ request }: { request: GuardedRequest }) =>
        refuse(request)
          ? { status: 0, statusText: '', ok: false, url: request.url, redirected: false, headers: new scope.Headers(), body: null }
          : undefined,
    }
  } else {
    const target = scope as FetchScope
    const send = target.fetch?.bind(target)
    if (send) {
      target.fetch = (input, init) => {
        const request = input instanceof Request ? input : null
        const url = request?.url ?? String(input)
        const method = (init?.method ?? request?.method ?? 'GET').toUpperCase()
        if (refuse({ url, method })) {
          return Promise.reject(new TypeError(`network refused in a unit test: ${method} ${url}`))
        }
        return send(input, init)
      }
    }
  }

  return {
    takeRefused: () => refused.splice(0),
  }
}
