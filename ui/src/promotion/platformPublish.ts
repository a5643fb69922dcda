// Publishing on one platform: the draft taken from the page state, the site
// module's checks and posts, and the call of its publish service (loaded on
// demand). A site that posts item by item (Tieba, forum by forum) pauses
// between its posts. After a stop (`signal`) no new post is sent.
import { messageOf } from '../bridge/errors'
import { promotionFileName } from '../drives/promotionContract'
import {
  loadedPublishers,
  PreparationError,
  publishSite,
  siteName,
  type PublishSite,
  type SiteDraft,
  type SitePublishers,
  type SiteSettings,
} from '../publish'
import { FRIENDLY_FAILURE, PUBLISH_PAUSE_MS, type PlatformKey } from './publishRuntime'
import type { PromotionWorkspace } from './workspace'

export type { PlatformConfig, PublishReply, SitePublishers, WordPressPageConfig } from '../publish'

export interface PlatformResult {
  ok: boolean
  platform: PlatformKey
  message: string
  friendlyError: string
  url?: string
  itemResults?: { name: string; ok: boolean; message: string }[]
}

export interface PlatformPublishDeps extends SiteSettings {
  state: PromotionWorkspace
  notify: { success(text: string): void; error(text: string): void }
  /** The pause between two items; ends early once `signal` is aborted. */
  wait(ms: number, signal?: AbortSignal): Promise<void>
  publishers?: SitePublishers
}

/** What the page generated, as the sites read it. */
export function draftOf(state: PromotionWorkspace): SiteDraft {
  const result = state.generationResult
  return {
    title: result?.title || '推广内容',
    shareLink: state.shareLink.trim(),
    resourceList: (result?.files ?? []).map(promotionFileName),
    editedText: state.generatedContent,
    aiText: state.generatedAiContent,
    picturePath: result?.imagePath || undefined,
    pictureData: state.imageBase64,
  }
}

export function createPlatformPublisher(deps: PlatformPublishDeps) {
  const { state } = deps
  const publishers = deps.publishers ?? loadedPublishers
  // Steps that mark the page publishing; a stopped run's step that ends late does not clear a newer one's mark.
  let marking = 0

  async function send(site: PublishSite, params: unknown, signal?: AbortSignal) {
    if (!site.marksPublishing) return site.publish(params, publishers, signal)
    marking += 1
    state.isPublishing = true
    try {
      return await site.publish(params, publishers, signal)
    } finally {
      marking -= 1
      if (marking === 0) state.isPublishing = false
    }
  }

  async function itemByItem(site: PublishSite, posts: Awaited<ReturnType<PublishSite['content']>>, signal?: AbortSignal): Promise<PlatformResult> {
    const items: NonNullable<PlatformResult['itemResults']> = []
    // The item a stop cut while it was sent: its reply says how far it got (perhaps sent).
    let cut = ''
    for (const [index, post] of posts.entries()) {
      if (signal?.aborted) break
      const name = post.name ?? ''
      const tag = `[${index + 1}/${posts.length}] ${name}`
      const { ok, message } = site.outcome((await send(site, post.params, signal)) ?? {})
      if (!ok && signal?.aborted) cut = `（${name}：${message}）`
      const text = ok ? `${tag} 发布成功` : `${tag} 发布失败: ${message}`
      items.push({ name, ok, message: text })
      if (ok) deps.notify.success(text)
      else deps.notify.error(text)
      if (index < posts.length - 1) await deps.wait(PUBLISH_PAUSE_MS, signal)
    }
    const done = items.filter((item) => item.ok).length
    if (signal?.aborted) {
      const message = `${site.name} 已发布 ${done}/${posts.length}${cut}`
      return { ok: false, platform: site.key, message, friendlyError: message, itemResults: items }
    }
    const { ok, message } = site.summary!(done, posts.length)
    return { ok, platform: site.key, message, friendlyError: ok ? '' : message, itemResults: items }
  }

  async function runner(key: PlatformKey, signal?: AbortSignal): Promise<PlatformResult> {
    if (!state.generationResult?.success) throw new PreparationError(`请先生成推广图片（${siteName(key)}）`)
    const site = publishSite(key)
    const posts = await site.content(draftOf(state), deps, publishers)
    if (site.summary) return itemByItem(site, posts, signal)
    if (signal?.aborted) throw new Error(`${site.name} 未发布`)
    const { ok, message, url } = site.outcome(await send(site, posts[0].params, signal))
    return { ok, platform: key, message, friendlyError: ok ? '' : message || FRIENDLY_FAILURE, url }
  }

  /**
   * Publishes on one platform; resolves to its result when ok, rejects with its message otherwise.
   * Once `signal` is aborted no new post starts; a post under way may finish.
   */
  async function executePlatformPublish(key: PlatformKey, signal?: AbortSignal): Promise<PlatformResult> {
    console.log(`[Promotion][Publish] start ${key}`)
    let result: PlatformResult
    try {
      result = await runner(key, signal)
    } catch (error) {
      const text = messageOf(error)
      console.error(`[Promotion][Publish] failed ${key}: ${text}`)
      result = { ok: false, platform: key, message: text, friendlyError: text || FRIENDLY_FAILURE }
    }
    if (!result.ok) throw new Error(result.friendlyError || result.message)
    return result
  }

  /** Ends the platform's step under way; a failing cancel is only logged. */
  async function cancelPlatformPublish(key: PlatformKey): Promise<void> {
    try {
      await publishSite(key).cancel()
    } catch (error) {
      console.warn('[Promotion][Publish] cancel failed', error)
    }
  }

  return { executePlatformPublish, cancelPlatformPublish }
}
