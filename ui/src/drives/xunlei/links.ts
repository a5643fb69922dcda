// Xunlei share links in free text (found, never validated); a pass code is
// always written as "?pwd=".
import { endpointHostPort } from '../../bridge/endpoints'
import { httpsShareKey, leadingFourCharacterCode, namedFourCharacterCode, shareLinkPattern, unique, shareLinkOccurrences } from '../common/linkText'
import type { DriveShareLinks } from '../types'

const ROLE = 'xunlei_pan'

/** Per line, the first link with its "?pwd=" code, else a code named in the line or written right after the link. */
export function xunleiLinkList(text: string): string[] {
  const pattern = new RegExp(`${shareLinkPattern(ROLE)}[A-Za-z0-9_-]+(?:\\?pwd=[A-Za-z0-9]+)?`)
  const found: string[] = []
  for (const line of text.split(/\r?\n/)) {
    const match = pattern.exec(line)
    if (!match) continue
    if (line.includes('?pwd=') && match[0].includes('?pwd=')) {
      found.push(match[0])
      continue
    }
    const link = match[0].replace(/\?pwd=.*$/, '')
    const code = namedFourCharacterCode(line) ?? leadingFourCharacterCode(line.slice(match.index + match[0].length))
    found.push(code ? `${link}?pwd=${code}` : link)
  }
  return unique(found)
}

const NEARBY = /(?:提取码|密码|pwd)[:：\s]*([A-Za-z0-9]{4})/i

/** Every link of the text; one without a code takes a code named within the next 40 characters. */
export function extractXunleiLinks(text: string): string[] {
  const pattern = new RegExp(`${shareLinkPattern(ROLE)}([A-Za-z0-9_-]+)(?:\\?pwd=([A-Za-z0-9]+))?`, 'g')
  const found: string[] = []
  for (const match of text.matchAll(pattern)) {
    if (match[2] !== undefined) {
      found.push(match[0])
      continue
    }
    const end = (match.index ?? 0) + match[0].length
    const code = NEARBY.exec(text.slice(end, end + 40))?.[1]
    found.push(code ? `https://${endpointHostPort(ROLE)}/s/${match[1]}?pwd=${code}` : match[0])
  }
  return unique(found)
}

export const xunleiShareLinks: DriveShareLinks = {
  names: (link) => link.includes(`${endpointHostPort(ROLE)}/s/`),
  list: xunleiLinkList,
  analysed: extractXunleiLinks,
  occurrences: (text) => shareLinkOccurrences(text, ROLE, 'A-Za-z0-9_-'),
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9_-'),
  // Converted, but given no figure of its own in summaries.
  counted: ['convert'],
}
