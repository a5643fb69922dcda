// The page's HTTP client. Every request becomes one `http_request` command
// (./transport); `http_abort` cancels it. Error statuses become failures, JSON replies are
// parsed, and the cookie among the default headers follows the replies'
// Set-Cookie values (reported through the cookie-renewal handler). Requests
// carry the identity handed in for their address (./requestIdentity).
import { command } from '../core'
import { HttpError } from '../errors'
import { UNSUPPORTED_BODY, isBinaryOrForm } from './body'
import type { HttpRequest, HttpResponseRecord } from './commands'
import { getCookieRenewalHandler, type CookieOwner } from './cookieRenewal'
import { failureForLog, urlForLog } from './logText'
import { requestIdentityFor } from './requestIdentity'
import { sendHttpRequest } from './transport'
import type { HttpMethod, HttpRequestOptions, HttpTextReply } from './types'

export const REQUEST_CANCELLED = '请求已被取消'
export const DEFAULT_TIMEOUT_MS = 30000
const JSON_CONTENT_TYPE = 'application/json;charset=UTF-8'

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz'

/** A fresh id for one request: a UUID where the platform has one. */
export function newRequestId(): string {
  const uuid = globalThis.crypto?.randomUUID
  if (typeof uuid === 'function') return uuid.call(globalThis.crypto)
  let tail = ''
  for (let i = 0; i < 9; i++) tail += BASE36[Math.floor(Math.random() * 36)]
  return `${Date.now().toString(36)}-${tail}`
}

function withParams(url: string, params: Record<string, unknown> | undefined): string {
  if (!params) return url
  const query = new URLSearchParams()
  for (const [name, value] of Object.entries(params)) query.append(name, String(value))
  const text = query.toString()
  if (text === '') return url
  // A URL that already has a query gets the parameters added to it.
  const joiner = !url.includes('?') ? '?' : /[?&]$/.test(url) ? '' : '&'
  return url + joiner + text
}

function bodyOf(options: HttpRequestOptions, headers: Record<string, string>): string | undefined {
  if (options.body) return options.body
  const data = options.data
  if (data === undefined || data === null) return undefined
  if (typeof data === 'string') return data
  if (isBinaryOrForm(data)) throw new Error(UNSUPPORTED_BODY)
  headers['Content-Type'] = JSON_CONTENT_TYPE
  return JSON.stringify(data)
}

function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure
  return new Error(typeof failure === 'string' ? failure : String(failure))
}

// The default cookie's key: `Cookie`, else `cookie`.
function cookieKey(headers: Record<string, string>): 'Cookie' | 'cookie' | undefined {
  if (headers.Cookie) return 'Cookie'
  if (headers.cookie) return 'cookie'
  return undefined
}

function parseCookie(cookie: string): Map<string, string> {
  const pairs = new Map<string, string>()
  for (const part of cookie.split(';')) {
    const eq = part.indexOf('=')
    if (eq <= 0) continue
    const name = part.slice(0, eq).trim()
    if (name === '') continue
    pairs.set(name, part.slice(eq + 1).trim())
  }
  return pairs
}

// The first pair of a Set-Cookie value, or null when it sets nothing.
function setCookiePair(setCookie: string): [string, string] | null {
  const first = setCookie.split(';', 1)[0]
  const eq = first.indexOf('=')
  if (eq <= 0) return null
  const name = first.slice(0, eq).trim()
  const value = first.slice(eq + 1).trim()
  if (name === '' || /^(expires|path)$/i.test(name)) return null
  if (value === '' || value.toLowerCase() === 'deleted') return null
  return [name, value]
}

function callRenewalHandler(cookie: string, owner: CookieOwner | null): void {
  const handler = getCookieRenewalHandler()
  if (!handler) return
  const report = (error: unknown) => console.error('[httpClient] cookie 续期持久化回调异常:', failureForLog(error))
  try {
    const result: unknown = handler(cookie, owner)
    if (result && typeof (result as PromiseLike<unknown>).then === 'function') {
      ;(result as Promise<unknown>).then(undefined, report)
    }
  } catch (error) {
    report(error)
  }
}

export class NativeHttpClient {
  private static instance: NativeHttpClient | null = null

  private defaultHeaders: Record<string, string>
  /** Controllers of the requests given an abort signal, by request id. */
  private readonly abortControllers = new Map<string, AbortController>()

  /** The account slot whose cookie this client carries; renewals name it. */
  private readonly owner: CookieOwner | null

  constructor(defaultHeaders: Record<string, string> = {}, options: { owner?: CookieOwner } = {}) {
    this.defaultHeaders = { ...defaultHeaders }
    this.owner = options.owner ? { ...options.owner } : null
  }

  /** The instance shared by callers that keep no headers of their own. */
  static getInstance(): NativeHttpClient {
    return (NativeHttpClient.instance ??= new NativeHttpClient())
  }

  getDefaultHeaders(): Record<string, string> {
    return { ...this.defaultHeaders }
  }

  setDefaultHeaders(headers: Record<string, string>): void {
    this.defaultHeaders = { ...headers }
  }

  updateDefaultHeaders(headers: Record<string, string>): void {
    this.defaultHeaders = { ...this.defaultHeaders, ...headers }
  }

  setCookie(cookie: string): void {
    this.defaultHeaders.Cookie = cookie
  }

  getCookie(): string | undefined {
    return this.defaultHeaders.Cookie
  }

  /**
   * Merges a reply's Set-Cookie values into the default cookie; when that
   * changes it, the renewal handler hears the new cookie (and the client's
   * slot). Does nothing
   * without a default cookie.
   */
  absorbSetCookies(setCookies: readonly string[] | null | undefined): void {
    if (!setCookies || setCookies.length === 0) return
    const key = cookieKey(this.defaultHeaders)
    if (!key) return
    const pairs = parseCookie(this.defaultHeaders[key])
    let changed = false
    for (const setCookie of setCookies) {
      const pair = setCookiePair(String(setCookie))
      if (!pair || pairs.get(pair[0]) === pair[1]) continue
      pairs.set(pair[0], pair[1])
      changed = true
    }
    if (!changed) return
    const cookie = [...pairs].map(([name, value]) => `${name}=${value}`).join('; ')
    this.defaultHeaders.Cookie = cookie
    if ('cookie' in this.defaultHeaders) this.defaultHeaders.cookie = cookie
    callRenewalHandler(cookie, this.owner)
  }

  /** Cancels every request that was given an abort signal. */
  abortAllRequests(): void {
    const controllers = [...this.abortControllers.values()]
    this.abortControllers.clear()
    for (const controller of controllers) controller.abort()
  }

  /** Cancels one request by its id; unknown ids are ignored. */
  abortRequest(id: string): void {
    const controller = this.abortControllers.get(id)
    if (!controller) return
    this.abortControllers.delete(id)
    controller.abort()
  }

  get<T = unknown>(url: string, options?: HttpRequestOptions): Promise<T> {
    return this.request<T>('GET', url, options)
  }

  post<T = unknown>(url: string, options?: HttpRequestOptions): Promise<T> {
    return this.request<T>('POST', url, options)
  }

  put<T = unknown>(url: string, options?: HttpRequestOptions): Promise<T> {
    return this.request<T>('PUT', url, options)
  }

  delete<T = unknown>(url: string, options?: HttpRequestOptions): Promise<T> {
    return this.request<T>('DELETE', url, options)
  }

  /**
   * Sends one request. Resolves with the parsed JSON body, or with
   * {status, headers, body, data} when the body is not JSON. Fails with an
   * `HttpError` (its status and body) for status 400 and above, with the core's error
   * text, or with "请求已被取消" once the abort signal fires.
   */
  async request<T = unknown>(method: string, url: string, options: HttpRequestOptions = {}): Promise<T> {
    const verb = method.toUpperCase() as HttpMethod
    const id = newRequestId()
    const signal = options.abortSignal
    let controller: AbortController | undefined
    let detach = () => {}
    const cancelled = () => signal?.aborted === true || controller?.signal.aborted === true

    try {
      const target = withParams(url, options.params)
      const headers: Record<string, string> = { ...this.defaultHeaders, ...(options.headers ?? {}) }
      requestIdentityFor(target)?.apply(headers, target)
      const body = bodyOf(options, headers)

      let race: Promise<never> | undefined
      if (signal) {
        const own = (controller = new AbortController())
        this.abortControllers.set(id, own)
        if (signal.aborted) throw new Error(REQUEST_CANCELLED)
        race = new Promise<never>((_, reject) => {
          // The caller's signal fires the request's own controller;
          // `abortRequest` fires it directly.
          const forward = () => own.abort()
          const onAbort = () => {
            console.warn('🛑 [HttpClient] 收到 AbortSignal 事件，拒绝请求')
            this.abortControllers.delete(id)
            command('http_abort', { requestId: id }).catch(() => {})
            reject(new Error(REQUEST_CANCELLED))
          }
          signal.addEventListener('abort', forward, { once: true })
          own.signal.addEventListener('abort', onAbort, { once: true })
          detach = () => {
            signal.removeEventListener('abort', forward)
            own.signal.removeEventListener('abort', onAbort)
          }
        })
      }

      const request: HttpRequest = {
        method: verb,
        url: target,
        headers,
        body,
        ...(options.bodyEncoding && body !== undefined ? { body_encoding: options.bodyEncoding } : {}),
        timeout: options.timeout || DEFAULT_TIMEOUT_MS,
        abort_signal: id,
      }
      const sent = sendHttpRequest(request, options.preserveRawCookie ?? false)
      let reply: HttpResponseRecord
      if (race) {
        // Whichever loses is settled later with nobody listening.
        sent.catch(() => {})
        reply = await Promise.race([sent, race])
      } else {
        reply = await sent
      }

      this.absorbSetCookies(reply.set_cookies)
      if (reply.status >= 400) throw new HttpError(reply.status, reply.body)
      try {
        return JSON.parse(reply.body) as T
      } catch {
        const record: HttpTextReply = { status: reply.status, headers: reply.headers, body: reply.body, data: reply.body }
        return record as T
      }
    } catch (failure) {
      // A cancel is the caller's stop, not a fault of the request.
      if (cancelled()) {
        console.warn(`[HttpClient] ${verb} ${urlForLog(url)} 已取消`)
        throw new Error(REQUEST_CANCELLED)
      }
      const error = asError(failure)
      console.error(`[HttpClient] ${verb} ${urlForLog(url)} 失败:`, failureForLog(error))
      throw error
    } finally {
      detach()
      this.abortControllers.delete(id)
    }
  }
}
