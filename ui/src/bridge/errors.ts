// The text of a failure, whatever was thrown, and the failure the HTTP client
// throws for an error status.

/**
 * A reply with status 400 or above. The message is "HTTP <status>: <body>";
 * readers take `status` and `body`, never the message.
 */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
  ) {
    super(`HTTP ${status}: ${body}`)
    this.name = 'HttpError'
  }
}

/**
 * A folder listing that holds only a part of the folder: the drive cut it
 * short, or its pages repeated themselves. The message is the drive's words
 * (or the walk's, for a repeat). A walk that needs the whole folder fails
 * with it and never skips it.
 */
export class ListingCut extends Error {
  /** The words for a listing whose pages repeated themselves (the drive said nothing). */
  static readonly REPEATED = '列表已截断: 服务重复返回同一页'
  /** The words for an empty page of a listing that says more follow. */
  static readonly EMPTY_MORE = '列表已截断: 服务返回空页，却说还有后续'
  /** The words for a listing that never reached its end within the pages allowed. */
  static readonly ENDLESS = '列表已截断: 页数超过上限'

  constructor(message: string) {
    super(message)
    this.name = 'ListingCut'
  }
}

/** The status of an HTTP failure, or null for any other failure. */
export function httpStatus(error: unknown): number | null {
  return error instanceof HttpError ? error.status : null
}

/**
 * The text of a failure: an Error's message, the core's error text (commands
 * reject with a plain string), or the `message` of an error-like object;
 * `fallback` (the thrown value as text) when there is none. Callers that add
 * their own fallback pass '' and test for it.
 */
export function messageOf(error: unknown, fallback = String(error)): string {
  if (error instanceof Error) return error.message || fallback
  if (typeof error === 'string') return error || fallback
  const message = error !== null && typeof error === 'object' ? (error as { message?: unknown }).message : undefined
  return typeof message === 'string' && message !== '' ? message : fallback
}

/** The JSON object an HTTP failure carries as its body, or null. */
export function httpFailureBody(error: unknown): Record<string, unknown> | null {
  if (!(error instanceof HttpError)) return null
  try {
    const body: unknown = JSON.parse(error.body)
    return body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/**
 * The peer's own words for a failure: the message of the JSON body an HTTP
 * failure carries (`message`, `msg`, `errmsg`, `error_msg`), else the
 * failure's text.
 */
export function failureText(error: unknown, fallback = ''): string {
  const body = httpFailureBody(error)
  const said = body ? [body.message, body.msg, body.errmsg, body.error_msg, body.error_description].find((value) => typeof value === 'string' && value.trim() !== '') : undefined
  return (said as string | undefined) ?? errorPageText(error) ?? messageOf(error, fallback)
}

/**
 * An HTTP failure whose body is a web page (status 502, "<html>…bad
 * gateway…") as a sentence: the status and the page's text, short; null for
 * anything else.
 */
function errorPageText(error: unknown): string | null {
  if (!(error instanceof HttpError)) return null
  const page = error.body.trimStart()
  if (!page.startsWith('<')) return null
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(page)?.[1]
  const words = (title ?? page.replace(/<(script|style)[\s\S]*?<\/\1>/gi, ' '))
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  const shown = words.length > 60 ? `${words.slice(0, 60)}…` : words
  const status = error.status
  const what = status >= 500 ? '网盘服务器暂时出错' : '网盘服务器拒绝了请求'
  return `${what}（HTTP ${status}${shown ? `，${shown}` : ''}），请稍后重试`
}
