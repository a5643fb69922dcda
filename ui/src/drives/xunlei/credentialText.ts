// The Xunlei credential kept as JSON text in an account slot's cookie field.

export interface ParsedXunleiCredential {
  accessToken: string
  deviceId: string
  refreshToken: string
  userId: string
}

/** Each field is the record's text value, else empty; null when the text is no JSON object. */
export function readXunleiCredential(text: unknown): ParsedXunleiCredential | null {
  if (typeof text !== 'string' || text.trim() === '') return null
  let record: unknown
  try {
    record = JSON.parse(text)
  } catch {
    return null
  }
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return null
  const value = (key: keyof ParsedXunleiCredential): string => {
    const field = (record as Record<string, unknown>)[key]
    return typeof field === 'string' ? field : field === undefined || field === null ? '' : String(field)
  }
  return { accessToken: value('accessToken'), deviceId: value('deviceId'), refreshToken: value('refreshToken'), userId: value('userId') }
}

/** As `readXunleiCredential`; unparsable text gives four empty fields. */
export function parseXunleiCredential(text: unknown): ParsedXunleiCredential {
  return readXunleiCredential(text) ?? { accessToken: '', deviceId: '', refreshToken: '', userId: '' }
}
