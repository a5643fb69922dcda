// CSV cells and lines as our exports write them, and the one reader that
// takes them back: double-quoted fields may hold commas, quotes and line
// breaks, so what we write reads back field for field.

export const BOM = '\uFEFF'

/** An empty cell: only these; 0 and false are values. */
export function isEmptyCell(value: unknown): boolean {
  return value === null || value === undefined || value === ''
}

/** A cell's text: empty for null, undefined and ""; records and lists as JSON. */
export function cellText(value: unknown): string {
  if (isEmptyCell(value)) return ''
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return String(value)
    }
  }
  return String(value)
}

// A leading "=", "+", "-" or "@" makes a spreadsheet read the cell as a
// formula. Such texts get one apostrophe in front, the spreadsheet's own
// "this is text" mark; texts that already start with apostrophes before one
// of those characters get one more, so the reader can always take exactly
// one away. A lone "-" is the exports' "no value" and no formula.
const FORMULA_LEAD = /^'*[=+\-@]/
const GUARDED = /^'+[=+\-@]/

export function guardFormula(text: string): string {
  return text !== '-' && FORMULA_LEAD.test(text) ? `'${text}` : text
}

export function unguardFormula(text: string): string {
  return GUARDED.test(text) ? text.slice(1) : text
}

// A text a spreadsheet reads as a number and gives back otherwise: a
// leading zero ("0123" as 123), an exponent ("1e5" as 100000), more digits
// than it keeps. Every CSV export writes such a text as the text formula
// ="0123" (a constant, never the user's text as a formula), and the reader
// takes it back as 0123.
const LOST_AS_NUMBER = /^(?:0[0-9]+|[0-9]+[eE][0-9]+|[0-9]{16,})$/
const KEPT_AS_TEXT = /^="([0-9]+(?:[eE][0-9]+)?)"$/

/** A text a spreadsheet would change as a number, written so it keeps it as text; else undefined. */
function textFormula(value: unknown): string | undefined {
  return typeof value === 'string' && LOST_AS_NUMBER.test(value) ? `="${value}"` : undefined
}

/**
 * One CSV field: texts are guarded against formulas, and a text a
 * spreadsheet would change as a number is kept as text (="0123"); a field
 * holding a comma, a double quote, a line break or white space at either
 * end is quoted with inner quotes doubled. Numbers and flags are written as
 * they are.
 */
export function csvField(value: unknown): string {
  const kept = textFormula(value)
  if (kept) return kept
  let text = cellText(value)
  if (typeof value === 'string') text = guardFormula(text)
  return /[",\r\n]|^\s|\s$/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

/** Every field quoted, inner quotes doubled (texts guarded against formulas; digit texts kept as text as `csvField` keeps them). */
export function quotedField(value: unknown): string {
  const kept = textFormula(value)
  if (kept) return kept
  let text = cellText(value)
  if (typeof value === 'string') text = guardFormula(text)
  return `"${text.replace(/"/g, '""')}"`
}

/** A cell written as ="0123" (by `csvField`, or saved so by a spreadsheet) as its text. */
export function spreadsheetTextValue(cell: string): string {
  return KEPT_AS_TEXT.exec(cell)?.[1] ?? cell
}

export function csvLine(values: readonly unknown[], field: (value: unknown) => string = csvField): string {
  return values.map(field).join(',')
}

/**
 * Reads CSV text into rows of fields. A leading byte-order mark is dropped;
 * lines may end with LF or CR LF; a field in double quotes keeps commas,
 * line breaks and doubled quotes ("" → "); fields outside quotes are taken
 * as they stand. Formula guards that our writer added are taken away, and
 * a digit text kept as ="0123" is read as 0123.
 * Blank lines are skipped.
 */
export function parseCsv(input: string): string[][] {
  const text = input.startsWith(BOM) ? input.slice(1) : input
  const rows: string[][] = []
  let row: string[] = []
  let field = ''
  let quoted = false
  let wasQuoted = false
  let at = 0

  const endField = () => {
    row.push(spreadsheetTextValue(unguardFormula(wasQuoted ? field : field.trim())))
    field = ''
    wasQuoted = false
  }
  const endRow = () => {
    endField()
    if (!(row.length === 1 && row[0] === '' )) rows.push(row)
    row = []
  }

  while (at < text.length) {
    const ch = text[at]
    if (quoted) {
      if (ch === '"') {
        if (text[at + 1] === '"') {
          field += '"'
          at += 2
          continue
        }
        quoted = false
      } else {
        field += ch
      }
      at++
      continue
    }
    if (ch === '"' && field.trim() === '' && !wasQuoted) {
      quoted = true
      wasQuoted = true
      field = ''
    } else if (ch === ',') {
      endField()
    } else if (ch === '\n' || ch === '\r') {
      endRow()
      if (ch === '\r' && text[at + 1] === '\n') at++
    } else if (!(wasQuoted && /\s/.test(ch))) {
      // Text after a closing quote (other than blanks) belongs to the field.
      field += ch
    }
    at++
  }
  if (field !== '' || wasQuoted || row.length > 0) endRow()
  return rows
}
