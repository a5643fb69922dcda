// Finding the share links of the four drives in free text. The pages and the
// conversion service ask `shareLinkDetector()`; the full detector (pass codes
// on neighbouring lines, duplicates, counts) is installed over the minimal
// line-by-line finder below with `installShareLinkDetector`.
import { endpoint } from '../shell/endpoints'
import { baiduWebHost, escapeRegExp, quarkWebHost, ucWebHost, xunleiWebHost } from './linkForms'

export interface DetectedLinks {
  quarkLinks: string[]
  baiduLinks: string[]
  xunleiLinks: string[]
  ucLinks: string[]
}

export interface ShareLinkDetector {
  /** The links of each drive, in text order, each once; a code written beside a link is attached as "?pwd=". */
  analyzeLinks(text: string): DetectedLinks
}

const CODE_NEAR = /(?:[?&]pwd=|(?:提取码|密码|pwd)\s*[:：]?\s*)([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i
const BARE_CODE = /^\s+([A-Za-z0-9]{4,8})(?:\s|$)/

function linksOn(lines: string[], pattern: RegExp): string[] {
  const found: string[] = []
  for (const line of lines) {
    const match = pattern.exec(line)
    if (!match) continue
    const link = match[0].replace(/\?pwd=.*$/, '')
    const rest = line.slice((match.index ?? 0) + match[0].length)
    const code = /[?&]pwd=([A-Za-z0-9]+)/.exec(match[0])?.[1] ?? CODE_NEAR.exec(rest)?.[1] ?? BARE_CODE.exec(rest)?.[1] ?? ''
    const entry = code ? `${link}?pwd=${code}` : link
    if (!found.includes(entry)) found.push(entry)
  }
  return found
}

function sharePattern(host: string, idChars: string): RegExp {
  return new RegExp(`https?://${escapeRegExp(host)}/s/[${idChars}]+(?:\\?pwd=[A-Za-z0-9]+)?`, 'i')
}

/** The minimal finder: the first share link of each drive on every line, with a code written after it. */
export function findShareLinksLineByLine(text: string): DetectedLinks {
  const baiduLong = new RegExp(`https?://${escapeRegExp(baiduWebHost())}/share/init\\?surl=([A-Za-z0-9_-]+)(?:&pwd=([A-Za-z0-9]+))?`, 'gi')
  const rewritten = (text ?? '').replace(baiduLong, (_whole, id: string, code?: string) => {
    return `${endpoint('baidu_pan')}/s/1${id}${code ? `?pwd=${code}` : ''}`
  })
  const lines = rewritten.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '')
  return {
    quarkLinks: linksOn(lines, sharePattern(quarkWebHost(), 'A-Za-z0-9')),
    baiduLinks: linksOn(lines, sharePattern(baiduWebHost(), 'A-Za-z0-9_-')),
    xunleiLinks: linksOn(lines, sharePattern(xunleiWebHost(), 'A-Za-z0-9_-')),
    ucLinks: linksOn(lines, sharePattern(ucWebHost(), 'A-Za-z0-9')),
  }
}

let installed: ShareLinkDetector = { analyzeLinks: findShareLinksLineByLine }

export function shareLinkDetector(): ShareLinkDetector {
  return installed
}

export function installShareLinkDetector(detector: ShareLinkDetector): void {
  installed = detector
}

/** Back to the minimal finder; for tests. */
export function resetShareLinkDetector(): void {
  installed = { analyzeLinks: findShareLinksLineByLine }
}
