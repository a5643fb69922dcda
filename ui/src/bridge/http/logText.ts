// What the HTTP client may write to the console: URLs without their query
// or fragment (which often carry tokens), failure texts with the same
// treatment. Cookies and header values are never logged at all.
import { messageOf } from '../errors'

/** "https://host/path?token=x" → "https://host/path". */
export function urlForLog(url: string): string {
  const cut = url.search(/[?#]/)
  return cut === -1 ? url : url.slice(0, cut)
}

/** A failure as text, with every URL inside it cut before its query. */
export function failureForLog(error: unknown): string {
  const text = messageOf(error)
  return text.replace(/\b([a-z][a-z0-9+.-]*:\/\/[^\s?#"'<>]*)[?#][^\s"'<>]*/gi, '$1')
}
