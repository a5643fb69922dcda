// Replacing text inside the fields of a CSV or JSON file as the format
// reads them: each field's value is decoded (CSV quotes and doubled quotes,
// JSON escapes), changed, and written back in the field's own form; what
// did not change — other fields, separators, line ends, the byte-order
// mark, the escapes of the unchanged part of a field — stays as written.

/** One UTF-16 unit of a field's value and the text that wrote it. */
interface Unit {
  raw: string
  text: string
}

/**
 * The units of `value` rewritten as `next`: the common start and end keep
 * their raw text, the changed middle is written by `encode`.
 */
function rewriteUnits(units: readonly Unit[], next: string, encode: (text: string) => string): string {
  const value = units.map((unit) => unit.text).join('')
  let start = 0
  while (start < value.length && start < next.length && value[start] === next[start]) start++
  let end = 0
  while (end < value.length - start && end < next.length - start && value[value.length - 1 - end] === next[next.length - 1 - end]) end++
  // Never split a surrogate pair between kept and rewritten text.
  if (start > 0 && /[\uD800-\uDBFF]/.test(value[start - 1])) start--
  if (end > 0 && /[\uDC00-\uDFFF]/.test(value[value.length - end])) end--
  const kept = (from: number, to: number) => units.slice(from, to).map((unit) => unit.raw).join('')
  return kept(0, start) + encode(next.slice(start, next.length - end)) + kept(value.length - end, value.length)
}

const valueOf = (units: readonly Unit[]) => units.map((unit) => unit.text).join('')

/**
 * `content` with every CSV field's value passed through `replace`. Fields
 * read as the importer reads them: a field opening with a double quote
 * (after blanks) runs to its closing quote, "" standing for one quote.
 * A changed quoted field stays quoted; a changed bare field is quoted only
 * when its new value needs it.
 */
export function replaceCsvFields(content: string, replace: (value: string) => string): string {
  let out = ''
  let at = 0
  const length = content.length
  if (content.startsWith('\uFEFF')) {
    out += '\uFEFF'
    at = 1
  }
  while (at <= length) {
    // One field, from `at` to the next separator outside quotes.
    let lead = ''
    let peek = at
    while (peek < length && (content[peek] === ' ' || content[peek] === '\t')) peek++
    const units: Unit[] = []
    let trail = ''
    let quoted = false
    if (content[peek] === '"') {
      quoted = true
      lead = content.slice(at, peek + 1)
      at = peek + 1
      while (at < length) {
        if (content[at] === '"') {
          if (content[at + 1] === '"') {
            units.push({ raw: '""', text: '"' })
            at += 2
            continue
          }
          break
        }
        units.push({ raw: content[at], text: content[at] })
        at++
      }
      // The closing quote and anything before the next separator.
      const stop = nextSeparator(content, at + 1)
      trail = content.slice(at, stop)
      at = stop
    } else {
      const stop = nextSeparator(content, at)
      for (; at < stop; at++) units.push({ raw: content[at], text: content[at] })
    }
    const value = valueOf(units)
    const next = replace(value)
    if (next === value) out += lead + units.map((unit) => unit.raw).join('') + trail
    else if (quoted) out += lead + rewriteUnits(units, next, (text) => text.replace(/"/g, '""')) + trail
    else out += /[",\r\n]/.test(next) ? `"${next.replace(/"/g, '""')}"` : next
    if (at >= length) break
    // The separator: a comma or a line end, kept as written.
    const separator = content[at] === '\r' && content[at + 1] === '\n' ? '\r\n' : content[at]
    out += separator
    at += separator.length
    if (at === length) break
  }
  return out
}

function nextSeparator(content: string, from: number): number {
  let at = from
  while (at < content.length && content[at] !== ',' && content[at] !== '\n' && content[at] !== '\r') at++
  return at
}

const JSON_ESCAPES: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }

/**
 * `content` with every string value of a JSON document (member names
 * excepted) passed through `replace`; the changed part of a string is
 * written with JSON's own escapes, the rest as the input wrote it.
 * A text that is no JSON document comes back as it is.
 */
export function replaceJsonStrings(content: string, replace: (value: string) => string): string {
  try {
    JSON.parse(content.replace(/^\uFEFF/, ''))
  } catch {
    return content
  }
  let out = ''
  let at = 0
  while (at < content.length) {
    const quote = content.indexOf('"', at)
    if (quote < 0) break
    out += content.slice(at, quote + 1)
    at = quote + 1
    const units: Unit[] = []
    while (content[at] !== '"') {
      if (content[at] === '\\') {
        const kind = content[at + 1]
        const raw = kind === 'u' ? content.slice(at, at + 6) : content.slice(at, at + 2)
        units.push({ raw, text: kind === 'u' ? String.fromCharCode(parseInt(raw.slice(2), 16)) : JSON_ESCAPES[kind] })
        at += raw.length
      } else {
        units.push({ raw: content[at], text: content[at] })
        at++
      }
    }
    // A member name is followed by a colon.
    let after = at + 1
    while (/\s/.test(content[after] ?? '')) after++
    const value = valueOf(units)
    const next = content[after] === ':' ? value : replace(value)
    out += next === value ? units.map((unit) => unit.raw).join('') : rewriteUnits(units, next, (text) => JSON.stringify(text).slice(1, -1))
    out += '"'
    at++
  }
  return out + content.slice(at)
}
