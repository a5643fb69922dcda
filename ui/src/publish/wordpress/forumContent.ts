// The HTML bodies of a WordPress post. Text from the page (titles, AI text,
// file names) is escaped; addresses are used only when they are http(s),
// else left empty. `resourceContent` is markup built by buildResourceContent.

export const DEFAULT_AI_CONTENT = '本次分享的资源经过精心整理，希望能为大家带来帮助！'
export const DEFAULT_RESOURCE_CONTENT = '本次分享包含精选资源内容。'
const EMPTY_RESOURCE_LIST = '本次分享的资源包含多个精选内容，经过精心整理，希望能为大家带来帮助！'
const NAME_LIMIT = 20

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)
}

const NAMED_ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' }

/** Markup text as a reader sees it: the common named entities and every numeric one decoded, others kept. */
export function decodeHtmlEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]+);/g, (whole, name: string) => {
    if (name[0] !== '#') return NAMED_ENTITIES[name] ?? whole
    const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)
    return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : whole
  })
}

/** `link` escaped for an attribute when it is an absolute http(s) address; '' otherwise. */
export function safeLink(link: string | undefined): string {
  if (!link) return ''
  try {
    const url = new URL(link.trim())
    return url.protocol === 'http:' || url.protocol === 'https:' ? escapeHtml(link.trim()) : ''
  } catch {
    return ''
  }
}

export interface ForumContentParts {
  title: string
  aiContent: string
  imageUrl: string
  resourceContent: string
  shareLink: string
}

function shortName(title: string): string {
  const chars = [...title]
  return chars.length > NAME_LIMIT ? `${chars.slice(0, NAME_LIMIT).join('')}...` : title
}

export class WordPressForumContentBuilder {
  /** The four-part body: AI text, picture, resource text, download box. */
  static buildCompleteForumContent(parts: ForumContentParts): string {
    let html = `<p>${escapeHtml(parts.aiContent)}</p>\n\n`
    const image = safeLink(parts.imageUrl)
    if (image) {
      html += `<p><img src="${image}" alt="${escapeHtml(parts.title)}" style="max-width: 100%; height: auto;"></p>\n\n`
    }
    html += `<p>${parts.resourceContent}</p>\n\n`
    const link = safeLink(parts.shareLink)
    html +=
      '<div class="mb20 muted-box file-download-box" contenteditable="false"><div class="flex ac jsb"><div class="flex ac">' +
      '<div class="mr10"><div class="file-download-icon"></div></div>' +
      `<div class="text-ellipsis-2 file-download-name" contenteditable="true">${escapeHtml(shortName(parts.title))}</div></div>` +
      `<div class="flex0 ml20"><a href="${link}" data-mce-href="${link}" class="but c-blue file-download-btn">` +
      '<i class="fa fa-download"></i>下载</a></div></div></div>'
    return html
  }

  /** The file list as markup, each name escaped. */
  static buildResourceContent(items: readonly string[] | undefined): string {
    if (!items || items.length === 0) return EMPTY_RESOURCE_LIST
    return (
      '<strong>资源内容包含：</strong><br/>' +
      '<ul style="margin: 10px 0; padding-left: 20px;">' +
      items.map((item) => `<li style="margin: 3px 0;">${escapeHtml(item)}</li>`).join('') +
      '</ul>' +
      `<p style="color: #666; font-size: 0.9em;">共包含 ${items.length} 个文件</p>`
    )
  }
}
