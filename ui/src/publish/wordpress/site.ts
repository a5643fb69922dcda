// WordPress: an article or a forum post of the AI text, the resource list as
// markup, the share link and the picture data, sent over the site's REST API.
import { platformContent } from '../content'
import { PreparationError, siteName, type PublishSite } from '../types'
import type { WordPressPublishData, WordPressSettings } from './wordpressPublishService'

export const DEFAULT_WORDPRESS_TEXT = '这次分享的是一个实用资源，希望能帮你节省时间、提升效率。'

const integer = (value: unknown): number | undefined => {
  if (value === '' || value === null || value === undefined) return undefined
  const number = typeof value === 'number' ? value : Number(String(value).trim())
  return Number.isInteger(number) ? number : undefined
}

const integers = (value: unknown): number[] =>
  (Array.isArray(value) ? value : []).map(integer).filter((id): id is number => id !== undefined)

export interface WordPressPost {
  settings: WordPressSettings
  data: WordPressPublishData
}

export const wordpressSite: PublishSite<WordPressPost> = {
  key: 'wordpress',
  name: siteName('wordpress'),
  label: 'WordPress',
  icon: '/icons/wordpress.svg',
  aliases: ['wp'],
  async content(draft, pageSettings, publishers) {
    const settings = pageSettings.wordpressConfig()
    if (!settings.siteUrl || !settings.username || !settings.appPassword) throw new PreparationError('请先完善 WordPress 连接信息')
    if (!draft.pictureData) throw new PreparationError('WordPress发布需要图片数据，请先生成推广图片')
    const content = platformContent(draft, [], '')
    const publishType: 'forum' | 'article' = settings.publishType === 'forum' ? 'forum' : 'article'
    const data = {
      title: content.title,
      aiContent: draft.aiText.trim() || draft.editedText.trim() || DEFAULT_WORDPRESS_TEXT,
      resourceContent: await publishers.resourceContent(content.resourceList),
      shareLink: content.shareLink,
      imagePath: draft.picturePath,
      imageBase64: draft.pictureData,
      publishType,
      publishStatus: settings.publishStatus || 'publish',
      categoryId: integer(pageSettings.selectedCategoryId()),
      forumPlateId: integer(settings.selectedForumPlateId),
      forumTagIds: integers(settings.selectedForumTagIds),
      watermarkText: pageSettings.watermarkText() || undefined,
    }
    return [{ params: { settings: { siteUrl: settings.siteUrl, username: settings.username, appPassword: settings.appPassword }, data } }]
  },
  publish: ({ settings, data }, publishers, signal) => publishers.wordpress(settings, data, signal),
  // A REST call under way is left to finish; the next one is not sent (`publish`'s signal).
  cancel: async () => {},
  outcome(reply) {
    const ok = reply.success === true
    const url = (reply as { url?: unknown }).url
    return { ok, message: ok ? '发布成功' : reply.message || '发布失败', url: typeof url === 'string' ? url : undefined }
  },
  marksPublishing: true,
}
