// Reading values of unknown shape (parsed replies, stored documents): the
// plain-object check and the readers that take a member as a record, a list,
// text or a number. These are the page's one set of them.

export type Json = Record<string, unknown>

/** A non-null object that is not an array. */
export function isPlainObject(value: unknown): value is Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

export function asRecord(value: unknown): Json {
  return isPlainObject(value) ? value : {}
}

export function asList(value: unknown): Json[] {
  return Array.isArray(value) ? value.map(asRecord) : []
}

/** Any value as text; '' for undefined and null. */
export function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

/** A text value as it is; '' for anything else. */
export function asString(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** A text value as it is, a number as its digits; '' for anything else. */
export function scalarText(value: unknown): string {
  return typeof value === 'number' ? String(value) : asString(value)
}

export function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? n : 0
}
