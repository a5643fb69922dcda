// The request a fake drive is handed (the native `http_request` arguments)
// and the reply it answers with.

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
