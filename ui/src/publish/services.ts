// The publish services, each module loaded when its site first publishes.
import type { SitePublishers } from './types'

export const loadedPublishers: SitePublishers = {
  wordpress: async (settings, data, signal) => (await import('./wordpress/wordpressPublishService')).publishToWordPress(settings, data, signal),
  xiaohongshu: async (params) => (await import('./sites/xiaohongshuPublishService')).publishToXiaohongshu(params),
  weibo: async (params) => (await import('./sites/weiboPublishService')).publishToWeibo(params),
  twitter: async (params) => (await import('./sites/twitterPublishService')).publishToTwitter(params),
  tieba: async (params) => (await import('./sites/tiebaPublishService')).publishToTieba(params),
  bilibili: async (params) => (await import('./sites/bilibiliPublishService')).publishToBilibili(params),
  resourceContent: async (names) => (await import('./wordpress/forumContent')).WordPressForumContentBuilder.buildResourceContent(names),
}
