// 小红书: a note of the text and the picture, the list and the link after the text.
import { blockNames, needPicture, needText, parts, platformContent, replyOutcome, textListLinkBlocks } from '../content'
import { siteName, type PublishSite } from '../types'
import { stopAutomation } from './sitePublish'
import type { XiaohongshuPublishParams } from './xiaohongshuPublishService'

const name = siteName('xiaohongshu')

export const xiaohongshuSite: PublishSite<XiaohongshuPublishParams> = {
  key: 'xiaohongshu',
  name,
  label: '小红书',
  icon: '/icons/xiaohongshu.svg',
  aliases: ['xhs', '小红书'],
  dialog: { title: '小红书配置', icon: 'fas fa-book-open', disabledBlocks: ['resourceLink', 'title'] },
  content(draft, settings) {
    const base = platformContent(draft, blockNames(settings.platformConfig('xiaohongshu')), '')
    const picture = needPicture(draft, name)
    const text = needText(draft, '请先生成 AI 文案或手动输入发布文案')
    const content = { ...base, aiContent: text }
    return [
      {
        params: {
          title: content.title,
          content: text,
          contentBlocks: textListLinkBlocks(parts(content, false)),
          images: [picture],
          shareLink: content.shareLink,
          enableShareLink: content.enableShareLink,
          resourceList: content.resourceList,
          enableResourceList: content.enableResourceList,
          tags: [],
          edgeConfig: settings.edgeConfig(),
        },
      },
    ]
  },
  publish: (params, publishers) => publishers.xiaohongshu(params),
  cancel: stopAutomation,
  outcome: (reply) => replyOutcome(reply, '小红书发布成功', '小红书发布失败', 'note_url'),
}
