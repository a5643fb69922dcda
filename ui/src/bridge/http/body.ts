// Bodies travel to the core as text: values become JSON. Binary and form
// bodies would silently turn into "{}" that way, so they are refused.
export const UNSUPPORTED_BODY = '请求体类型不受支持（只能发送文本或可转为 JSON 的值）'

export function isBinaryOrForm(body: unknown): boolean {
  return (
    (typeof Blob !== 'undefined' && body instanceof Blob) ||
    (typeof FormData !== 'undefined' && body instanceof FormData) ||
    (typeof ReadableStream !== 'undefined' && body instanceof ReadableStream) ||
    body instanceof ArrayBuffer ||
    ArrayBuffer.isView(body)
  )
}
