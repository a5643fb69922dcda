// Baidu share links in free text: finding them with their pass codes,
// checking their form, and the scheme upgrade of pasted links.
import { endpointHostPort } from '../../bridge/endpoints'
import { panOrigin, sharePrefix } from './common'

export interface BaiduLink {
  url: string
  password: string
  isValid: boolean
  error?: string
}

function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/**
 * "http://" made "https://". A web host that is itself plain http (a local
 * stand-in) keeps its links as they are.
 */
export function upgradeScheme(url: string): string {
  const origin = panOrigin()
  if (origin.startsWith('http://') && url.startsWith(origin)) return url
  return url.replace('http://', 'https://')
}

/** "http(s)://<host>/share/init?surl=<id>" with an optional "&pwd=<code>"; the id in group 1, the code in group 2. */
export function longLinkPattern(flags: string): RegExp {
  return new RegExp(`https?://${escapeRegExp(endpointHostPort('baidu_pan'))}/share/init\\?surl=([A-Za-z0-9_-]+)(?:&pwd=([A-Za-z0-9]+))?`, flags)
}

/** Long links "…/share/init?surl=<id>[&pwd=<code>]" as "<origin>/s/1<id>[?pwd=<code>]". */
export function shortenLongLinks(text: string, origin: string = panOrigin()): string {
  return text.replace(longLinkPattern('g'), (_whole, id: string, code?: string) => `${origin}/s/1${id}${code ? `?pwd=${code}` : ''}`)
}

function linkPattern(flags: string): RegExp {
  return new RegExp(`${escapeRegExp(sharePrefix())}[A-Za-z0-9_-]+(?:\\?pwd=[A-Za-z0-9]+)?`, flags)
}

function wholeLink(url: string): boolean {
  return new RegExp(`^${escapeRegExp(sharePrefix())}[A-Za-z0-9_-]+$`).test(url)
}

const NEARBY_CODE = [
  /提取码[:：]?\s*([A-Za-z0-9]{4})/,
  /密码[:：]?\s*([A-Za-z0-9]{4})/,
  /pwd[:：]?\s*([A-Za-z0-9]{4})/i,
  /^\s*([A-Za-z0-9]{4})\b/,
]

export function parseShareLinks(input: string): BaiduLink[] {
  const text = shortenLongLinks(input)
  const links: BaiduLink[] = []
  for (const match of text.matchAll(linkPattern('g'))) {
    const found = match[0]
    const at = found.indexOf('?pwd=')
    if (at >= 0) {
      links.push({ url: found.slice(0, at), password: found.slice(at + 5), isValid: true })
      continue
    }
    const after = text.slice((match.index ?? 0) + found.length, (match.index ?? 0) + found.length + 50)
    const code = NEARBY_CODE.map((pattern) => pattern.exec(after)?.[1]).find((value) => value !== undefined) ?? ''
    links.push({ url: found, password: code, isValid: true })
  }
  return links.length > 0 ? links : parseShareLinksLegacy(text)
}

/** One link per line: "<link>?pwd=<code>", "<link> <code>", or the link alone. */
export function parseShareLinksLegacy(text: string): BaiduLink[] {
  const prefix = sharePrefix()
  const longForm = `${panOrigin()}/share/init?surl=`
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => {
      try {
        const normal = upgradeScheme(line).replace(longForm, `${prefix}1`)
        let url = normal
        let password = ''
        if (normal.includes(prefix)) {
          const at = normal.indexOf('?pwd=')
          if (at >= 0) {
            url = normal.slice(0, at)
            password = normal.slice(at + 5)
          } else if (normal.includes(' ')) {
            const blank = normal.indexOf(' ')
            const head = normal.slice(0, blank)
            if (wholeLink(head)) {
              url = head
              const rest = normal.slice(blank + 1).trim()
              if (rest.length >= 4 && rest.length <= 8) password = rest
            }
          }
        }
        if (!wholeLink(url)) return { url: line, password: '', isValid: false, error: '链接格式不正确' }
        return { url, password, isValid: true }
      } catch {
        return { url: line, password: '', isValid: false, error: '链接格式不正确' }
      }
    })
}

export function extractBaiduLinks(text: string): string[] {
  return parseShareLinks(text)
    .filter((link) => link.isValid)
    .map((link) => (link.password ? `${link.url}?pwd=${link.password}` : link.url))
}

export function cleanLinks(text: string): string {
  return extractBaiduLinks(text).join('\n')
}

export function hasBaiduLinks(text: string): boolean {
  return linkPattern('').test(text) || longLinkPattern('').test(text)
}

export function countBaiduLinks(text: string): number {
  return parseShareLinks(text).filter((link) => link.isValid).length
}
