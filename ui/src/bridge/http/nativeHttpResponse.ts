// A fetch-like view of one `http_request` reply.
import type { HttpResponseRecord } from './commands'

const STATUS_TEXTS: Readonly<Record<number, string>> = {
  200: 'OK',
  201: 'Created',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
}

export const NOT_JSON = '响应不是有效的 JSON 格式'

export function statusTextOf(status: number): string {
  return STATUS_TEXTS[status] ?? 'Unknown'
}

export class NativeHttpResponse {
  readonly status: number
  readonly statusText: string
  /** True for 200–299. */
  readonly ok: boolean
  readonly headers: Headers
  /** The reply does not say where it came from. */
  readonly url = ''
  /** The body as the core decoded it (Base64 for images). */
  readonly bodyText: string

  constructor(reply: Pick<HttpResponseRecord, 'status' | 'headers' | 'body'>) {
    this.status = reply.status
    this.statusText = statusTextOf(reply.status)
    this.ok = reply.status >= 200 && reply.status <= 299
    this.headers = new Headers()
    for (const [name, value] of Object.entries(reply.headers ?? {})) {
      try {
        this.headers.set(name, value)
      } catch {
        // A name the Headers class refuses cannot be read through it anyway.
      }
    }
    this.bodyText = reply.body ?? ''
  }

  async json(): Promise<unknown> {
    try {
      return JSON.parse(this.bodyText)
    } catch {
      throw new Error(NOT_JSON)
    }
  }

  async text(): Promise<string> {
    return this.bodyText
  }

  async blob(): Promise<Blob> {
    return new Blob([this.bodyText])
  }
}
