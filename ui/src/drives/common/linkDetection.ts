// Share links of every drive in free text (pasted lists, table cells,
// imported files): found with the pass codes written next to them, made
// unique and counted per drive. Each drive module says which links are its
// own (`DriveModule.shareLinks`); nothing here knows a drive by name.
import type { DiskType } from '../../config/driveIds'
import { driveModules } from '../registry'

export { findPasscode } from './linkText'

/** Per-drive lists and counts of a link analysis: "<drive>Links" and "<drive>Count". */
export type LinkLists = { [D in DiskType as `${D}Links`]: string[] }
export type LinkTotals = { [D in DiskType as `${D}Count`]: number }

export type LinkAnalysis = LinkLists &
  LinkTotals & {
    totalCount: number
    cleanedText: string
    hasConflicts: boolean
    /** Present only when there are any. */
    duplicates?: string[]
  }

export type LinkCounts = { total: number } & { [D in DiskType]: number }

export interface TypedLink {
  link: string
  type: DiskType
}

/** A text's link type: the one drive whose links it mentions, "mixed" for more, "none" for none. */
export type TextLinkType = DiskType | 'mixed' | 'none'

export type LinkFileType = 'json' | 'csv' | 'txt' | 'xlsx' | string

/** The drive's link list of a text. */
export function shareLinksOf(disk: DiskType, text: string): string[] {
  const module = driveModules().find((candidate) => candidate.id === disk)
  return module ? module.shareLinks.list(text) : []
}

/** Links per drive and their total; an empty text counts nothing. */
export function countLinks(text: string): LinkCounts {
  const counts = { total: 0 } as LinkCounts
  const blank = text.trim() === ''
  for (const module of driveModules()) {
    const n = blank ? 0 : module.shareLinks.list(text).length
    counts[module.id] = n
    counts.total += n
  }
  return counts
}

/** Every drive's links with their drive, drive by drive in display order. */
export function typedLinks(text: string): TypedLink[] {
  return driveModules().flatMap((module) => module.shareLinks.list(text).map((link) => ({ link, type: module.id })))
}

/** A share link where it stands: its trimmed line, the link as written, its drive and where it starts in the line. */
export interface LinkInLine {
  line: string
  link: string
  type: DiskType
  index: number
}

/**
 * Every share link of every non-blank line as written (no pass code
 * attached), each link text once in the whole text; within a line drive by
 * drive in `order` (default: display order), each drive's links left to right.
 */
export function linksByLine(text: string, order?: readonly DiskType[]): LinkInLine[] {
  const modules = order ? order.flatMap((id) => driveModules().filter((module) => module.id === id)) : driveModules()
  const found: LinkInLine[] = []
  const taken = new Set<string>()
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (line === '') continue
    for (const module of modules) {
      for (const { link, index } of module.shareLinks.occurrences(line)) {
        if (taken.has(link)) continue
        taken.add(link)
        found.push({ line, link, type: module.id, index })
      }
    }
  }
  return found
}

/** Every string value of a parsed JSON document, depth first. */
function jsonTexts(value: unknown, out: string[]): string[] {
  if (typeof value === 'string') out.push(value)
  else if (Array.isArray(value)) for (const item of value) jsonTexts(item, out)
  else if (value !== null && typeof value === 'object') for (const item of Object.values(value)) jsonTexts(item, out)
  return out
}

function csvCells(content: string): string[] {
  return content
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .flatMap((line) => line.split(','))
    .map((cell) => cell.trim().replace(/^(["'])([\s\S]*)\1$/, '$2'))
}

function fileText(content: string, type: LinkFileType): string {
  try {
    if (type === 'json') {
      let parsed: unknown
      try {
        parsed = JSON.parse(content)
      } catch {
        return content
      }
      return jsonTexts(parsed, []).join('\n')
    }
    if (type === 'csv') return csvCells(content).join('\n')
  } catch {
    // The content as it is.
  }
  return content
}

export class LinkDetectionService {
  /** The drive whose links the text mentions, "mixed" when several, "none" when none (only drives that count). */
  detectLinkType(text: string): TextLinkType {
    const mentioned = driveModules().filter((module) => module.shareLinks.mentions?.(text) ?? false)
    if (mentioned.length > 1) return 'mixed'
    return mentioned[0]?.id ?? 'none'
  }

  /** One drive's links as the analysis reads them. */
  linksOf(disk: DiskType, text: string): string[] {
    const module = driveModules().find((candidate) => candidate.id === disk)
    return module ? module.shareLinks.analysed(text) : []
  }

  analyzeLinks(text: string): LinkAnalysis {
    const analysis = { totalCount: 0 } as LinkAnalysis
    const lists = analysis as unknown as Record<string, string[] | number>
    const all: string[] = []
    for (const module of driveModules()) {
      const links = this.linksOf(module.id, text)
      lists[`${module.id}Links`] = links
      lists[`${module.id}Count`] = links.length
      analysis.totalCount += links.length
      all.push(...links)
    }
    const duplicates = this.findDuplicates(all)
    analysis.cleanedText = all.join('\n')
    analysis.hasConflicts = duplicates.length > 0
    if (duplicates.length > 0) analysis.duplicates = duplicates
    return analysis
  }

  cleanText(text: string): string {
    return this.analyzeLinks(text).cleanedText
  }

  /** The analysis of a file's content: a JSON document's texts, a CSV table's cells, or the content itself. */
  extractLinksFromFile(content: string, type: LinkFileType): LinkAnalysis {
    return this.analyzeLinks(fileText(content, type))
  }

  /** Links whose share was seen before in the list, each listed once. */
  findDuplicates(links: readonly string[]): string[] {
    const seen = new Set<string>()
    const duplicates = new Set<string>()
    for (const link of links) {
      const key = this.normalizeLink(link)
      if (seen.has(key)) duplicates.add(link)
      seen.add(key)
    }
    return [...duplicates]
  }

  /** The share a link names ("https://<host>/s/<id>" of the first drive that claims it), else the link. */
  normalizeLink(link: string): string {
    for (const module of driveModules()) {
      const key = module.shareLinks.shareKey(link)
      if (key !== null) return key
    }
    return link
  }

  getStatsText(analysis: LinkAnalysis): string {
    if (analysis.totalCount === 0) return '未识别到有效链接'
    const totals = analysis as unknown as Record<string, number>
    const parts = driveModules()
      .map((module) => ({ n: totals[`${module.id}Count`] ?? 0, name: module.catalogue.shortName }))
      .filter((part) => part.n > 0)
      .map((part) => `${part.n}个${part.name}链接`)
    const duplicates = analysis.duplicates?.length ?? 0
    return `已识别 ${parts.join('，')}${duplicates > 0 ? ` (发现${duplicates}个重复链接)` : ''}`
  }
}

/** The one detector; it keeps no state. */
export const linkDetectionService = new LinkDetectionService()
