// 微博: the text with the download address and the numbered resource list.
import { blockNames, contentBlocksOf, needPicture, needText, parts, platformContent, replyOutcome, type Parts } from '../content'
import { PreparationError, siteName, type PublishSite } from '../types'
import type { PageContentBlock } from './sitePublish'
import { stopAutomation } from './sitePublish'
import type { WeiboPublishParams } from './weiboPublishService'

const MISSING_TEXT = '请先生成 AI 文案或手动输入微博文案'

export function weiboText(p: Parts): string {
  const lines: string[] = []
  if (p.title) lines.push(p.title)
  if (p.ai) lines.push(p.ai)
  if (p.link) lines.push(`下载地址：${p.link}`)
  if (p.list && p.list.length > 0) lines.push(['资源列表：', ...p.list.map((name, index) => `${index + 1}. ${name}`)].join('\n'))
  return lines.join('\n')
}

const weiboBlocks = (p: Parts): PageContentBlock[] =>
  contentBlocksOf(p).map((block) => (block.type === 'shareLink' ? { ...block, content: `下载地址：${p.link}` } : block))

export const weiboSite: PublishSite<WeiboPublishParams> = {
  key: 'weibo',
  name: siteName('weibo'),
  label: '微博',
  icon: '/icons/weibo.svg',
  aliases: ['微博'],
  dialog: { title: '微博配置', icon: 'fas fa-hashtag', disabledBlocks: [] },
  content(draft, settings) {
    const base = platformContent(draft, blockNames(settings.platformConfig('weibo')), '')
    const picture = needPicture(draft, this.name)
    const text = needText(draft, MISSING_TEXT)
    const p = parts({ ...base, aiContent: text }, true)
    const body = weiboText(p)
    if (body.trim() === '') throw new PreparationError(MISSING_TEXT)
    return [
      {
        params: {
          title: base.title,
          content: body,
          contentBlocks: weiboBlocks(p),
          images: [picture],
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          edgeConfig: settings.edgeConfig(),
        },
      },
    ]
  },
  publish: (params, publishers) => publishers.weibo(params),
  cancel: stopAutomation,
  outcome: (reply) => replyOutcome(reply, '微博发布成功', '微博发布失败', 'weibo_url'),
}
