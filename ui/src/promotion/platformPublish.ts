// Publishing on one platform: its content built from the page state, the
// checks before it, and the call of its publish service (loaded on demand).
// Tieba publishes forum by forum.
import { messageOf } from '../bridge/errors'
import type { PageContentBlock } from '../publish/sites/sitePublish'
import type { WordPressPublishData, WordPressPublishResult, WordPressSettings } from '../publish/wordpress/wordpressPublishService'
import { FRIENDLY_FAILURE, PLATFORM_ORDER, PUBLISH_PAUSE_MS, type PlatformKey } from './publishRuntime'
import type { PromotionWorkspace } from './workspace'

/** What a publish service answers (they never reject). */
export interface PublishReply {
  success?: boolean
  message?: string
}

type Publisher = (params: never) => Promise<PublishReply>

export interface SitePublishers {
  wordpress(settings: WordPressSettings, data: WordPressPublishData): Promise<WordPressPublishResult | PublishReply>
  xiaohongshu: Publisher
  weibo: Publisher
  twitter: Publisher
  tieba: Publisher
  bilibili: Publisher
  /** The resource list as WordPress markup. */
  resourceContent(names: string[]): Promise<string> | string
}

/** The publish services, each module loaded when its platform first publishes. */
export const loadedPublishers: SitePublishers = {
  wordpress: async (settings, data) => (await import('../publish/wordpress/wordpressPublishService')).publishToWordPress(settings, data),
  xiaohongshu: async (params) => (await import('../publish/sites/xiaohongshuPublishService')).publishToXiaohongshu(params),
  weibo: async (params) => (await import('../publish/sites/weiboPublishService')).publishToWeibo(params),
  twitter: async (params) => (await import('../publish/sites/twitterPublishService')).publishToTwitter(params),
  tieba: async (params) => (await import('../publish/sites/tiebaPublishService')).publishToTieba(params),
  bilibili: async (params) => (await import('../publish/sites/bilibiliPublishService')).publishToBilibili(params),
  resourceContent: async (names) => (await import('../publish/wordpress/forumContent')).WordPressForumContentBuilder.buildResourceContent(names),
}

export interface PlatformResult {
  ok: boolean
  platform: PlatformKey
  message: string
  friendlyError: string
  url?: string
  itemResults?: { name: string; ok: boolean; message: string }[]
}

export interface PlatformConfig {
  enablePublish?: boolean
  contentBlocks?: unknown
  forumName?: string
  tags?: unknown
  [field: string]: unknown
}

export interface WordPressPageConfig extends WordPressSettings {
  publishType?: string
  publishStatus?: string
  selectedForumPlateId?: unknown
  selectedForumTagIds?: unknown
  [field: string]: unknown
}

export interface PlatformPublishDeps {
  state: PromotionWorkspace
  platformConfig(key: PlatformKey): PlatformConfig
  wordpressConfig(): WordPressPageConfig
  selectedCategoryId(): unknown
  edgeConfig(): unknown
  /** The watermark as the picture step sent it (empty when the picture is off). */
  watermarkText(): string
  notify: { success(text: string): void; error(text: string): void }
  /** The pause between two forums. */
  wait(ms: number): Promise<void>
  publishers?: SitePublishers
}

const labelOf = (key: PlatformKey) => PLATFORM_ORDER.find((platform) => platform.key === key)!.name

export const DEFAULT_WORDPRESS_TEXT = '这次分享的是一个实用资源，希望能帮你节省时间、提升效率。'

export interface PlatformContent {
  title: string
  shareLink: string
  resourceList: string[]
  aiContent: string
  contentBlocks: string[]
  enableTitleInBody: boolean
  enableAiContent: boolean
  enableShareLink: boolean
  enableResourceList: boolean
}

const blockNames = (config: PlatformConfig): string[] =>
  Array.isArray(config.contentBlocks) ? config.contentBlocks.filter((name): name is string => typeof name === 'string') : []

export function platformContent(key: PlatformKey, state: PromotionWorkspace, config: PlatformConfig, aiContent: string): PlatformContent {
  const result = state.generationResult
  const blocks = key === 'wordpress' ? [] : blockNames(config)
  return {
    title: result?.title || '推广内容',
    shareLink: state.shareLink.trim(),
    resourceList: (result?.files ?? []).map((file) => (typeof file?.file_name === 'string' ? file.file_name : '')),
    aiContent,
    contentBlocks: blocks,
    enableTitleInBody: blocks.includes('title'),
    enableAiContent: key !== 'twitter' || blocks.includes('aiContent'),
    enableShareLink: blocks.includes('resourceLink'),
    enableResourceList: blocks.includes('resourceList'),
  }
}

// ---- text builders ---------------------------------------------------------

interface Parts {
  title?: string
  ai: string
  link?: string
  list?: string[]
}

function parts(content: PlatformContent, withTitle: boolean): Parts {
  return {
    title: withTitle && content.enableTitleInBody ? content.title.trim() : undefined,
    ai: content.aiContent.trim(),
    link: content.enableShareLink ? content.shareLink.trim() : undefined,
    list: content.enableResourceList ? content.resourceList : undefined,
  }
}

export function contentBlocksOf(p: Parts): PageContentBlock[] {
  const blocks: PageContentBlock[] = []
  if (p.title) blocks.push({ type: 'title', label: '标题', content: p.title })
  if (p.ai) blocks.push({ type: 'aiContent', label: 'AI 文案', content: p.ai })
  if (p.link) blocks.push({ type: 'shareLink', label: '🔗 分享链接', content: `🔗：${p.link}` })
  if (p.list && p.list.length > 0) blocks.push({ type: 'resourceList', label: '📚 资源列表', content: ['📚 资源列表', ...p.list].join('\n') })
  return blocks
}

export function plainText(p: Parts): string {
  const lines: string[] = []
  if (p.title) lines.push(p.title)
  if (p.ai) lines.push(p.ai)
  if (p.link) lines.push(`🔗 分享链接：${p.link}`)
  if (p.list && p.list.length > 0) lines.push(['📚 资源列表', ...p.list].join('\n'))
  return lines.join('\n')
}

export function weiboText(p: Parts): string {
  const lines: string[] = []
  if (p.title) lines.push(p.title)
  if (p.ai) lines.push(p.ai)
  if (p.link) lines.push(`下载地址：${p.link}`)
  if (p.list && p.list.length > 0) lines.push(['资源列表：', ...p.list.map((name, index) => `${index + 1}. ${name}`)].join('\n'))
  return lines.join('\n')
}

/** The AI text, then the resource list and the share link when asked for (no title). */
function textListLinkBlocks(p: Parts): PageContentBlock[] {
  const blocks = contentBlocksOf({ ai: p.ai, list: p.list, link: p.link })
  const order = ['aiContent', 'resourceList', 'shareLink']
  return blocks.sort((a, b) => order.indexOf(a.type) - order.indexOf(b.type))
}

const weiboBlocks = (p: Parts): PageContentBlock[] =>
  contentBlocksOf(p).map((block) => (block.type === 'shareLink' ? { ...block, content: `下载地址：${p.link}` } : block))

// ---- one platform --------------------------------------------------------

class PreparationError extends Error {}

const integer = (value: unknown): number | undefined => {
  if (value === '' || value === null || value === undefined) return undefined
  const number = typeof value === 'number' ? value : Number(String(value).trim())
  return Number.isInteger(number) ? number : undefined
}

const integers = (value: unknown): number[] =>
  (Array.isArray(value) ? value : []).map(integer).filter((id): id is number => id !== undefined)

const textOf = (state: PromotionWorkspace) => (state.generatedContent || state.generatedAiContent || '').trim()

function needPicture(state: PromotionWorkspace, key: PlatformKey): string {
  const path = state.generationResult?.imagePath
  if (!path) throw new PreparationError(`${labelOf(key)}发布需要图片，请先生成推广图片`)
  return path
}

function needText(state: PromotionWorkspace, missing: string): string {
  const text = textOf(state)
  if (text === '') throw new PreparationError(missing)
  return text
}

const urlOf = (reply: PublishReply, key: string): string | undefined => {
  const value = (reply as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : undefined
}

function outcome(key: PlatformKey, reply: PublishReply, success: string, failure: string, urlKey: string): PlatformResult {
  const ok = reply.success === true
  const message = reply.message || (ok ? success : failure)
  return { ok, platform: key, message, friendlyError: ok ? '' : message || FRIENDLY_FAILURE, url: urlOf(reply, urlKey) }
}

export function createPlatformPublisher(deps: PlatformPublishDeps) {
  const { state } = deps
  const publishers = deps.publishers ?? loadedPublishers

  async function wordpress(): Promise<PlatformResult> {
    const settings = deps.wordpressConfig()
    if (!settings.siteUrl || !settings.username || !settings.appPassword) throw new PreparationError('请先完善 WordPress 连接信息')
    if (!state.imageBase64) throw new PreparationError('WordPress发布需要图片数据，请先生成推广图片')
    const content = platformContent('wordpress', state, {}, '')
    const aiContent = (state.generatedAiContent.trim() || state.generatedContent.trim() || DEFAULT_WORDPRESS_TEXT)
    const data = {
      title: content.title,
      aiContent,
      resourceContent: await publishers.resourceContent(content.resourceList),
      shareLink: content.shareLink,
      imagePath: state.generationResult?.imagePath,
      imageBase64: state.imageBase64,
      publishType: (settings.publishType === 'forum' ? 'forum' : 'article') as 'forum' | 'article',
      publishStatus: settings.publishStatus || 'publish',
      categoryId: integer(deps.selectedCategoryId()),
      forumPlateId: integer(settings.selectedForumPlateId),
      forumTagIds: integers(settings.selectedForumTagIds),
      watermarkText: deps.watermarkText() || undefined,
    }
    state.isPublishing = true
    try {
      const reply = (await publishers.wordpress(
        { siteUrl: settings.siteUrl, username: settings.username, appPassword: settings.appPassword },
        data,
      )) as PublishReply
      const ok = reply.success === true
      const message = ok ? '发布成功' : reply.message || '发布失败'
      return { ok, platform: 'wordpress', message, friendlyError: ok ? '' : message, url: urlOf(reply, 'url') }
    } finally {
      state.isPublishing = false
    }
  }

  async function tieba(config: PlatformConfig, content: PlatformContent): Promise<PlatformResult> {
    const forums = (config.forumName ?? '').trim().split('、').map((name) => name.trim()).filter((name) => name !== '')
    if (forums.length === 0) throw new PreparationError('请先填写要发布的贴吧名称')
    const text = needText(state, '请先生成 AI 文案或手动输入贴吧文案')
    const picture = state.generationResult?.imagePath
    const blocks = textListLinkBlocks(parts({ ...content, aiContent: text }, false))
    const items: NonNullable<PlatformResult['itemResults']> = []
    for (const [index, forum] of forums.entries()) {
      const tag = `[${index + 1}/${forums.length}] ${forum}`
      const reply = await publishers.tieba({
        forumName: forum,
        title: content.title,
        content: text,
        contentBlocks: blocks,
        imagePaths: picture ? [picture] : [],
        shareLink: content.shareLink,
        enableShareLink: content.enableShareLink,
        resourceList: content.resourceList,
        enableResourceList: content.enableResourceList,
        edgeConfig: deps.edgeConfig(),
      } as never)
      if (reply?.success) {
        items.push({ name: forum, ok: true, message: `${tag} 发布成功` })
        deps.notify.success(`${tag} 发布成功`)
      } else {
        const message = `${tag} 发布失败: ${reply?.message ?? ''}`
        items.push({ name: forum, ok: false, message })
        deps.notify.error(message)
      }
      if (index < forums.length - 1) await deps.wait(PUBLISH_PAUSE_MS)
    }
    const ok = items.some((item) => item.ok)
    const message = ok ? `批量发布完成，共处理 ${forums.length} 个吧` : '批量发布失败'
    return { ok, platform: 'tieba', message, friendlyError: ok ? '' : message, itemResults: items }
  }

  async function runner(key: PlatformKey): Promise<PlatformResult> {
    if (!state.generationResult?.success) throw new PreparationError(`请先生成推广图片（${labelOf(key)}）`)
    if (key === 'wordpress') return wordpress()
    const config = deps.platformConfig(key)
    const base = platformContent(key, state, config, '')
    const edgeConfig = deps.edgeConfig()
    switch (key) {
      case 'xiaohongshu': {
        const picture = needPicture(state, key)
        const text = needText(state, '请先生成 AI 文案或手动输入发布文案')
        const content = { ...base, aiContent: text }
        const reply = await publishers.xiaohongshu({
          title: content.title,
          content: text,
          contentBlocks: textListLinkBlocks(parts(content, false)),
          images: [picture],
          shareLink: content.shareLink,
          enableShareLink: content.enableShareLink,
          resourceList: content.resourceList,
          enableResourceList: content.enableResourceList,
          tags: [],
          edgeConfig,
        } as never)
        return outcome(key, reply, '小红书发布成功', '小红书发布失败', 'note_url')
      }
      case 'weibo': {
        const picture = needPicture(state, key)
        const text = needText(state, '请先生成 AI 文案或手动输入微博文案')
        const p = parts({ ...base, aiContent: text }, true)
        const body = weiboText(p)
        if (body.trim() === '') throw new PreparationError('请先生成 AI 文案或手动输入微博文案')
        const reply = await publishers.weibo({
          title: base.title,
          content: body,
          contentBlocks: weiboBlocks(p),
          images: [picture],
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          resourceList: base.resourceList,
          enableResourceList: base.enableResourceList,
          edgeConfig,
        } as never)
        return outcome(key, reply, '微博发布成功', '微博发布失败', 'weibo_url')
      }
      case 'tieba':
        return tieba(config, base)
      case 'bilibili': {
        const picture = needPicture(state, key)
        const text = needText(state, '请先生成 AI 文案或手动输入专栏文案')
        const p = parts({ ...base, aiContent: text }, false)
        const reply = await publishers.bilibili({
          title: base.title,
          content: plainText(p),
          contentBlocks: contentBlocksOf(p),
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          resourceList: base.resourceList,
          enableResourceList: base.enableResourceList,
          tags: [],
          imagePaths: [picture],
          edgeConfig,
        } as never)
        return outcome(key, reply, 'Bilibili 发布成功', 'Bilibili 发布失败', 'article_url')
      }
      case 'twitter': {
        const picture = needPicture(state, key)
        const text = base.contentBlocks.includes('aiContent') ? textOf(state) : ''
        const p = parts({ ...base, aiContent: text }, true)
        const reply = await publishers.twitter({
          title: base.title,
          text: plainText(p),
          mediaFiles: [picture],
          contentBlocks: contentBlocksOf(p),
          shareLink: base.shareLink,
          enableShareLink: base.enableShareLink,
          resourceList: base.resourceList,
          enableResourceList: base.enableResourceList,
          edgeConfig,
        } as never)
        return outcome(key, reply, 'Twitter 发布成功', 'Twitter 发布失败', 'tweet_url')
      }
    }
  }

  /** Publishes on one platform; resolves to its result when ok, rejects with its message otherwise. */
  async function executePlatformPublish(key: PlatformKey): Promise<PlatformResult> {
    console.log(`[Promotion][Publish] start ${key}`)
    let result: PlatformResult
    try {
      result = await runner(key)
    } catch (error) {
      const text = messageOf(error)
      console.error(`[Promotion][Publish] failed ${key}: ${text}`)
      result = { ok: false, platform: key, message: text, friendlyError: text || FRIENDLY_FAILURE }
    }
    if (!result.ok) throw new Error(result.friendlyError || result.message)
    return result
  }

  return { executePlatformPublish }
}
