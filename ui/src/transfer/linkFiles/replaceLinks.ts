// Putting the new share links of a conversion run back where the old ones
// were: the maps from old link to new link and to remark, and the
// replacement inside free text.
import { escapeRegExp } from '../linkConvert/linkForms'
import { linkParts, sameDrive, type LinkPart } from '../../drives/common/linkParts'
import { asRecord, scalarText } from '../../bridge/json'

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

/** What a converted link is written as: the new share link and the code that opens it ('' for none). */
export interface LinkRewrite {
  link: string
  code: string
  /** The row's old link as it was written. */
  original: string
}

export interface ReplacementMaps {
  /** Old link → the text written in its place (the new link in the old one's form). */
  linkMap: Map<string, string>
  remarkMap: Map<string, string>
  /** Old link → the new share link itself (a rewritten cell's hyperlink target). */
  newLinkMap: Map<string, string>
  /** The key of each converted share link (`linkKey`) → its new link and code. */
  rewrites: Map<string, LinkRewrite>
  /** The key of each share link with a remark → the remark. */
  remarksByLink: Map<string, string>
}

/** The key of the share link a row converted: its old link's first share link. */
function rowKey(original: string): string | undefined {
  return linkParts(original)[0]?.key
}

export function buildReplacementMaps(rows: readonly ConvertedRow[]): ReplacementMaps {
  const maps: ReplacementMaps = { linkMap: new Map(), remarkMap: new Map(), newLinkMap: new Map(), rewrites: new Map(), remarksByLink: new Map() }
  for (const row of rows) {
    const original = originalOf(row)
    if (!original) continue
    const key = rowKey(original)
    const link = newLinkOf(row)
    if (link) {
      const rewrite = { link, code: codeOf(row, link), original }
      maps.linkMap.set(original, newLinkInFormOf(original, link, rewrite.code))
      maps.newLinkMap.set(original, link)
      if (key && !maps.rewrites.has(key)) maps.rewrites.set(key, rewrite)
    }
    const result = asRecord(row.result)
    const remark = field(result.remark) || field(row.error) || field(result.error) || (result.duplicated === true ? DUPLICATE_REMARK : '')
    if (remark) {
      maps.remarkMap.set(original, remark)
      if (key) maps.remarksByLink.set(key, remark)
    }
  }
  return maps
}

const PWD_IN_LINK = /[?？&]pwd=([A-Za-z0-9]+)/i

/** A link without its pwd parameter (and the "#" some drives end it with). */
function withoutPwd(link: string): string {
  return link.replace(/[?？&]pwd=[A-Za-z0-9]*#?/i, '').replace(/[?？&]$/, '')
}

/** One change of a text: [start, end) becomes `text`. */
export interface TextEdit {
  start: number
  end: number
  text: string
}

export interface RewrittenText {
  text: string
  /** The changes, left to right, in the places of the old text. */
  edits: TextEdit[]
  /** Every share link of the old text. */
  parts: LinkPart[]
  /** The links that were rewritten. */
  rewritten: LinkPart[]
}

/**
 * The text with each share link `rewriteOf` gives a new link for rewritten
 * in place, as it was written: the link (its query's other parameters
 * dropped; its fragment kept where the new link is of the same drive),
 * "?pwd=<code>" where the old link carried its code so, and every code
 * phrase that belongs to it (`linkParts`) with the new code in the old
 * phrase's own words ("提取码：", "（密码 …）", "<link> <code>", before the link
 * or after it). An old link written without a code gets " 提取码: <code>"
 * when the new share has one its link does not carry; a new share without
 * a code leaves the new link alone, the old phrases gone with their
 * brackets and separators.
 */
export function rewriteLinks(text: string, rewriteOf: (part: LinkPart) => Pick<LinkRewrite, 'link' | 'code'> | undefined): RewrittenText {
  const parts = linkParts(text)
  const edits: TextEdit[] = []
  const rewritten: LinkPart[] = []
  for (const part of parts) {
    const rewrite = rewriteOf(part)
    if (!rewrite) continue
    rewritten.push(part)
    const { link, code } = rewrite
    const bare = withoutPwd(link)
    const fragment = part.fragment && sameDrive(part.link, link) ? part.fragment : ''
    const ownFragment = link.includes('#')
    let token: string
    if (part.queryCode) token = code ? `${bare}?pwd=${code}${fragment}` : `${bare}${fragment}`
    else if (part.phrases.length > 0) token = `${code ? bare : link}${ownFragment && !code ? '' : fragment}`
    else token = `${link}${ownFragment ? '' : fragment}${code && !PWD_IN_LINK.test(link) ? ` 提取码: ${code}` : ''}`
    edits.push({ start: part.start, end: part.end, text: token })
    for (const phrase of part.phrases) {
      edits.push(code ? { start: phrase.codeStart, end: phrase.codeEnd, text: code } : { start: phrase.cutStart, end: phrase.cutEnd, text: '' })
    }
  }
  edits.sort((a, b) => a.start - b.start)
  let out = ''
  let at = 0
  const applied: TextEdit[] = []
  for (const edit of edits) {
    // A cut that takes in another edit's place (two phrases in one bracket) wins over it.
    if (edit.start < at) continue
    out += text.slice(at, edit.start) + edit.text
    at = edit.end
    applied.push(edit)
  }
  return { text: out + text.slice(at), edits: applied, parts, rewritten }
}

/** The text's converted share links rewritten from the maps; `found` collects the keys rewritten. */
export function rewriteConverted(text: string, rewrites: ReadonlyMap<string, Pick<LinkRewrite, 'link' | 'code'>>, found?: Set<string>): RewrittenText {
  const result = rewriteLinks(text, (part) => rewrites.get(part.key))
  for (const part of result.rewritten) found?.add(part.key)
  return result
}

/**
 * The new link written as the old one was, the text around it kept: the
 * old text's first share link rewritten by `rewriteLinks`. A text naming no
 * share link becomes the new link.
 */
export function newLinkInFormOf(original: string, link: string, code: string): string {
  const value = original.trim()
  const first = linkParts(value)[0]
  if (!first) return link
  return rewriteLinks(value, (part) => (part.start === first.start ? { link, code } : undefined)).text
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

function codeOf(row: ConvertedRow, link: string): string {
  const column = field(row.thirdColumn)
  if (column && column !== '-') return column
  const password = field(asRecord(asRecord(row.result).shareResult).sharePassword)
  if (password) return password
  return (/[?&]pwd=([^&#\s]+)/.exec(link)?.[1] ?? '').trim()
}

/**
 * Each converted row's old share link in `text` rewritten in place with its
 * new link and code (`rewriteLinks`), wherever and however often it stands.
 */
export function replaceLinksInText(input: string, rows: readonly ConvertedRow[]): { text: string; matched: boolean } {
  const done = rows.filter((row) => row.status === 'success' || row.status === 'warning')
  const { rewrites } = buildReplacementMaps(done)
  const result = rewriteConverted(input, rewrites)
  return { text: result.text, matched: result.rewritten.length > 0 }
}
