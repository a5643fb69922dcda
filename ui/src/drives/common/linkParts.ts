// Where each share link of a text stands with what belongs to it: its query,
// its fragment, and the pass-code phrases written for it. One rule decides
// which link a code phrase belongs to (see `linkParts`), for the importer
// that splits a cell into its links and for the rewriting of files and text.
import { driveModules, shareLinkOwner } from '../registry'

/** A pass code written for a link, and what goes with it when the code goes. */
export interface CodePhrase {
  /** Where the phrase starts (its keyword, or the code written alone). */
  start: number
  /** Where the code itself stands. */
  codeStart: number
  codeEnd: number
  /** The phrase with its keyword, separators and brackets, as cut when the new share has no code. */
  cutStart: number
  cutEnd: number
}

export interface LinkPart {
  /** "http(s)://<host>/s/<id>" (or a drive's long form) as written. */
  link: string
  /** The link as the maps key it: "https:", the host in lower case. */
  key: string
  start: number
  /** The end of the link with its query and fragment. */
  end: number
  /** "?entry=…&pwd=…" as written after the link, or "". */
  query: string
  /** "#…" after the link and its query, or "". */
  fragment: string
  /** The code of the query's pwd parameter, where it stands. */
  queryCode?: { start: number; end: number }
  /** The phrases belonging to the link, in text order. */
  phrases: CodePhrase[]
}

const CJK_KEYWORDS = ['提取码', '访问码', '访问密码', '获取码', '提货码', '提取口令', '校验码', '提取', '密码', '口令']
// An archive's password ("解压密码") is no share code. A Latin keyword needs
// a separator before its code, so "password1" names no code, and only "pwd"
// takes a blank alone ("pwd ab12"; "QR code scan" names none).
const KEYWORD = `(?:(?<!解压)(?:${CJK_KEYWORDS.join('|')})\\s*[:：=]?\\s*|(?<![A-Za-z])(?:pwd|code|pass)\\s*[:：=]\\s*|(?<![A-Za-z])pwd\\s+)`
// Group 1: the code.
const KEYED_CODE = new RegExp(`${KEYWORD}([A-Za-z0-9]{1,12})(?![A-Za-z0-9])`, 'gi')
// "<link> <code>": a code after blanks right behind the link.
const BLANK_CODE = /^([ \t\u3000]+)([A-Za-z0-9]{4,8})(?![A-Za-z0-9:：=])/
const QUERY = /^[?？&][A-Za-z0-9_.~%+=&-]*/
const FRAGMENT = /^#[A-Za-z0-9_.~%+=&/!-]*/
const PWD_VALUE = /(?:^[?？&]|&)pwd=([A-Za-z0-9]*)/i
const OPEN = /[（(【[]/
const CLOSE = /[)）】\]]/
// What may stand between a link and its phrase and goes with the phrase: blanks, line ends, sentence punctuation.
const BETWEEN = /[\s，,、。;；:：.!！]/

/** The key a link is looked up by: "https:", the scheme and host in lower case. */
export function linkKey(link: string): string {
  const at = link.indexOf('://')
  if (at < 0) return link
  const rest = link.slice(at + 3)
  const slash = rest.indexOf('/')
  const host = slash < 0 ? rest : rest.slice(0, slash)
  return `https://${host.toLowerCase()}${slash < 0 ? '' : rest.slice(slash)}`
}

/** Every share link of any drive in a text, left to right, scheme and host read in any letter case. */
function occurrences(text: string): { link: string; index: number }[] {
  // Lower case keeps every length, so the places found hold in the text itself.
  const probe = text.replace(/https?:\/\/[A-Za-z0-9.:-]+/gi, (found) => found.toLowerCase())
  const found = driveModules()
    .flatMap((module) => module.shareLinks.occurrences(probe))
    .sort((a, b) => a.index - b.index || b.link.length - a.link.length)
  const kept: { link: string; index: number }[] = []
  for (const entry of found) {
    const last = kept.at(-1)
    if (last && entry.index < last.index + last.link.length) continue
    kept.push({ link: text.slice(entry.index, entry.index + entry.link.length), index: entry.index })
  }
  return kept
}

const lineStart = (text: string, at: number) => text.lastIndexOf('\n', at - 1) + 1
const lineEnd = (text: string, at: number) => {
  const end = text.indexOf('\n', at)
  return end < 0 ? text.length : end
}

/**
 * The share links of a text with everything that belongs to each. A code
 * phrase ("提取码：ab12", "密码 ab12", "pwd: ab12", a code after blanks right
 * behind a link) belongs to the nearest link before it on its line, else to
 * the first after it on its line; a line without a link lends its phrases to
 * the nearest link before it, else to the next one. Sentence punctuation,
 * brackets and a link's fragment may stand between. Only a link's own query
 * and fragment ("?pwd=ab12", "#/list/share") are read as part of the link.
 */
export function linkParts(text: string): LinkPart[] {
  const parts: LinkPart[] = occurrences(text).map(({ link, index }) => {
    let end = index + link.length
    const query = QUERY.exec(text.slice(end))?.[0] ?? ''
    const queryStart = end
    end += query.length
    const fragment = FRAGMENT.exec(text.slice(end))?.[0] ?? ''
    end += fragment.length
    const pwd = PWD_VALUE.exec(query)
    const queryCode = pwd ? { start: queryStart + pwd.index + pwd[0].length - pwd[1].length, end: queryStart + pwd.index + pwd[0].length } : undefined
    return { link, key: linkKey(link), start: index, end, query, fragment, queryCode, phrases: [] }
  })
  if (parts.length === 0) return parts
  const inLink = (at: number) => parts.some((part) => at >= part.start && at < part.end)

  const found: { start: number; end: number; codeStart: number }[] = []
  for (const match of text.matchAll(KEYED_CODE)) {
    const start = match.index
    if (inLink(start)) continue
    found.push({ start, end: start + match[0].length, codeStart: start + match[0].length - match[1].length })
  }
  for (const part of parts) {
    if (part.queryCode) continue
    const blank = BLANK_CODE.exec(text.slice(part.end))
    if (!blank) continue
    const start = part.end + blank[1].length
    if (found.some((phrase) => phrase.start === start)) continue
    found.push({ start, end: start + blank[2].length, codeStart: start })
  }
  found.sort((a, b) => a.start - b.start)

  for (const phrase of found) {
    const from = lineStart(text, phrase.start)
    const to = lineEnd(text, phrase.start)
    const onLine = parts.filter((part) => part.start >= from && part.end <= to)
    const pool = onLine.length > 0 ? onLine : parts
    const owner = [...pool].reverse().find((part) => part.end <= phrase.start) ?? pool.find((part) => part.start >= phrase.end)
    if (!owner) continue
    owner.phrases.push({ start: phrase.start, codeStart: phrase.codeStart, codeEnd: phrase.end, ...cutOf(text, phrase, owner) })
  }
  return parts
}

/** What goes with a phrase whose code goes: an enclosing bracket pair, and the separators toward its link. */
function cutOf(text: string, phrase: { start: number; end: number }, owner: LinkPart): { cutStart: number; cutEnd: number } {
  let start = phrase.start
  let end = phrase.end
  let before = start
  while (before > 0 && /[ \t\u3000]/.test(text[before - 1])) before--
  let after = end
  while (after < text.length && /[ \t\u3000]/.test(text[after])) after++
  if (before > 0 && OPEN.test(text[before - 1]) && CLOSE.test(text[after] ?? '')) {
    start = before - 1
    end = after + 1
  }
  if (start >= owner.end) {
    // After its link: the separators back to the link go too.
    while (start > owner.end && BETWEEN.test(text[start - 1])) start--
  } else {
    // Before its link: the separators up to the link go too.
    while (end < owner.start && BETWEEN.test(text[end])) end++
  }
  return { cutStart: start, cutEnd: end }
}

/** Whether two links are of one drive, by their hosts and share paths. */
export function sameDrive(a: string, b: string): boolean {
  const owner = shareLinkOwner(a)
  return owner !== null && owner === shareLinkOwner(b)
}

/**
 * A text cut into its links' own parts: each link with the phrases that
 * belong to it, from the first of them to the last (the text between two
 * links' parts is left out). A text of one link or none is itself.
 */
export function linkSlices(text: string): string[] {
  const parts = linkParts(text)
  if (parts.length <= 1) return [text]
  return parts.map((part) => {
    const start = Math.min(part.start, ...part.phrases.map((phrase) => phrase.start))
    const end = Math.max(part.end, ...part.phrases.map((phrase) => phrase.codeEnd))
    return text.slice(start, end).trim()
  })
}
