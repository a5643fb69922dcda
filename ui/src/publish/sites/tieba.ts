// 贴吧: one thread per forum named in the settings (separated by 、); the picture when there is one.
import { blockNames, needText, parts, platformContent, textListLinkBlocks } from '../content'
import { PreparationError, siteName, type PublishSite } from '../types'
import { stopAutomation } from './sitePublish'
import type { TiebaPublishParams } from './tiebaPublishService'

export const tiebaSite: PublishSite<TiebaPublishParams> = {
  key: 'tieba',
  name: siteName('tieba'),
  label: '贴吧',
  icon: '/icons/tieba.svg',
  aliases: ['贴吧', '百度贴吧'],
  dialog: { title: '百度贴吧配置', icon: 'fas fa-comments', disabledBlocks: [] },
  content(draft, settings) {
    const config = settings.platformConfig('tieba')
    const base = platformContent(draft, blockNames(config), '')
    const forums = (config.forumName ?? '').trim().split('、').map((name) => name.trim()).filter((name) => name !== '')
    if (forums.length === 0) throw new PreparationError('请先填写要发布的贴吧名称')
    const text = needText(draft, '请先生成 AI 文案或手动输入贴吧文案')
    const blocks = textListLinkBlocks(parts({ ...base, aiContent: text }, false))
    const edgeConfig = settings.edgeConfig()
    return forums.map((forum) => ({
      name: forum,
      params: {
        forumName: forum,
        title: base.title,
        content: text,
        contentBlocks: blocks,
        imagePaths: draft.picturePath ? [draft.picturePath] : [],
        edgeConfig,
      },
    }))
  },
  publish: (params, publishers) => publishers.tieba(params),
  cancel: stopAutomation,
  outcome: (reply) => ({ ok: reply.success === true, message: reply.message ?? '' }),
  summary(done, total) {
    const ok = done > 0
    return { ok, message: ok ? `批量发布完成，共处理 ${total} 个吧` : '批量发布失败' }
  },
}
