// The request a fake drive is handed (the native `http_request` arguments),
// the record a fake keeps of it, and the reply it answers with.

export interface FakeRequest {
  method: string
  url: string
  headers: Record<string, string>
  /** Header names in the order they were sent, when the transport knows it. */
  headerNames?: string[]
  body?: string
  timeout?: number
  abort_signal?: string
}

export interface FakeReply {
  status: number
  headers: Record<string, string>
  body: string
  set_cookies: string[]
}

/** A fake's record of one request it was handed. */
export interface RecordedRequest {
  method: string
  /** "host:port" the request was sent to. */
  host: string
  path: string
  query: Record<string, string>
  /** The query as sent, without its "?" (pairs in order, values still encoded). */
  rawQuery: string
  headers: Record<string, string>
  /** Header names in the order they were sent. */
  headerNames: string[]
  /** The body text as sent ("" for none), so its key order can be read. */
  rawBody: string
  /** A JSON body, parsed; null for none or another kind. */
  body: Record<string, unknown> | null
  /** A body that is not JSON, parsed as form fields; null for none. */
  form: Record<string, string> | null
}

/** The value of header `name` (ASCII case-insensitive), or "". */
export function header(headers: Record<string, string>, name: string): string {
  const key = Object.keys(headers).find((candidate) => candidate.toLowerCase() === name.toLowerCase())
  return key ? headers[key] : ''
}

function parsedJson(text: string): Record<string, unknown> | null {
  if (!text) return null
  try {
    return JSON.parse(text) as Record<string, unknown>
  } catch {
    return null
  }
}

/** The record of `request` (`url` absolute). */
export function recordRequest(request: Pick<FakeRequest, 'method' | 'url' | 'headers' | 'headerNames' | 'body'>): RecordedRequest {
  const url = new URL(request.url)
  const rawBody = request.body ?? ''
  const isJson = header(request.headers, 'Content-Type').includes('json')
  return {
    method: request.method,
    host: url.host,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    rawQuery: url.search.slice(1),
    headers: { ...request.headers },
    headerNames: request.headerNames ?? Object.keys(request.headers),
    rawBody,
    body: parsedJson(rawBody),
    form: rawBody && !isJson ? Object.fromEntries(new URLSearchParams(rawBody)) : null,
  }
}
