// File contents of the fake drives: bytes made from a file's id, served to
// the native downloader with HEAD and single byte ranges.

/** `size` bytes that depend on `seed`; the same seed gives the same bytes. */
export function fakeFileBytes(seed: string, size: number): Uint8Array {
  let state = 2166136261
  for (let i = 0; i < seed.length; i++) state = Math.imul(state ^ seed.charCodeAt(i), 16777619) >>> 0
  const bytes = new Uint8Array(size)
  for (let i = 0; i < size; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0
    bytes[i] = state >>> 24
  }
  return bytes
}

export interface ByteReply {
  status: number
  headers: Record<string, string>
  body: Uint8Array
}

/** A GET or HEAD of `bytes`, honouring one "bytes=a-b" range (416 past the end). */
export function serveBytes(method: string, range: string, bytes: Uint8Array): ByteReply {
  const base = { 'content-type': 'application/octet-stream', 'accept-ranges': 'bytes' }
  const head = method.toUpperCase() === 'HEAD'
  const match = /^bytes=(\d+)-(\d*)$/.exec(range.trim())
  if (!match) {
    return { status: 200, headers: { ...base, 'content-length': String(bytes.length) }, body: head ? new Uint8Array() : bytes }
  }
  const start = Number(match[1])
  if (start >= bytes.length) {
    return { status: 416, headers: { 'content-range': `bytes */${bytes.length}`, 'content-length': '0' }, body: new Uint8Array() }
  }
  const end = Math.min(bytes.length - 1, match[2] === '' ? bytes.length - 1 : Number(match[2]))
  const body = bytes.subarray(start, end + 1)
  return {
    status: 206,
    headers: { ...base, 'content-range': `bytes ${start}-${end}/${bytes.length}`, 'content-length': String(body.length) },
    body: head ? new Uint8Array() : body,
  }
}
