// Baidu share links in free text: the link list (long "share/init" links
// made short, codes as "?pwd=" or after a blank), the drive's stricter
// reader for the link analysis, and validation.
import { endpointHostPort } from '../../bridge/endpoints'
import { hostPattern, httpsShareKey, leadingFourCharacterCode, namedFourCharacterCode, unique, shareLinkOccurrences } from '../common/linkText'
import type { DriveShareLinks } from '../types'
import { BaiduShareChecker } from './shareCheck'
import { extractBaiduLinks, hasBaiduLinks } from './shareLinks'

const ROLE = 'baidu_pan'

/** Long links "…/share/init?surl=<id>[&pwd=<code>]" as "https://<host>/s/1<id>[?pwd=<code>]". */
function shortenLongLinks(text: string): string {
  const long = new RegExp(`https?://${hostPattern(ROLE)}/share/init\\?surl=([A-Za-z0-9_-]+)(?:&pwd=([A-Za-z0-9]+))?`, 'g')
  const host = endpointHostPort(ROLE)
  return text.replace(long, (_whole, id: string, code?: string) => `https://${host}/s/1${id}${code ? `?pwd=${code}` : ''}`)
}

export function baiduLinkList(text: string): string[] {
  const withCode = new RegExp(`https?://${hostPattern(ROLE)}/s/[A-Za-z0-9_-]+(?:\\?pwd=[A-Za-z0-9]+)?`)
  const found: string[] = []
  for (const line of shortenLongLinks(text).split(/\r?\n/)) {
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
  occurrences: (text) => shareLinkOccurrences(text, ROLE, 'A-Za-z0-9_-'),
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9'),
  mentions: hasBaiduLinks,
  validates: (url) => {
    const host = endpointHostPort(ROLE)
    return url.includes(`${host}/s/`) || url.includes(`${host}/share/init`)
  },
  checker: (cookie) => new BaiduShareChecker(cookie),
  counted: ['convert', 'named'],
}
