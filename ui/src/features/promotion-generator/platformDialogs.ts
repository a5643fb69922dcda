// The platform buttons of the settings panel and the shared dialogs, read
// from the publishing sites' registry rows.
import { publishSites, type PlatformKey, type SiteDialog } from '../../publish'
import type { SocialPlatform } from './usePromotionPage'

export const CONTENT_BLOCKS = [
  { name: 'title', label: '标题' },
  { name: 'aiContent', label: 'AI文案' },
  { name: 'image', label: '推广图片' },
  { name: 'resourceList', label: '资源列表' },
  { name: 'resourceLink', label: '分享链接' },
] as const

export const PLATFORM_BUTTONS: readonly { key: PlatformKey; label: string; icon: string }[] = publishSites().map(({ key, label, icon }) => ({ key, label, icon }))

export const PLATFORM_DIALOGS: readonly ({ key: SocialPlatform } & SiteDialog)[] = publishSites().flatMap((site) =>
  site.dialog ? [{ key: site.key as SocialPlatform, ...site.dialog }] : [],
)

/** The block list after ticking or clearing one block; a fixed block stays as it is. */
export function toggledBlocks(blocks: readonly string[], name: string, on: boolean, fixed: readonly string[]): string[] {
  if (fixed.includes(name)) return [...blocks]
  if (on) return blocks.includes(name) ? [...blocks] : [...blocks, name]
  return blocks.filter((block) => block !== name)
}
