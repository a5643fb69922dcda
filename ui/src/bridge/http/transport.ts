// Where the page's requests leave it: every `http_request` of the UI is sent
// here (the client, its fetch-like form and the drives' anonymous calls all
// come through `sendHttpRequest`), and `pageFirst` is the one place the web
// view's own fetch is tried before the core.
import { command } from '../core'
import { pageMayConnect } from '../endpoints'
import type { HttpRequest, HttpResponseRecord } from './commands'
import { urlForLog } from './logText'

/**
 * Sends one request through the core as it stands. `preserveRawCookie`
 * goes with it only when given: a request without it leaves the choice to
 * the core.
 */
export function sendHttpRequest(request: HttpRequest, preserveRawCookie?: boolean): Promise<HttpResponseRecord> {
  return command('http_request', preserveRawCookie === undefined ? { request } : { request, preserveRawCookie })
}

/** Which way a `pageFirst` request went, and what it answered. */
export type PageFirstAnswer<T> = { via: 'page'; response: Response } | { via: 'core'; answer: T }

/**
 * A request the web view may send itself: through `pageFetch` when one is
 * given, else through the window's fetch where the page's content policy
 * lets it connect to `url`. Where the policy refuses, or the page's fetch
 * fails, `core` sends it instead.
 */
export async function pageFirst<T>(
  url: string,
  init: RequestInit,
  core: () => Promise<T>,
  pageFetch?: typeof fetch,
): Promise<PageFirstAnswer<T>> {
  const direct = pageFetch ?? (pageMayConnect(url) ? (...args: Parameters<typeof fetch>) => globalThis.fetch(...args) : undefined)
  if (!direct) {
    console.log(`[HttpClient] 页面的内容安全策略不允许直接连接 ${urlForLog(url)}，改由核心发送`)
    return { via: 'core', answer: await core() }
  }
  let response: Response
  try {
    response = await direct(url, init)
  } catch (error) {
    console.warn(`[HttpClient] 浏览器 fetch ${urlForLog(url)} 失败，改由核心发送:`, error)
    return { via: 'core', answer: await core() }
  }
  return { via: 'page', response }
}
