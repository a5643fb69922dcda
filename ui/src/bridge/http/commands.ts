// The native HTTP proxy commands, as the page sees them.
import type { HttpMethod } from './types'

/** What `http_request` sends; keys as the core reads them. */
export interface HttpRequest {
  method: HttpMethod
  /** Absolute URL, query included. */
  url: string
  headers: Record<string, string>
  /** Sent unchanged; the headers carry its Content-Type. */
  body?: string
  /** "base64": `body` is standard Base64 of the bytes to send, which go out byte for byte. */
  body_encoding?: 'base64'
  /** Milliseconds for the whole request; 0 means none. */
  timeout?: number
  /** Id under which `http_abort` cancels the request. */
  abort_signal?: string
}

/** What `http_request` answers. */
export interface HttpResponseRecord {
  status: number
  /** Names in lower case. */
  headers: Record<string, string>
  /** Decoded text, or standard Base64 for image replies. */
  body: string
  /** Every Set-Cookie value, in order. */
  set_cookies: string[]
}
