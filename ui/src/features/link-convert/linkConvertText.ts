// The link box's text decisions: where a paste goes, and what the analysis
// of the links in the text says.
import type { LinkLists } from '../../drives/common/linkDetection'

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

export interface LinkAnalysis extends LinkLists {
  total: number
  quark: number
  baidu: number
  xunlei: number
  duplicates: number
}

/** Counts per drive, and how many links were written more than once in the text. */
export function analyseLinkText(text: string, links: LinkLists): LinkAnalysis {
  const all = [...links.quarkLinks, ...links.baiduLinks, ...links.xunleiLinks]
  let duplicates = 0
  for (const bare of new Set(all.map((link) => link.replace(/(?:\?pwd=|\s).*$/, '')))) {
    const occurrences = text.split(bare).length - 1
    if (occurrences > 1) duplicates += occurrences - 1
  }
  return {
    ...links,
    total: all.length,
    quark: links.quarkLinks.length,
    baidu: links.baiduLinks.length,
    xunlei: links.xunleiLinks.length,
    duplicates,
  }
}

/** "识别到共{n}个链接 ({parts})，已保留原始文本格式". */
export function pasteSummary(analysis: LinkAnalysis): string {
  const parts = [analysis.quark > 0 ? `夸克${analysis.quark}个` : '', analysis.baidu > 0 ? `百度${analysis.baidu}个` : ''].filter(Boolean)
  return `识别到共${analysis.total}个链接 (${parts.join(', ')})，已保留原始文本格式`
}
