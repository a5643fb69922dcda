// The platform buttons of the settings panel and the five shared dialogs.
import type { PlatformKey } from '../../promotion/publishRuntime'
import type { SocialPlatform } from './usePromotionPage'
import type { BrandName } from '../../kit'

export const CONTENT_BLOCKS = [
  { name: 'title', label: '标题' },
  { name: 'aiContent', label: 'AI文案' },
  { name: 'image', label: '推广图片' },
  { name: 'resourceList', label: '资源列表' },
  { name: 'resourceLink', label: '分享链接' },
] as const

export const PLATFORM_BUTTONS: readonly { key: PlatformKey; label: string; icon: string }[] = [
  { key: 'wordpress', label: 'WordPress', icon: '/icons/wordpress.svg' },
  { key: 'twitter', label: 'Twitter / X', icon: '/icons/tuite.svg' },
  { key: 'xiaohongshu', label: '小红书', icon: '/icons/xiaohongshu.svg' },
  { key: 'weibo', label: '微博', icon: '/icons/weibo.svg' },
  { key: 'tieba', label: '贴吧', icon: '/icons/tieba.svg' },
  { key: 'bilibili', label: 'Bilibili', icon: '/icons/bilibili.svg' },
]

export const PLATFORM_DIALOGS: readonly { key: SocialPlatform; title: string; icon: string | { brand: BrandName }; disabledBlocks: readonly string[] }[] = [
  { key: 'twitter', title: 'Twitter / X 配置', icon: { brand: 'twitter' }, disabledBlocks: [] },
  { key: 'xiaohongshu', title: '小红书配置', icon: 'fas fa-book-open', disabledBlocks: ['resourceLink', 'title'] },
  { key: 'weibo', title: '微博配置', icon: 'fas fa-hashtag', disabledBlocks: [] },
  { key: 'bilibili', title: 'B站专栏配置', icon: 'fas fa-video', disabledBlocks: ['title'] },
  { key: 'tieba', title: '百度贴吧配置', icon: 'fas fa-comments', disabledBlocks: [] },
]

/** The block list after ticking or clearing one block; a fixed block stays as it is. */
export function toggledBlocks(blocks: readonly string[], name: string, on: boolean, fixed: readonly string[]): string[] {
  if (fixed.includes(name)) return [...blocks]
  if (on) return blocks.includes(name) ? [...blocks] : [...blocks, name]
  return blocks.filter((block) => block !== name)
}
