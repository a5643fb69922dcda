// Rebuilding an imported table as CSV text with its old links replaced by
// the new ones (and, for link-conversion tables, remarks written in).

import { wholeLinkPattern } from './replaceLinks'
import { messageOf } from '../../bridge/errors'

export type LinkMap = ReadonlyMap<string, string>

/** Splits one CSV line at commas outside double quotes; "" inside quotes is one quote. */
export function splitCsvLine(line: string): string[] {
  const cells: string[] = []
  let cell = ''
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const ch = line[i]
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') {
        cell += '"'
        i++
      } else if (ch === '"') quoted = false
      else cell += ch
    } else if (ch === '"') quoted = true
    else if (ch === ',') {
      cells.push(cell)
      cell = ''
    } else cell += ch
  }
  cells.push(cell)
  return cells
}

export function csvCell(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value
}

function csvLines(csv: string): string[] {
  return csv.split(/\r?\n/).filter((line) => line.trim() !== '')
}

function joinRows(rows: string[][]): string {
  return rows
    .map((cells) => cells.map(csvCell).join(','))
    .filter((line) => line.trim() !== '')
    .join('\n')
}

/** The first old link (in map order) the cell holds as a whole link, replaced; `replaced` notes it. */
function replaceFirstContained(cell: string, linkMap: LinkMap, replaced?: Set<string>): string {
  for (const [original, link] of linkMap) {
    if (!original) continue
    const pattern = new RegExp(wholeLinkPattern(original))
    if (!pattern.test(cell)) continue
    replaced?.add(original)
    return cell.replace(pattern, () => link)
  }
  return cell
}

/** A plain imported table: every cell's first contained old link replaced; `replaced` collects the old links found. */
export function rebuildExcelFromCSV(csv: string, linkMap: LinkMap, replaced?: Set<string>): string {
  try {
    const rows = csvLines(csv).map((line, index) => {
      const cells = splitCsvLine(line)
      if (index === 0 && cells.length === 1 && cells[0].includes('名称') && cells[0].includes('分享链接')) return ['名称', '分享链接']
      return cells.flatMap((cell) => {
        const pair = /^(.*?),\s*(https?:\/\/\S+)$/.exec(cell)
        if (pair) return [pair[1].trim(), replaceFirstContained(pair[2], linkMap, replaced)]
        return [replaceFirstContained(cell, linkMap, replaced)]
      })
    })
    return joinRows(rows)
  } catch (error) {
    throw new Error(`从CSV重建Excel失败: ${messageOf(error)}`)
  }
}

const LINK_HEADERS = ['原始链接', '原链接', '链接', '分享链接', 'originalurl', 'original url', 'url', 'shareurl', 'share url']
const REMARK_PREFIXES = ['备注', 'remark', 'note', 'comment']

function normaliseHeader(value: unknown): string {
  return String(value ?? '').trim().toLowerCase()
}

function firstIndex(headers: string[], wanted: readonly string[]): number {
  for (const name of wanted) {
    const at = headers.indexOf(name)
    if (at >= 0) return at
  }
  return -1
}

function rewriteRows(headers: string[], body: string[][], remarkColumn: number, linkMap: LinkMap, remarkMap: LinkMap, replaced?: Set<string>): string[][] {
  const found = firstIndex(headers.map(normaliseHeader), LINK_HEADERS)
  const linkColumn = found >= 0 ? found : 0
  const rows = body.map((source) => {
    const cells = [...source]
    const original = String(cells[linkColumn] ?? '').trim()
    const link = linkMap.get(original)
    if (link) {
      cells[linkColumn] = link
      replaced?.add(original)
    }
    const remark = remarkMap.get(original)
    if (remarkColumn >= 0 && remark) {
      while (cells.length <= remarkColumn) cells.push('')
      cells[remarkColumn] = remark
    }
    return cells.map((cell) => String(cell ?? ''))
  })
  return [headers.map((cell) => String(cell ?? '')), ...rows]
}

/** A link-conversion table from CSV: link cells replaced, remarks written into the remark column. */
export function rebuildLinkConvertTableFromCSV(csv: string, linkMap: LinkMap, remarkMap: LinkMap, replaced?: Set<string>): string {
  const lines = csvLines(csv).map(splitCsvLine)
  if (lines.length === 0) return ''
  const [headers, ...body] = lines
  const names = headers.map(normaliseHeader)
  const remarkColumn = names.findIndex((name) => REMARK_PREFIXES.some((prefix) => name.startsWith(prefix)))
  return joinRows(rewriteRows(headers, body, remarkColumn, linkMap, remarkMap, replaced))
}

export interface StructuredTable {
  headers: unknown[]
  rows: unknown[][]
}

/** The same over an imported {headers, rows} table (rows padded to the headers); CSV text out. */
export function rebuildLinkConvertTableFromStructured(table: StructuredTable, linkMap: LinkMap, remarkMap: LinkMap, replaced?: Set<string>): string {
  const headers = table.headers.map((cell) => String(cell ?? ''))
  const body = table.rows.map((row) => {
    const cells = row.map((cell) => String(cell ?? ''))
    while (cells.length < headers.length) cells.push('')
    return cells
  })
  const remarkColumn = headers.findIndex((name) => name.trim().startsWith('备注'))
  return joinRows(rewriteRows(headers, body, remarkColumn, linkMap, remarkMap, replaced))
}
