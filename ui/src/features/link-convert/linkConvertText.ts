// The link box's text decisions: where a paste goes, and what the analysis
// of the links in the text says.
import type { DiskType } from '../../config/driveIds'
import type { LinkLists } from '../../drives/common/linkDetection'
import { linkCountingDrives } from '../../drives/registry'

export interface PasteResult {
  text: string
  cursor: number
}

/** The pasted text inserted at the cursor as lines of its own; the cursor behind it. */
export function insertPasteAsLines(text: string, start: number, end: number, pasted: string): PasteResult {
  const before = text.slice(0, start)
  const after = text.slice(end)
  const lead = before !== '' && !before.endsWith('\n') ? '\n' : ''
  const tail = after !== '' && !after.startsWith('\n') && !pasted.endsWith('\n') ? '\n' : ''
  const inserted = `${lead}${pasted}${tail}`
  return { text: before + inserted + after, cursor: before.length + inserted.length }
}

/** The links, their total, the count of each converted drive, and the repeats. */
export type LinkAnalysis = LinkLists & {
  total: number
  duplicates: number
} & { [D in DiskType]?: number }

/** Counts per converted drive (UC links are not converted), and how many links were written more than once in the text. */
export function analyseLinkText(text: string, links: LinkLists): LinkAnalysis {
  const converted = linkCountingDrives('convert')
  const all = converted.flatMap((module) => links[`${module.id}Links`])
  let duplicates = 0
  for (const bare of new Set(all.map((link) => link.replace(/(?:\?pwd=|\s).*$/, '')))) {
    const occurrences = text.split(bare).length - 1
    if (occurrences > 1) duplicates += occurrences - 1
  }
  return {
    ...links,
    total: all.length,
    ...Object.fromEntries(converted.map((module) => [module.id, links[`${module.id}Links`].length])),
    duplicates,
  }
}

/** "识别到共{n}个链接 ({parts})，已保留原始文本格式". */
export function pasteSummary(analysis: LinkAnalysis): string {
  const parts = linkCountingDrives('named')
    .map((module) => ({ name: module.catalogue.shortName, n: analysis[module.id] ?? 0 }))
    .filter((part) => part.n > 0)
    .map((part) => `${part.name}${part.n}个`)
  return `识别到共${analysis.total}个链接 (${parts.join(', ')})，已保留原始文本格式`
}
