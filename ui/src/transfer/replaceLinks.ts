// Putting the new share links of a conversion run back where the old ones
// were: the maps from old link to new link and to remark, and the
// replacement inside free text.
import { driveModules } from '../drives/registry'
import { escapeRegExp } from './linkForms'
import { asRecord, scalarText } from '../bridge/json'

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
  /** Old link → the text written in its place (the new link in the old one's form). */
  linkMap: Map<string, string>
  remarkMap: Map<string, string>
  /** Old link → the new share link itself (a rewritten cell's hyperlink target). */
  newLinkMap: Map<string, string>
}

export const DUPLICATE_REMARK = '存在同名（未覆盖）'

const CODE_KEYWORDS = ['提取码', '访问码', '访问密码', '获取码', '提货码', '提取口令', '校验码', '解压码', '提取', '密码', '口令', 'pwd', 'code', 'pass']
const CODE_PHRASE = `[\\s，,、。;；]*(?:${CODE_KEYWORDS.join('|')})(?:\\s*[:：])?\\s*[A-Za-z0-9]{1,12}`
const PWD_PARAM = '[?？&]pwd=[A-Za-z0-9]+'
// A base link never matches the start of a longer share id.
const ID_END = '(?![A-Za-z0-9_-])'

/** A field of a row as trimmed text ('' for anything but text and numbers). */
const field = (value: unknown): string => scalarText(value).trim()

/** The old link a row converted, as the maps key it. */
export function originalOf(row: ConvertedRow): string {
  return field(asRecord(row.result).originalUrl) || field(row.originalUrl) || field(row.name)
}

function newLinkOf(row: ConvertedRow): string {
  return field(row.newName) || field(asRecord(asRecord(row.result).shareResult).shareUrl)
}

export function buildReplacementMaps(rows: readonly ConvertedRow[]): ReplacementMaps {
  const linkMap = new Map<string, string>()
  const remarkMap = new Map<string, string>()
  const newLinkMap = new Map<string, string>()
  for (const row of rows) {
    const original = originalOf(row)
    if (!original) continue
    const link = newLinkOf(row)
    if (link) {
      linkMap.set(original, newLinkInFormOf(original, link, codeOf(row, link)))
      newLinkMap.set(original, link)
    }
    const result = asRecord(row.result)
    const remark = field(result.remark) || field(row.error) || field(result.error) || (result.duplicated === true ? DUPLICATE_REMARK : '')
    if (remark) remarkMap.set(original, remark)
  }
  return { linkMap, remarkMap, newLinkMap }
}

/** The share link inside an original link, without its pass code. */
export function baseLinkOf(original: string): string {
  for (const module of driveModules()) {
    const base = module.linkConvert?.baseLinkOf?.(original)
    if (base) return base
  }
  return original.replace(/[?？&]pwd=[A-Za-z0-9]*/, '').replace(/[?？&]$/, '')
}

const PWD_IN_LINK = /[?？&]pwd=([A-Za-z0-9]+)/i
// "<link> <code>", the form the link lists write.
const CODE_AFTER_BLANK = /^\S+\s+([A-Za-z0-9]{4,8})$/
const CODE_AFTER_WORD = /(?:提取码|密码|pwd)\s*[:：]?\s*([A-Za-z0-9]{4,8})/i

/** The pass code an original link was written with: its pwd parameter, a code after a blank, or after a keyword. */
function writtenCodeOf(original: string): string {
  return PWD_IN_LINK.exec(original)?.[1] ?? CODE_AFTER_BLANK.exec(original.trim())?.[1] ?? CODE_AFTER_WORD.exec(original)?.[1] ?? ''
}

/** A link without its pwd parameter (and the "#" some drives end it with). */
function withoutPwd(link: string): string {
  return link.replace(/[?？&]pwd=[A-Za-z0-9]*#?/i, '').replace(/[?？&]$/, '')
}

// Where a share link's old code may be written: in the link's query
// ("?pwd=<code>", "?entry=…&pwd=<code>"), in a keyword phrase after it
// ("提取码: ab12", "，密码 ab12", "（提取码：ab12）", on the next line too), as a
// code after a blank, or in a keyword phrase right before it ("提取码：ab12 <link>").
// A Latin keyword needs a separator before its code, so "password1" names no code.
const CJK_KEYWORDS = CODE_KEYWORDS.filter((word) => !/^[a-z]+$/.test(word))
const LATIN_KEYWORDS = CODE_KEYWORDS.filter((word) => /^[a-z]+$/.test(word))
const KEYWORD = `(?:(?:${CJK_KEYWORDS.join('|')})\\s*[:：=]?\\s*|(?<![A-Za-z])(?:${LATIN_KEYWORDS.join('|')})(?:\\s*[:：=]\\s*|\\s+))`
const OPEN = '[（(【\\[]'
const CLOSE = '[)）】\\]]'
const QUERY_AFTER = /^[?？&][A-Za-z0-9_.~%+=&-]*/
const PWD_IN_QUERY = /(?:^[?？&]|&)pwd=/i
// Groups: what comes before the code, the opening bracket, the code.
const KEYWORD_AFTER = new RegExp(`^(\\s*[，,、;；]?\\s*(${OPEN})?\\s*${KEYWORD})([A-Za-z0-9]{1,12})(?![A-Za-z0-9])`, 'i')
const BLANK_AFTER = /^(\s+)([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/
// Groups: the keyword and its separator, the code, what runs on to the link.
const KEYWORD_BEFORE = new RegExp(`(${OPEN}?\\s*${KEYWORD})([A-Za-z0-9]{1,12})((?:\\s*${CLOSE})?[\\s，,、;；]*)$`, 'i')
const CLOSE_AFTER = new RegExp(`^\\s*${CLOSE}`)

/** The first share link of any drive in a text, as written, and where it starts. */
function firstShareLink(text: string): { link: string; index: number } | undefined {
  return driveModules()
    .flatMap((module) => module.shareLinks.occurrences(text))
    .sort((a, b) => a.index - b.index)[0]
}

/**
 * The new link written as the old one was, the text around it kept. The old
 * link goes with its query, and every old code written with it is replaced
 * by the new code in its own form: "<link>?pwd=<code>" (other old query
 * parameters dropped), "<link> 提取码: <code>", "<link>（提取码：<code>）",
 * "<link> <code>", "提取码：<code> <link>". An old link written without a code
 * gets " 提取码: <code>" when the new share has one its link does not carry.
 * A new share without a code is the new link alone, the old code phrases gone.
 */
export function newLinkInFormOf(original: string, link: string, code: string): string {
  const value = original.trim()
  const found = firstShareLink(value)
  if (!found) {
    if (CODE_AFTER_BLANK.test(value) && !PWD_IN_LINK.test(value)) return code ? `${withoutPwd(link)} ${code}` : link
    if (PWD_IN_LINK.test(value) && code && !PWD_IN_LINK.test(link)) return `${link}${link.includes('?') ? '&' : '?'}pwd=${code}`
    return link
  }
  let head = value.slice(0, found.index)
  let rest = value.slice(found.index + found.link.length)
  const query = QUERY_AFTER.exec(rest)?.[0] ?? ''
  rest = rest.slice(query.length)
  const inQuery = PWD_IN_QUERY.test(query)
  let phrase = false

  const keyed = KEYWORD_AFTER.exec(rest)
  const after = keyed ?? (inQuery ? null : BLANK_AFTER.exec(rest))
  if (after) {
    phrase = true
    let tail = rest.slice(after[0].length)
    // A bracket opened before the keyword closes after the code: both go with a code that goes.
    if (!code && keyed?.[2] !== undefined) tail = tail.replace(CLOSE_AFTER, '')
    rest = code ? `${after[1]}${code}${tail}` : tail
  }
  const before = KEYWORD_BEFORE.exec(head)
  if (before) {
    phrase = true
    const kept = head.slice(0, before.index)
    head = code ? `${kept}${before[1]}${code}${before[3]}` : `${kept}${/^\s*/.exec(before[1])![0]}`
  }
  const bare = withoutPwd(link)
  if (inQuery) return `${head}${code ? `${bare}?pwd=${code}` : link}${rest}`
  if (phrase) return `${head}${code ? bare : link}${rest}`
  return `${head}${code && !PWD_IN_LINK.test(link) ? `${link} 提取码: ${code}` : link}${rest}`
}

/** An old link as a pattern that never matches the start of a longer share id. */
export function wholeLinkPattern(original: string): string {
  return `${escapeRegExp(original)}${/[A-Za-z0-9_-]$/.test(original) ? ID_END : ''}`
}

/**
 * Every whole occurrence of each old link in `content` replaced by its new
 * text in one pass (longer old links first); `replaced` holds the old links
 * that were found.
 */
export function replaceWholeLinks(content: string, linkMap: ReadonlyMap<string, string>): { text: string; replaced: Set<string> } {
  const replaced = new Set<string>()
  const originals = [...linkMap.keys()].filter((original) => original !== '').sort((a, b) => b.length - a.length)
  if (originals.length === 0) return { text: content, replaced }
  const pattern = new RegExp(originals.map(wholeLinkPattern).join('|'), 'g')
  const text = content.replace(pattern, (found) => {
    replaced.add(found)
    return linkMap.get(found) ?? found
  })
  return { text, replaced }
}

// The detection writes links with "https:"; the text keeps the scheme as typed.
function linkSource(link: string): string {
  return escapeRegExp(link).replace(/^https?:\/\//i, 'https?://')
}

function codeOf(row: ConvertedRow, link: string): string {
  const column = field(row.thirdColumn)
  if (column && column !== '-') return column
  const password = field(asRecord(asRecord(row.result).shareResult).sharePassword)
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
      // The old code written after a blank ("<link> <code>") is replaced in that form.
      const oldCode = writtenCodeOf(original)
      const afterBlank = oldCode ? `|\\s+${escapeRegExp(oldCode)}(?![A-Za-z0-9])` : ''
      const withCode = new RegExp(`${linkSource(base)}${ID_END}(?:(${PWD_PARAM}(?:${CODE_PHRASE})?|${CODE_PHRASE})${afterBlank})`, 'gi')
      output = output.replace(withCode, (_found, keyed: string | undefined) => (keyed !== undefined ? replacement : code ? `${withoutPwd(link)} ${code}` : link))
    }
    if (output === before) {
      // The old link as written (an imported cell, say): the new one in its form, with its code.
      const tail = /[A-Za-z0-9_-]$/.test(original) ? ID_END : ''
      const written = newLinkInFormOf(original, link, code)
      output = output.replace(new RegExp(`${linkSource(original)}${tail}`, 'g'), () => written)
    }
    if (output === before && base) {
      output = output.replace(new RegExp(`${linkSource(base)}${ID_END}(?:${PWD_PARAM})?`, 'g'), () => replacement)
    }
    if (output !== before) matched = true
  }
  return { text: output, matched }
}
