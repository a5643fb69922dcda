// What the drives' share-link readers share: the host pattern of a role, the
// pass-code finders, and the link list of the fid-protocol drives.
import { endpointHostPort, type EndpointRole } from '../../bridge/endpoints'
import type { LinkOccurrence } from '../types'

export function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** "<host>" of a role as it appears in links, dots matched literally. */
export function hostPattern(role: EndpointRole): string {
  return escapeRegExp(endpointHostPort(role))
}

/** "http(s)://<host>/s/" of a role. */
export function shareLinkPattern(role: EndpointRole): string {
  return `https?://${hostPattern(role)}/s/`
}

/** Unique entries, the first of equal ones kept. */
export function unique(values: readonly string[]): string[] {
  return [...new Set(values)]
}

/** Trimmed non-empty lines. */
export function textLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
}

const CODE_AFTER_KEY = /[?&]pwd=([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i
const CODE_AFTER_WORD = /(?:提取码|密码|pwd)\s*[:：]?\s*([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i
const CODE_ALONE = /^[A-Za-z0-9]{4,8}$/

/**
 * The pass code of a text: a "pwd=" value, else a code after "提取码",
 * "密码" or "pwd", else the whole text when it is a code (4 to 8 letters or
 * digits each time).
 */
export function findPasscode(text: string): string | undefined {
  const keyed = CODE_AFTER_KEY.exec(text)?.[1] ?? CODE_AFTER_WORD.exec(text)?.[1]
  if (keyed !== undefined) return keyed
  const whole = text.trim()
  return CODE_ALONE.test(whole) ? whole : undefined
}

const NAMED_FOUR = /(?:提取码[:：]?\s*|pwd[=:]?\s*)([A-Za-z0-9]{4})/i

/** A four-character code named by "提取码" or "pwd" somewhere in a line. */
export function namedFourCharacterCode(line: string): string | undefined {
  return NAMED_FOUR.exec(line)?.[1]
}

/** Four letters or digits opening `rest` (after blanks), followed by a blank or the end. */
export function leadingFourCharacterCode(rest: string): string | undefined {
  return /^([A-Za-z0-9]{4})(?:\s|$)/.exec(rest.trim())?.[1]
}

/**
 * The share links of a fid-protocol drive (Quark, UC) in a text, line by
 * line: the first link of each line, with the pass code found after it, else
 * in the line, else on the next line when that line holds no link of its own.
 */
export function fidShareLinkList(text: string, role: EndpointRole): string[] {
  const pattern = new RegExp(`${shareLinkPattern(role)}[A-Za-z0-9]+`, 'i')
  const lines = textLines(text)
  const found: string[] = []
  lines.forEach((line, index) => {
    const match = pattern.exec(line)
    if (!match) return
    const rest = line.slice(match.index + match[0].length)
    const next = lines[index + 1]
    const code =
      findPasscode(rest) ?? findPasscode(line) ?? (next !== undefined && !pattern.test(next) ? findPasscode(next) : undefined)
    found.push(code ? `${match[0]}?pwd=${code}` : match[0])
  })
  return unique(found)
}

/** The first "https://<host>/s/<id>" in a link, `id` of the given characters; null when there is none. */
export function httpsShareKey(link: string, role: EndpointRole, idChars: string): string | null {
  return new RegExp(`https://${hostPattern(role)}/s/[${idChars}]+`).exec(link)?.[0] ?? null
}

/** Every "http(s)://<host>/s/<id>" of a role in a text, `id` of the given characters. */
export function shareLinkOccurrences(text: string, role: EndpointRole, idChars: string): LinkOccurrence[] {
  return [...text.matchAll(new RegExp(`${shareLinkPattern(role)}[${idChars}]+`, 'g'))].map((match) => ({ link: match[0], index: match.index }))
}
