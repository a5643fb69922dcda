// Workbooks through exceljs, loaded on first use: one sheet with a header
// row, column widths in characters, the header frozen and, where asked, an
// auto-filter over the table. Texts are always written as text cells, so a
// spreadsheet never runs a name as a formula.
import type { Workbook } from 'exceljs'
import { messageOf } from '../bridge/errors'

export interface SheetLayout {
  name: string
  /** The header row first. */
  rows: readonly (readonly unknown[])[]
  /** Width of each column in characters. */
  widths: readonly number[]
  autoFilter?: boolean
}

async function newWorkbook(): Promise<Workbook> {
  const { default: ExcelJS } = await import('exceljs')
  return new ExcelJS.Workbook()
}

/** "A" … "Z", "AA", … for a 1-based column number. */
export function columnLetter(column: number): string {
  let n = column
  let letters = ''
  while (n > 0) {
    const rest = (n - 1) % 26
    letters = String.fromCharCode(65 + rest) + letters
    n = Math.floor((n - 1) / 26)
  }
  return letters
}

// Numbers and flags stay what they are; everything else is its text; empty
// cells (null, undefined, "") stay empty.
function cellValue(value: unknown): string | number | boolean | null {
  if (value === null || value === undefined || value === '') return null
  if (typeof value === 'number' || typeof value === 'boolean') return value
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return String(value)
    }
  }
  return String(value)
}

/** The workbook of one sheet, as the bytes of an .xlsx file. */
export async function buildWorkbook(layout: SheetLayout): Promise<Uint8Array> {
  const workbook = await newWorkbook()
  const sheet = workbook.addWorksheet(layout.name, { views: [{ state: 'frozen', xSplit: 0, ySplit: 1 }] })
  for (const row of layout.rows) sheet.addRow(row.map(cellValue))
  layout.widths.forEach((width, index) => {
    sheet.getColumn(index + 1).width = width
  })
  const columns = Math.max(layout.widths.length, ...layout.rows.map((row) => row.length))
  if (layout.autoFilter && columns > 0) sheet.autoFilter = `A1:${columnLetter(columns)}${layout.rows.length}`
  const buffer = await workbook.xlsx.writeBuffer()
  return new Uint8Array(buffer as ArrayBuffer)
}

/** Display length of a cell's text. */
export function textLength(value: unknown): number {
  const text = cellValue(value)
  return text === null ? 0 : String(text).length
}

/** CSV rows as one sheet "结果" with a filter: each column as wide as the largest of 15 and min(cell length + 4, 80). */
export function csvRowsToWorkbook(rows: readonly (readonly string[])[]): Promise<Uint8Array> {
  const columns = Math.max(0, ...rows.map((row) => row.length))
  const widths = Array.from({ length: columns }, (_, index) =>
    Math.max(15, ...rows.map((row) => Math.min(textLength(row[index]) + 4, 80))),
  )
  return buildWorkbook({ name: '结果', rows, widths, autoFilter: true })
}

export interface StructuredSheet {
  headers: string[]
  rows: string[][]
  originalWorkbook: Workbook
}

/**
 * The one reader of a cell's value as its text, for every kind the workbook
 * library hands back: plain text and numbers, shared strings, rich text
 * (runs joined), a hyperlink (its text, plain or rich), a formula (its
 * cached result), a date (ISO form); an error value or an empty cell is "".
 */
export function workbookCellText(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (value instanceof Date) return value.toISOString()
  if (typeof value === 'object') {
    const record = value as { text?: unknown; result?: unknown; richText?: { text: string }[]; hyperlink?: unknown }
    if (Array.isArray(record.richText)) return record.richText.map((part) => part.text).join('')
    if (record.text !== undefined) return workbookCellText(record.text)
    if (record.result !== undefined) return workbookCellText(record.result)
    if (record.hyperlink !== undefined) return workbookCellText(record.hyperlink)
    return ''
  }
  return String(value)
}

/** The first sheet of a workbook: its first row as headers, the others as rows (empty cells as ""). */
export async function parseExcelToStructuredData(file: Blob | ArrayBuffer | Uint8Array): Promise<StructuredSheet> {
  try {
    const workbook = await newWorkbook()
    const bytes = file instanceof Blob ? await file.arrayBuffer() : file
    await workbook.xlsx.load(bytes as ArrayBuffer)
    const sheet = workbook.worksheets[0]
    if (!sheet) return { headers: [], rows: [], originalWorkbook: workbook }
    const width = sheet.columnCount
    const read = (index: number): string[] => {
      const row = sheet.getRow(index)
      return Array.from({ length: width }, (_, column) => workbookCellText(row.getCell(column + 1).value))
    }
    const rows: string[][] = []
    for (let index = 2; index <= sheet.rowCount; index++) rows.push(read(index))
    return { headers: sheet.rowCount > 0 ? read(1) : [], rows, originalWorkbook: workbook }
  } catch (error) {
    throw new Error(`Excel结构化解析失败: ${messageOf(error)}`)
  }
}
