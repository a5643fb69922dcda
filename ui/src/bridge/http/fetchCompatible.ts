// A fetch-like call over `http_request`, for services written in that
// style: no default headers, no cookie upkeep, no status check.
import { messageOf } from '../errors'
import { UNSUPPORTED_BODY, isBinaryOrForm } from './body'
import { failureForLog, urlForLog } from './logText'
import { NativeHttpResponse } from './nativeHttpResponse'
import { sendHttpRequest } from './transport'
import type { HttpMethod } from './types'

export interface FetchCompatibleInit {
  method?: string
  headers?: Headers | [string, string][] | Record<string, string>
  /** Text as given; any other value as JSON text. */
  body?: unknown
  /** "base64": a text `body` is Base64 of bytes, sent as those bytes. */
  bodyEncoding?: 'base64'
}

export const FETCH_FAILED = '网络请求失败: '
const UNKNOWN_FAILURE = '未知错误'

function headersOf(init: FetchCompatibleInit['headers']): Record<string, string> {
  const out: Record<string, string> = {}
  if (!init) return out
  if (Array.isArray(init)) {
    for (const [name, value] of init) out[name] = String(value)
  } else if (typeof (init as Headers).forEach === 'function') {
    // A Headers object, also one from another realm.
    ;(init as Headers).forEach((value, name) => {
      out[name] = value
    })
  } else {
    for (const [name, value] of Object.entries(init)) out[name] = String(value)
  }
  return out
}

function bodyOf(body: unknown): string | undefined {
  if (body === undefined || body === null) return undefined
  if (typeof body === 'string') return body
  if (body instanceof URLSearchParams) return body.toString()
  if (isBinaryOrForm(body)) throw new Error(UNSUPPORTED_BODY)
  return JSON.stringify(body)
}

export async function fetchCompatible(url: string, init: FetchCompatibleInit = {}): Promise<NativeHttpResponse> {
  const method = (init.method ?? 'GET').toUpperCase() as HttpMethod
  try {
    const body = bodyOf(init.body)
    const encoding = init.bodyEncoding && body !== undefined ? { body_encoding: init.bodyEncoding } : {}
    const reply = await sendHttpRequest({ method, url, headers: headersOf(init.headers), body, ...encoding, timeout: 30000 })
    return new NativeHttpResponse(reply)
  } catch (error) {
    console.error(`[HttpClient] fetchCompatible ${method} ${urlForLog(url)} 失败:`, failureForLog(error))
    throw new Error(FETCH_FAILED + messageOf(error, UNKNOWN_FAILURE))
  }
}
