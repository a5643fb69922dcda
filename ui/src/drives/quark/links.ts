// Quark share links in free text: the link list, the stricter parser the
// link analysis uses (share ids of 8 to 20 characters), and validation.
import { endpointHostPort } from '../../bridge/endpoints'
import { escapeRegExp } from '../common/linkForms'
import { fidShareLinkList, findPasscode, httpsShareKey, shareLinkPattern, textLines, shareLinkOccurrences } from '../common/linkText'
import type { DriveShareLinks } from '../types'

const ROLE = 'quark_pan'

export const quarkWebHost = (): string => endpointHostPort(ROLE)

/** "http(s)://<Quark web host>/s/<id>" as a pattern source. */
export function quarkSharePattern(): string {
  return `https?://${escapeRegExp(quarkWebHost())}/s/[A-Za-z0-9]+`
}

/**
 * Whether the link as given carried a pass code: a "pwd=" parameter, a
 * 提取码/密码/pwd phrase, or a Quark share link followed by a code.
 */
export function linkCarriesPassCode(link: string): boolean {
  const value = (link ?? '').trim()
  if (/[?&]pwd=[A-Za-z0-9]{4,8}/i.test(value)) return true
  if (/(?:提取码|密码|pwd)\s*[:：]?\s*[A-Za-z0-9]{4,8}/i.test(value)) return true
  return new RegExp(`${quarkSharePattern()}\\s+[A-Za-z0-9]{4,8}`, 'i').test(value)
}
const ID_TOO_SHORT_OR_LONG = '分享ID长度不正确'

export interface ParsedQuarkLink {
  url: string
  passcode: string
  isValid: boolean
  error?: string
}

const linkPattern = (flags: string) => new RegExp(`${shareLinkPattern(ROLE)}[A-Za-z0-9]+`, flags)

export const extractPasscode = findPasscode

/** Every Quark link of each line, "https:" and without its "?pwd=" part, with its pass code. */
export function parseShareLinks(text: string): ParsedQuarkLink[] {
  const lines = textLines(text)
  const parsed: ParsedQuarkLink[] = []
  lines.forEach((line, index) => {
    for (const match of line.matchAll(linkPattern('gi'))) {
      const url = match[0].replace(/^http:/i, 'https:').replace(/\?pwd=.*$/, '')
      const rest = line.slice((match.index ?? 0) + match[0].length)
      const next = lines[index + 1]
      const passcode = findPasscode(rest) ?? (next !== undefined && !linkPattern('i').test(next) ? findPasscode(next) : undefined) ?? ''
      const id = url.slice(url.indexOf('/s/') + 3)
      parsed.push(id.length >= 8 && id.length <= 20 ? { url, passcode, isValid: true } : { url, passcode, isValid: false, error: ID_TOO_SHORT_OR_LONG })
    }
  })
  return parsed
}

/** The valid links as "<link> <code>" or "<link>". */
export function extractQuarkLinks(text: string): string[] {
  return parseShareLinks(text)
    .filter((link) => link.isValid)
    .map((link) => (link.passcode ? `${link.url} ${link.passcode}` : link.url))
}

export function cleanLinks(text: string): string {
  return extractQuarkLinks(text).join('\n')
}

export function hasQuarkLinks(text: string): boolean {
  return linkPattern('i').test(text)
}

export function countQuarkLinks(text: string): number {
  return extractQuarkLinks(text).length
}

export const quarkShareLinks: DriveShareLinks = {
  names: (link) => link.includes(`${endpointHostPort(ROLE)}/s/`),
  list: (text) => fidShareLinkList(text, ROLE),
  analysed: extractQuarkLinks,
  occurrences: (text) => shareLinkOccurrences(text, ROLE, 'A-Za-z0-9'),
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9'),
  mentions: hasQuarkLinks,
  validates: (url) => url.includes(`${endpointHostPort(ROLE)}/s/`),
  // The checker's client comes with its first check.
  checker: (cookie) => {
    const checker = import('./shareCheck').then((m) => new m.QuarkShareChecker(cookie))
    return { check: async (url) => (await checker).check(url) }
  },
  counted: ['convert', 'named'],
}
