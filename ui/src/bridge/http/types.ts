export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'DELETE'

/** Options of `NativeHttpClient.request`; every one may be left out. */
export interface HttpRequestOptions {
  /** Appended to the URL as a query, in the object's order, each value as text. */
  params?: Record<string, unknown>
  /** Over the default headers; the same spelling replaces. */
  headers?: Record<string, string>
  /** Sent as given. */
  body?: string
  /** "base64": `body` is Base64 of binary content, sent to the server as those bytes. */
  bodyEncoding?: 'base64'
  /** Text is sent as given; any other value as JSON, with a JSON Content-Type. */
  data?: unknown
  /** Milliseconds; missing or 0 means 30000. */
  timeout?: number
  /** Cancels the request. */
  abortSignal?: AbortSignal
  /** Asks the core for the lighter cookie cleaning. */
  preserveRawCookie?: boolean
}

/** What `request` returns when the reply body is not JSON. */
export interface HttpTextReply {
  status: number
  headers: Record<string, string>
  body: string
  /** The body text again. */
  data: string
}
