// The text and the content blocks the sites post, built from the draft and
// the blocks a site's settings turn on.
import type { PageContentBlock } from './sites/sitePublish'
import { PreparationError, type PlatformConfig, type SiteDraft } from './types'

export interface PlatformContent {
  title: string
  shareLink: string
  resourceList: string[]
  aiContent: string
  contentBlocks: string[]
  enableTitleInBody: boolean
  enableShareLink: boolean
  enableResourceList: boolean
}

export const blockNames = (config: PlatformConfig): string[] =>
  Array.isArray(config.contentBlocks) ? config.contentBlocks.filter((name): name is string => typeof name === 'string') : []

export function platformContent(draft: SiteDraft, blocks: string[], aiContent: string): PlatformContent {
  return {
    title: draft.title,
    shareLink: draft.shareLink,
    resourceList: draft.resourceList,
    aiContent,
    contentBlocks: blocks,
    enableTitleInBody: blocks.includes('title'),
    enableShareLink: blocks.includes('resourceLink'),
    enableResourceList: blocks.includes('resourceList'),
  }
}

export interface Parts {
  title?: string
  ai: string
  link?: string
  list?: string[]
}

export function parts(content: PlatformContent, withTitle: boolean): Parts {
  return {
    title: withTitle && content.enableTitleInBody ? content.title.trim() : undefined,
    ai: content.aiContent.trim(),
    link: content.enableShareLink ? content.shareLink.trim() : undefined,
    list: content.enableResourceList ? content.resourceList : undefined,
  }
}

export function contentBlocksOf(p: Parts): PageContentBlock[] {
  const blocks: PageContentBlock[] = []
  if (p.title) blocks.push({ type: 'title', label: '标题', content: p.title })
  if (p.ai) blocks.push({ type: 'aiContent', label: 'AI 文案', content: p.ai })
  if (p.link) blocks.push({ type: 'shareLink', label: '🔗 分享链接', content: `🔗：${p.link}` })
  if (p.list && p.list.length > 0) blocks.push({ type: 'resourceList', label: '📚 资源列表', content: ['📚 资源列表', ...p.list].join('\n') })
  return blocks
}

export function plainText(p: Parts): string {
  const lines: string[] = []
  if (p.title) lines.push(p.title)
  if (p.ai) lines.push(p.ai)
  if (p.link) lines.push(`🔗 分享链接：${p.link}`)
  if (p.list && p.list.length > 0) lines.push(['📚 资源列表', ...p.list].join('\n'))
  return lines.join('\n')
}

/** The AI text, then the resource list and the share link when asked for (no title). */
export function textListLinkBlocks(p: Parts): PageContentBlock[] {
  const blocks = contentBlocksOf({ ai: p.ai, list: p.list, link: p.link })
  const order = ['aiContent', 'resourceList', 'shareLink']
  return blocks.sort((a, b) => order.indexOf(a.type) - order.indexOf(b.type))
}

/** The text to post: the edited text, else the AI text. */
export const textOf = (draft: SiteDraft) => (draft.editedText || draft.aiText || '').trim()

export function needPicture(draft: SiteDraft, name: string): string {
  if (!draft.picturePath) throw new PreparationError(`${name}发布需要图片，请先生成推广图片`)
  return draft.picturePath
}

export function needText(draft: SiteDraft, missing: string): string {
  const text = textOf(draft)
  if (text === '') throw new PreparationError(missing)
  return text
}

const urlOf = (reply: object, key: string): string | undefined => {
  const value = (reply as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : undefined
}

/** A site's result from its reply: its own message, else the success or failure text; the address under `urlKey`. */
export function replyOutcome(reply: { success?: boolean; message?: string }, success: string, failure: string, urlKey: string) {
  const ok = reply.success === true
  return { ok, message: reply.message || (ok ? success : failure), url: urlOf(reply, urlKey) }
}
