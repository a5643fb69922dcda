// Finding drive share links in pasted or imported text, with the share code
// written beside each link, and telling a link's drive by its web host.
import { endpointHostPort, type EndpointRole } from '../shell/endpoints'
import type { DiskType } from '../drives/ids'

export interface FoundLink {
  /** The trimmed line the link was found in. */
  raw: string
  url: string
  diskType: DiskType
  /** Four (or, from "pwd=", more) letters or digits; empty when none is written. */
  password: string
}

interface LinkKind {
  diskType: DiskType
  webRole: EndpointRole
  /** Characters of the share id. */
  id: string
}

// In the order links are looked for in a line.
const LINK_KINDS: readonly LinkKind[] = [
  { diskType: 'quark', webRole: 'quark_pan', id: 'A-Za-z0-9' },
  { diskType: 'uc', webRole: 'uc_pan', id: 'A-Za-z0-9' },
  { diskType: 'baidu', webRole: 'baidu_pan', id: 'A-Za-z0-9_\\-' },
  { diskType: 'xunlei', webRole: 'xunlei_pan', id: 'A-Za-z0-9_\\-' },
]

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

function linkPattern(kind: LinkKind): RegExp {
  return new RegExp(`https?://${escapeRegExp(endpointHostPort(kind.webRole))}/s/[${kind.id}]+`, 'g')
}

const QUERY_CODE = /[?&]pwd=([A-Za-z0-9]+)/i
const LABELLED_CODE = /(?:提取码|密码|password|pwd)\s*[:：=]?\s*([A-Za-z0-9]{4})/i
const LEADING_AFTER_LINK = /^[)\]）】\s，,、]+/
const CODE_AFTER_LINK = /^([A-Za-z0-9]{4})(?=\s|$|[)\]）】，,、])/

/** The share code written for `url` in its line, or "". */
export function shareCodeIn(url: string, line: string, at = line.indexOf(url)): string {
  const query = QUERY_CODE.exec(url) ?? QUERY_CODE.exec(line)
  if (query) return query[1]
  const labelled = LABELLED_CODE.exec(line)
  if (labelled) return labelled[1]
  if (at >= 0) {
    const after = line.slice(at + url.length).replace(LEADING_AFTER_LINK, '')
    const bare = CODE_AFTER_LINK.exec(after)
    if (bare) return bare[1]
  }
  return ''
}

/** Every share link of every line, each link text once, drives in the order Quark, UC, Baidu, Xunlei per line. */
export function findShareLinks(text: string): FoundLink[] {
  const found: FoundLink[] = []
  const taken = new Set<string>()
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.trim()
    if (line === '') continue
    for (const kind of LINK_KINDS) {
      for (const match of line.matchAll(linkPattern(kind))) {
        const url = match[0]
        if (taken.has(url)) continue
        taken.add(url)
        found.push({ raw: line, url, diskType: kind.diskType, password: shareCodeIn(url, line, match.index) })
      }
    }
  }
  return found
}

/** Links found per drive. */
export function countByDrive(links: readonly FoundLink[]): Partial<Record<DiskType, number>> {
  const counts: Partial<Record<DiskType, number>> = {}
  for (const link of links) counts[link.diskType] = (counts[link.diskType] ?? 0) + 1
  return counts
}

/** The drive of a share link by its web host: "quark", "baidu" (also "/share/init"), "uc", or null. */
export function detectLinkDiskType(url: string): 'quark' | 'baidu' | 'uc' | null {
  const has = (role: EndpointRole, path: string) => url.includes(`${endpointHostPort(role)}${path}`)
  if (has('quark_pan', '/s/')) return 'quark'
  if (has('baidu_pan', '/s/') || has('baidu_pan', '/share/init')) return 'baidu'
  if (has('uc_pan', '/s/')) return 'uc'
  return null
}

/** A found link with its code as one entry: the link itself when it carries "pwd=", else "<link>?pwd=<code>". */
export function linkWithCode(link: Pick<FoundLink, 'url' | 'password'>): string {
  if (!link.password || /[?&]pwd=/i.test(link.url)) return link.url
  return `${link.url}${link.url.includes('?') ? '&' : '?'}pwd=${link.password}`
}
