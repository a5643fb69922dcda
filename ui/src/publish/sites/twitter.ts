// Twitter: a tweet of the blocks turned on (the AI text only when asked for) and the picture; its own cancel.
import { command } from '../../bridge/commands'
import { blockNames, contentBlocksOf, needPicture, parts, plainText, platformContent, replyOutcome, textOf } from '../content'
import { siteName, type PublishSite } from '../types'
import type { TwitterPublishParams } from './twitterPublishService'

export const twitterSite: PublishSite<TwitterPublishParams> = {
  key: 'twitter',
  name: siteName('twitter'),
  label: 'Twitter / X',
  icon: '/icons/tuite.svg',
  aliases: ['x', 'twitter/x'],
  dialog: { title: 'Twitter / X 配置', icon: { brand: 'twitter' }, disabledBlocks: [] },
  content(draft, settings) {
    const base = platformContent(draft, blockNames(settings.platformConfig('twitter')), '')
    const picture = needPicture(draft, this.name)
    const text = base.contentBlocks.includes('aiContent') ? textOf(draft) : ''
    const p = parts({ ...base, aiContent: text }, true)
    return [
      {
        params: {
          title: base.title,
          text: plainText(p),
          mediaFiles: [picture],
          contentBlocks: contentBlocksOf(p),
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          edgeConfig: settings.edgeConfig(),
        },
      },
    ]
  },
  publish: (params, publishers) => publishers.twitter(params),
  async cancel() {
    await command('twitter_cancel_publish')
  },
  outcome: (reply) => replyOutcome(reply, 'Twitter 发布成功', 'Twitter 发布失败', 'tweet_url'),
}
