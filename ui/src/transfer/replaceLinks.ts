// Putting the new share links of a conversion run back where the old ones
// were: the maps from old link to new link and to remark, and the
// replacement inside free text.
import { baiduWebHost, escapeRegExp, quarkSharePattern } from './linkForms'

/** The part of a task row these routines read. */
export interface ConvertedRow {
  name?: string
  originalUrl?: unknown
  newName?: unknown
  thirdColumn?: unknown
  status?: string
  error?: unknown
  result?: unknown
}

export interface ReplacementMaps {
  linkMap: Map<string, string>
  remarkMap: Map<string, string>
}

export const DUPLICATE_REMARK = '存在同名（未覆盖）'

const CODE_KEYWORDS = ['提取码', '访问码', '访问密码', '获取码', '提货码', '提取口令', '校验码', '解压码', '提取', '密码', '口令', 'pwd', 'code', 'pass']
const CODE_PHRASE = `[\\s，,、。;；]*(?:${CODE_KEYWORDS.join('|')})(?:\\s*[:：])?\\s*[A-Za-z0-9]{1,12}`
const PWD_PARAM = '[?？]pwd=[A-Za-z0-9]+'
// A base link never matches the start of a longer share id.
const ID_END = '(?![A-Za-z0-9_-])'

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : ''
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {}
}

function originalOf(row: ConvertedRow): string {
  return text(record(row.result).originalUrl) || text(row.originalUrl) || text(row.name)
}

function newLinkOf(row: ConvertedRow): string {
  return text(row.newName) || text(record(record(row.result).shareResult).shareUrl)
}

export function buildReplacementMaps(rows: readonly ConvertedRow[]): ReplacementMaps {
  const linkMap = new Map<string, string>()
  const remarkMap = new Map<string, string>()
  for (const row of rows) {
    const original = originalOf(row)
    if (!original) continue
    const link = newLinkOf(row)
    if (link) linkMap.set(original, link)
    const result = record(row.result)
    const remark = text(result.remark) || text(row.error) || text(result.error) || (result.duplicated === true ? DUPLICATE_REMARK : '')
    if (remark) remarkMap.set(original, remark)
  }
  return { linkMap, remarkMap }
}

/** The share link inside an original link, without its pass code. */
export function baseLinkOf(original: string): string {
  const quark = new RegExp(quarkSharePattern(), 'i').exec(original)
  if (quark) return quark[0]
  const baidu = new RegExp(`https?://${escapeRegExp(baiduWebHost())}/s/[A-Za-z0-9_-]+`, 'i').exec(original)
  if (baidu) return baidu[0]
  return original.replace(/[?？&]pwd=[A-Za-z0-9]*/, '').replace(/[?？&]$/, '')
}

function codeOf(row: ConvertedRow, link: string): string {
  const column = text(row.thirdColumn)
  if (column && column !== '-') return column
  const password = text(record(record(row.result).shareResult).sharePassword)
  if (password) return password
  return (/[?&]pwd=([^&#\s]+)/.exec(link)?.[1] ?? '').trim()
}

/**
 * Replaces each converted row's old link in `text` by its new link (with
 * " 提取码: <code>" when the new share has one): first the old link with its
 * written pass code, else the exact old link, else the bare share link.
 */
export function replaceLinksInText(input: string, rows: readonly ConvertedRow[]): { text: string; matched: boolean } {
  let output = input
  let matched = false
  for (const row of rows) {
    if (row.status !== 'success' && row.status !== 'warning') continue
    const link = newLinkOf(row)
    const original = originalOf(row)
    if (!link || !original) continue
    const base = baseLinkOf(original)
    const code = codeOf(row, link)
    const replacement = code ? `${link} 提取码: ${code}` : link
    const before = output
    if (base) {
      const withCode = new RegExp(`${escapeRegExp(base)}${ID_END}(?:${PWD_PARAM}(?:${CODE_PHRASE})?|${CODE_PHRASE})`, 'gi')
      output = output.replace(withCode, () => replacement)
    }
    if (output === before) {
      const tail = /[A-Za-z0-9_-]$/.test(original) ? ID_END : ''
      output = output.replace(new RegExp(`${escapeRegExp(original)}${tail}`, 'g'), () => link)
    }
    if (output === before && base) {
      output = output.replace(new RegExp(`${escapeRegExp(base)}${ID_END}(?:${PWD_PARAM})?`, 'g'), () => replacement)
    }
    if (output !== before) matched = true
  }
  return { text: output, matched }
}
