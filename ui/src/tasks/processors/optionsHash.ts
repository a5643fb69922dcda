// The cache-key hash of a processor's options: a 31-multiplier string hash
// over their JSON text, written in base 36.
import { isRef, unref } from 'vue'

/** The options as JSON text: refs by their values, an object seen again as "[Circular]", functions and undefined as "[Function]". */
export function optionsText(options: unknown): string {
  const seen = new WeakSet<object>()
  return JSON.stringify(options, function (_key, raw: unknown) {
    let value = raw
    while (isRef(value)) value = unref(value)
    if (typeof value === 'function' || value === undefined) return '[Function]'
    if (value !== null && typeof value === 'object') {
      if (seen.has(value)) return '[Circular]'
      seen.add(value)
    }
    return value
  })
}

export function stringHash(text: string): string {
  let hash = 0
  for (let index = 0; index < text.length; index++) hash = (hash * 31 + text.charCodeAt(index)) | 0
  return Math.abs(hash).toString(36)
}

export function hashOptions(options: Record<string, unknown>): string {
  let text: string
  try {
    text = optionsText(options)
  } catch {
    const disk = typeof options.diskType === 'string' && options.diskType ? options.diskType : 'unknown'
    text = options.credentials ? `${disk}_with_credentials` : `${disk}_no_credentials`
  }
  return stringHash(text)
}
