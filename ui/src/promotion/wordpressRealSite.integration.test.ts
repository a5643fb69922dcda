// @vitest-environment node
/// <reference types="node" />
// The promotion page's WordPress publishing against a REAL WordPress (the
// Debian package on a private MariaDB, served on loopback), every request
// through the real core (`lumdra-cmd --serve`). The dialog's lists and the
// platform publisher run as the page runs them; what the site stored is read
// back through its REST API and checked as a reader sees it.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { setIpcForTests } from '../bridge/ipc'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { decodeHtmlEntities } from '../publish/wordpress/forumContent'
import { realSiteMissing, startRealSite, type RealSite } from '../publish/wordpress/testing/realSite'
import { pictureFileName } from '../publish/wordpress/wordpressPublishService'
import { createPlatformPublisher } from './platformPublish'
import { workspaceState } from './testing/workspaceState'
import { createWordPressRuntime, type WordPressRuntimeState } from '../publish/wordpress/wordpressRuntime'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing`)

const TITLE = '中文标题 <b>合集</b> & 😀.mp4'
const CATEGORY = '推广 "资源" &'
const TAG = '精选 & 热门'
const AI_TEXT = '这次分享一个实用资源 ✨ <script>alert(1)</script>'
// A real PNG (WordPress checks what it is given): 1 × 1.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='

interface Rendered {
  raw?: string
  rendered: string
}
interface Post {
  id: number
  link: string
  status: string
  title: Rendered
  content: Rendered
  categories: number[]
  forum_tag?: number[]
  featured_media: number
}
interface Media {
  id: number
  title: Rendered
  source_url: string
  mime_type: string
}

describe.skipIf(!present)('WordPress publishing against a real site', { timeout: 60_000 }, () => {
  let core: ServeCore
  let site: RealSite

  beforeAll(async () => {
    // Installed by scripts/setup; a machine without them fails here rather than passing unseen.
    const missing = realSiteMissing()
    if (missing) throw new Error(`a real WordPress needs ${missing} (scripts/setup installs them)`)
    core = await startServeTransport(buildDir)
    setIpcForTests(core.transport)
    site = await startRealSite({ category: CATEGORY, tag: TAG })
  }, 240_000)

  afterAll(async () => {
    setIpcForTests(null)
    await site?.stop()
    await core?.stop()
  })

  const quiet = () => {
    for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  }

  function dialog() {
    const state: WordPressRuntimeState = {
      wordpressConfig: { siteUrl: site.address, username: site.username, appPassword: site.appPassword },
      availableCategories: [],
      isLoadingCategories: false,
      isLoadingForumTags: false,
      isLoadingForumPlates: false,
      isTestingConnection: false,
      isTestingMediaUpload: false,
      connectionTestResult: null,
    }
    const errors: string[] = []
    const runtime = createWordPressRuntime({
      state,
      notify: { success: () => {}, warning: (text) => errors.push(text), error: (text) => errors.push(text) },
      pickImage: async () => null,
    })
    return { state, errors, runtime }
  }

  async function publish(config: Record<string, unknown>, categoryId: string) {
    const state = workspaceState({
      shareLink: 'https://pan.quark.cn/s/abc123',
      generatedContent: AI_TEXT,
      generatedAiContent: AI_TEXT,
      imageBase64: PNG,
      generationResult: { success: true, message: 'ok', title: TITLE, files: [{ name: '第1集.mp4' }, { name: '<i>第2集</i>.mp4' }] },
    })
    const publisher = createPlatformPublisher({
      state,
      platformConfig: () => ({}),
      wordpressConfig: () => ({ siteUrl: site.address, username: site.username, appPassword: site.appPassword, ...config }),
      selectedCategoryId: () => categoryId,
      edgeConfig: () => ({}),
      watermarkText: () => '',
      notify: { success: () => {}, error: () => {} },
      wait: async () => {},
    })
    const result = await publisher.executePlatformPublish('wordpress')
    expect(result).toMatchObject({ ok: true, message: '发布成功' })
    // The page keeps the post's address; the site's list finds the post by it.
    const post = (await site.rest<Post[]>('/wp/v2/posts?context=edit&per_page=100')).find((entry) => entry.link === result.url)
    expect(post, result.url).toBeDefined()
    return post!
  }

  it('the category list shows the names as typed and the post goes out with its id, title, text and a readable picture name', async () => {
    quiet()
    const { state, errors, runtime } = dialog()
    await runtime.loadCategories()
    expect(errors).toEqual([])
    const category = state.availableCategories.find((entry) => entry.id === site.categoryId)
    expect(category?.name).toBe(CATEGORY)

    const post = await publish({ publishType: 'article' }, String(category!.id))
    expect(post.status).toBe('publish')
    expect(post.categories).toEqual([site.categoryId])
    // The title reads as typed: the markup is text, nothing escaped twice, the emoji whole.
    expect(decodeHtmlEntities(post.title.rendered)).toBe(TITLE)
    expect(post.title.rendered).not.toContain('<b>')
    expect(post.content.rendered).not.toContain('<script>')
    expect(decodeHtmlEntities(post.content.rendered.replace(/<[^>]*>/g, ''))).toContain('这次分享一个实用资源 ✨ <script>alert(1)</script>')

    const media = await site.rest<Media>(`/wp/v2/media/${post.featured_media}?context=edit`)
    const name = pictureFileName(TITLE).replace(/\.png$/, '')
    // The attachment is named after the title in the user's own script, not in hex.
    expect(media.title.raw).toBe(name)
    expect(name.startsWith('中文标题')).toBe(true)
    expect(decodeURIComponent(new URL(media.source_url).pathname).endsWith(`/${name}.png`)).toBe(true)
    expect(media.mime_type).toBe('image/png')
    const bytes = Buffer.from(await (await fetch(new URL(media.source_url).href)).arrayBuffer())
    expect(bytes.equals(Buffer.from(PNG, 'base64'))).toBe(true)
    expect(post.content.rendered).toContain(`src="${media.source_url}"`)

    const stored = await site.rest<{ name: string }>(`/wp/v2/categories/${site.categoryId}`)
    expect(decodeHtmlEntities(stored.name)).toBe(CATEGORY)
  })

  it('a forum post carries its forum tags, listed by their names as typed', async () => {
    quiet()
    const { state, errors, runtime } = dialog()
    await runtime.loadForumTags()
    expect(errors).toEqual([])
    const tags = state.wordpressConfig.forumTags as { id: number; name: string }[]
    expect(tags.find((tag) => tag.id === site.tagId)?.name).toBe(TAG)

    const post = await publish({ publishType: 'forum', selectedForumTagIds: [site.tagId] }, '')
    expect(post.forum_tag).toEqual([site.tagId])
    expect(decodeHtmlEntities(post.title.rendered)).toBe(TITLE)
    expect(post.featured_media).toBeGreaterThan(0)
  })
})
