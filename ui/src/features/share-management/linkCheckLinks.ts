// The links of the link-check tab: every share link of every line from the
// one detector, each with the share code written beside it in its line.
import { linksByLine } from '../../drives/common/linkDetection'
import type { DiskType } from '../../config/driveIds'
import { driveModulesBy } from '../../drives/registry'

export interface FoundLink {
  /** The trimmed line the link was found in. */
  raw: string
  url: string
  diskType: DiskType
  /** Four (or, from "pwd=", more) letters or digits; empty when none is written. */
  password: string
}

/** The order links are looked for in a line. */
const findOrder = (): DiskType[] => driveModulesBy('links').map((module) => module.id)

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

/** Every share link of every line, each link text once, drives in their link order per line. */
export function findShareLinks(text: string): FoundLink[] {
  return linksByLine(text, findOrder()).map(({ line, link, type, index }) => ({ raw: line, url: link, diskType: type, password: shareCodeIn(link, line, index) }))
}

/** Links found per drive. */
export function countByDrive(links: readonly FoundLink[]): Partial<Record<DiskType, number>> {
  const counts: Partial<Record<DiskType, number>> = {}
  for (const link of links) counts[link.diskType] = (counts[link.diskType] ?? 0) + 1
  return counts
}
