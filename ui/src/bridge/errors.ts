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
