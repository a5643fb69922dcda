// What a publishing site module holds and what it is given: the draft the
// page composed, the page's settings, and the publish services.
import type { WordPressPublishData, WordPressPublishResult, WordPressSettings } from './wordpress/wordpressPublishService'
import type { XiaohongshuPublishParams } from './sites/xiaohongshuPublishService'
import type { WeiboPublishParams } from './sites/weiboPublishService'
import type { TwitterPublishParams } from './sites/twitterPublishService'
import type { TiebaPublishParams } from './sites/tiebaPublishService'
import type { BilibiliPublishParams } from './sites/bilibiliPublishService'
import type { BrandName } from '../kit'

/** The sites in publishing order. */
export const PLATFORM_ORDER = [
  { key: 'wordpress', name: 'WordPress' },
  { key: 'twitter', name: 'Twitter' },
  { key: 'xiaohongshu', name: '小红书' },
  { key: 'weibo', name: '微博' },
  { key: 'tieba', name: '贴吧' },
  { key: 'bilibili', name: 'Bilibili' },
] as const

export type PlatformKey = (typeof PLATFORM_ORDER)[number]['key']

export const siteName = (key: PlatformKey): string => PLATFORM_ORDER.find((platform) => platform.key === key)!.name

/** What a publish service answers (they never reject). */
export interface PublishReply {
  success?: boolean
  message?: string
}

/** The publish services, one per site, and the WordPress resource list builder. */
export interface SitePublishers {
  /** Sends no new request once `signal` is aborted. */
  wordpress(settings: WordPressSettings, data: WordPressPublishData, signal?: AbortSignal): Promise<WordPressPublishResult | PublishReply>
  xiaohongshu(params: XiaohongshuPublishParams): Promise<PublishReply>
  weibo(params: WeiboPublishParams): Promise<PublishReply>
  twitter(params: TwitterPublishParams): Promise<PublishReply>
  tieba(params: TiebaPublishParams): Promise<PublishReply>
  bilibili(params: BilibiliPublishParams): Promise<PublishReply>
  /** The resource list as WordPress markup. */
  resourceContent(names: string[]): Promise<string> | string
}

export interface PlatformConfig {
  enablePublish?: boolean
  contentBlocks?: unknown
  forumName?: string
  tags?: unknown
}

export interface WordPressPageConfig extends WordPressSettings {
  publishType?: string
  publishStatus?: string
  selectedForumPlateId?: unknown
  selectedForumTagIds?: unknown
  enablePublish?: boolean
  /** The site's lists as last loaded. */
  categories?: unknown
  forumTags?: unknown
  forumPlates?: unknown
}

/** The page's settings a site reads when it builds its posts. */
export interface SiteSettings {
  platformConfig(key: PlatformKey): PlatformConfig
  wordpressConfig(): WordPressPageConfig
  selectedCategoryId(): unknown
  edgeConfig(): unknown
  /** The watermark as the picture step sent it (empty when the picture is off). */
  watermarkText(): string
}

/** What the page generated, as every site reads it. */
export interface SiteDraft {
  /** The generated title, '推广内容' when there is none. */
  title: string
  /** Trimmed. */
  shareLink: string
  resourceList: string[]
  /** The text as edited on the page. */
  editedText: string
  /** The text as the AI step gave it. */
  aiText: string
  picturePath?: string
  /** The picture as base64 data. */
  pictureData: string
}

/** A check before publishing that failed; its message is the page's. */
export class PreparationError extends Error {}

/** One post to send; `name` is set when a site posts item by item (a forum). */
export interface SitePost<P> {
  params: P
  name?: string
}

export interface SiteOutcome {
  ok: boolean
  message: string
  url?: string
}

/** A site's settings dialog on the promotion page. */
export interface SiteDialog {
  title: string
  /** A Font Awesome class, or a brand picture. */
  icon: string | { brand: BrandName }
  /** Content blocks the site never posts. */
  disabledBlocks: readonly string[]
}

export interface PublishSite<P = unknown> {
  key: PlatformKey
  name: string
  /** The site on the page's buttons and task boards. */
  label: string
  /** The button's picture. */
  icon: string
  /** Other names a template file may give the site (compared in lower case). */
  aliases: readonly string[]
  /** The settings dialog, for the sites that have the shared one. */
  dialog?: SiteDialog
  /** The posts to send; throws a PreparationError naming what is missing. */
  content(draft: SiteDraft, settings: SiteSettings, publishers: SitePublishers): Promise<SitePost<P>[]> | SitePost<P>[]
  /** Sends the post; a site of several requests starts none once `signal` is aborted. */
  publish(params: P, publishers: SitePublishers, signal?: AbortSignal): Promise<PublishReply>
  /** Ends the step under way. */
  cancel(): Promise<void>
  /** The result of one post's reply. */
  outcome(reply: PublishReply): SiteOutcome
  /** The result of a run over several items, `done` of them published. */
  summary?(done: number, total: number): SiteOutcome
  /** The page shows itself as publishing while the post is sent. */
  marksPublishing?: boolean
}
