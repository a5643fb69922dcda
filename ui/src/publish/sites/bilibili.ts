// Bilibili: a column article of the text, the blocks turned on and the picture.
import { blockNames, contentBlocksOf, needPicture, needText, parts, plainText, platformContent, replyOutcome } from '../content'
import { siteName, type PublishSite } from '../types'
import type { BilibiliPublishParams } from './bilibiliPublishService'
import { stopAutomation } from './sitePublish'

export const bilibiliSite: PublishSite<BilibiliPublishParams> = {
  key: 'bilibili',
  name: siteName('bilibili'),
  label: 'Bilibili',
  icon: '/icons/bilibili.svg',
  aliases: ['B站'],
  dialog: { title: 'B站专栏配置', icon: 'fas fa-video', disabledBlocks: ['title'] },
  content(draft, settings) {
    const base = platformContent(draft, blockNames(settings.platformConfig('bilibili')), '')
    const picture = needPicture(draft, this.name)
    const text = needText(draft, '请先生成 AI 文案或手动输入专栏文案')
    const p = parts({ ...base, aiContent: text }, false)
    return [
      {
        params: {
          title: base.title,
          content: plainText(p),
          contentBlocks: contentBlocksOf(p),
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          resourceList: base.resourceList,
          enableResourceList: base.enableResourceList,
          tags: [],
          imagePaths: [picture],
          edgeConfig: settings.edgeConfig(),
        },
      },
    ]
  },
  publish: (params, publishers) => publishers.bilibili(params),
  cancel: stopAutomation,
  outcome: (reply) => replyOutcome(reply, 'Bilibili 发布成功', 'Bilibili 发布失败', 'article_url'),
}
