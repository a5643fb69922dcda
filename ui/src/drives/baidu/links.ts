// Baidu share links in free text: the link list (long "share/init" links
// made short, codes as "?pwd=" or after a blank), the drive's stricter
// reader for the link analysis, and validation.
import { endpointHostPort } from '../../bridge/endpoints'
import { hostPattern, httpsShareKey, leadingFourCharacterCode, namedFourCharacterCode, unique, shareLinkOccurrences } from '../common/linkText'
import type { DriveShareLinks, LinkOccurrence } from '../types'
import { extractBaiduLinks, hasBaiduLinks, longLinkPattern, shortenLongLinks } from './shareLinks'

const ROLE = 'baidu_pan'

/** Every short link and every long "share/init?surl=<id>" link, as written, left to right. */
function occurrences(text: string): LinkOccurrence[] {
  const long = [...text.matchAll(longLinkPattern('g'))].map((match) => ({ link: match[0].replace(/&pwd=.*$/, ''), index: match.index }))
  return [...shareLinkOccurrences(text, ROLE, 'A-Za-z0-9_-'), ...long].sort((a, b) => a.index - b.index)
}

export function baiduLinkList(text: string): string[] {
  const withCode = new RegExp(`https?://${hostPattern(ROLE)}/s/[A-Za-z0-9_-]+(?:\\?pwd=[A-Za-z0-9]+)?`)
  const found: string[] = []
  for (const line of shortenLongLinks(text, `https://${endpointHostPort(ROLE)}`).split(/\r?\n/)) {
    const match = withCode.exec(line)
    if (!match) continue
    if (line.includes('?pwd=')) {
      found.push(match[0])
      continue
    }
    const link = match[0]
    const code = namedFourCharacterCode(line) ?? leadingFourCharacterCode(line.slice(match.index + link.length))
    found.push(code ? `${link} ${code}` : link)
  }
  return unique(found)
}

export const baiduShareLinks: DriveShareLinks = {
  names: (link) => link.includes(`${endpointHostPort(ROLE)}/s/`) || link.includes(`${endpointHostPort(ROLE)}/share/init`),
  list: baiduLinkList,
  analysed: extractBaiduLinks,
  occurrences,
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9'),
  mentions: hasBaiduLinks,
  validates: (url) => {
    const host = endpointHostPort(ROLE)
    return url.includes(`${host}/s/`) || url.includes(`${host}/share/init`)
  },
  // The checker's client comes with its first check.
  checker: (cookie) => {
    const checker = import('./shareCheck').then((m) => new m.BaiduShareChecker(cookie))
    return { check: async (url, password) => (await checker).check(url, password) }
  },
  counted: ['convert', 'named'],
}
