// The text of a failure, whatever was thrown: an Error's message, the core's
// error text (commands reject with a plain string), or the `message` of an
// error-like object. Empty when there is none, so callers add their own
// fallback: `errorMessage(error) || '未知错误'`.
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const message = error !== null && typeof error === 'object' ? (error as { message?: unknown }).message : undefined
  return typeof message === 'string' ? message : ''
}

/** `errorMessage`, or `fallback` (the thrown value as text) when the failure carries no text. */
export function messageOf(error: unknown, fallback = String(error)): string {
  return errorMessage(error) || fallback
}

/**
 * The JSON body carried by a failure of the HTTP client ("HTTP <status>:
 * <body>"), or null.
 */
export function httpFailureBody(error: unknown): Record<string, unknown> | null {
  const match = /^HTTP \d+: ([\s\S]*)$/.exec(errorMessage(error))
  if (!match) return null
  try {
    const body: unknown = JSON.parse(match[1])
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
  return (said as string | undefined) ?? errorPageText(errorMessage(error)) ?? messageOf(error, fallback)
}

/**
 * An HTTP failure whose body is a web page ("HTTP 502: <html>…bad gateway…")
 * as a sentence: the status and the page's text, short; null for anything else.
 */
function errorPageText(message: string): string | null {
  const match = /^HTTP (\d+): \s*(<[\s\S]*)$/.exec(message)
  if (!match) return null
  const page = match[2]
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(page)?.[1]
  const words = (title ?? page.replace(/<(script|style)[\s\S]*?<\/\1>/gi, ' '))
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  const shown = words.length > 60 ? `${words.slice(0, 60)}…` : words
  const status = Number(match[1])
  const what = status >= 500 ? '网盘服务器暂时出错' : '网盘服务器拒绝了请求'
  return `${what}（HTTP ${status}${shown ? `，${shown}` : ''}），请稍后重试`
}
