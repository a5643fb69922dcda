// Reading values of unknown shape (parsed replies, stored documents): the
// plain-object check and the readers that take a member as a record, a list,
// text or a number.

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

export function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

export function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? n : 0
}
