// @vitest-environment node
/// <reference types="node" />
// WordPress publishing against the fake REST site, every request through the
// real core (`lumdra-cmd --serve`) and NativeHttpClient.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { FakeWordPress } from '../../../fakes/wordpress/model'
import { serveFakeWordPress, type ServedWordPress } from '../../../fakes/wordpress/serve'
import { setIpcForTests } from '../../bridge/ipc'
import {
  buildDirFromEnv,
  commandHostPath,
  hasCommandHost,
  startServeTransport,
  type ServeCore,
} from '../../bridge/http/testing/serveTransport'
import { WordPressForumContentBuilder } from './forumContent'
import {
  DEFAULT_FORUM_PLATES,
  INSECURE_SITE,
  getWordPressCategories,
  getWordPressForumPlates,
  getWordPressForumTags,
  publishToWordPress,
  STOPPED_AFTER_MEDIA,
  STOPPED_BEFORE_MEDIA,
  testWordPressConnection,
  testWordPressMediaUploadWithFile,
  type WordPressSettings,
} from './wordpressPublishService'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing`)

// Every byte value, so nothing text-shaped survives by luck.
const PICTURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...Array.from({ length: 256 }, (_, i) => i)])

describe.skipIf(!present)('WordPress publishing through lumdra-cmd --serve', { timeout: 20_000 }, () => {
  let core: ServeCore
  let served: ServedWordPress
  let fake: FakeWordPress
  let settings: WordPressSettings

  beforeAll(async () => {
    core = await startServeTransport(buildDir)
    setIpcForTests(core.transport)
    served = await serveFakeWordPress()
    fake = served.fake
    settings = { siteUrl: `${served.address}/`, username: fake.username, appPassword: fake.appPassword }
  })

  afterEach(() => {
    fake.requests.length = 0
    fake.posts.length = 0
    fake.media.length = 0
    vi.restoreAllMocks()
  })

  afterAll(async () => {
    setIpcForTests(null)
    await served.stop()
    await core.stop()
  })

  const quiet = () => {
    for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  }

  it('tests the connection at the users address with Basic authentication', async () => {
    quiet()
    expect(await testWordPressConnection(settings)).toMatchObject({ success: true, message: '连接成功！用户: 编辑' })
    const [request] = fake.requests
    expect(request.url).toBe('/wp-json/wp/v2/users/me?context=edit')
    expect(request.headers.authorization).toBe(`Basic ${Buffer.from('editor:abcd efgh ijkl').toString('base64')}`)
    expect(request.headers['user-agent']).toBe('Lumdra-WordPress-Publisher/1.0')

    // Two trailing slashes keep one.
    await testWordPressConnection({ ...settings, siteUrl: `${served.address}//` })
    expect(fake.requests[1].url).toBe('//wp-json/wp/v2/users/me?context=edit')
  })

  it.each([
    [401, { message: 'x' }, 'WordPress认证失败，请检查用户名和应用程序密码'],
    [403, {}, 'WordPress权限不足，请确保用户有管理员权限'],
    [404, {}, 'WordPress REST API不可用，请检查站点地址是否正确'],
    [500, { message: '数据库错误' }, 'WordPress连接失败: 数据库错误'],
    [502, 'gateway', 'WordPress连接失败: HTTP 502: Bad Gateway'],
  ])('connection status %i gives its message', async (status, body, message) => {
    quiet()
    fake.failNext('GET /users/me', status, body)
    expect(await testWordPressConnection(settings)).toEqual({ success: false, message })
  })

  it('refuses plain http except on this machine, and a password outside Latin-1, before any request', async () => {
    quiet()
    expect(await testWordPressConnection({ ...settings, siteUrl: 'http://blog.example.com' })).toEqual({
      success: false,
      message: INSECURE_SITE,
    })
    const publish = await publishToWordPress({ ...settings, siteUrl: 'http://10.0.0.2/' }, { title: 't', content: 'c' })
    expect(publish).toEqual({ success: false, message: `发布失败: ${INSECURE_SITE}` })
    const latin = await publishToWordPress({ ...settings, appPassword: '密码' }, { title: 't', content: 'c' })
    expect(latin.success).toBe(false)
    expect(latin.message.startsWith('发布失败: ')).toBe(true)
    expect(fake.requests).toEqual([])
  })

  it('publishes an article with the featured picture stored byte for byte', async () => {
    quiet()
    const result = await publishToWordPress(settings, {
      title: '电影 合集!',
      content: '<p>正文</p>',
      imageBase64: PICTURE.toString('base64'),
      categoryId: 7,
    })
    expect(result).toMatchObject({ success: true, message: '文章发布成功！' })
    const [media] = fake.media
    expect(media.fileName).toBe('电影_合集_.png')
    expect(media.type).toBe('image/png')
    expect(Buffer.compare(media.bytes, PICTURE)).toBe(0)
    const [post] = fake.posts
    expect(result).toEqual({ success: true, postId: post.id, url: post.link, message: '文章发布成功！' })
    expect(post.body).toEqual({
      title: '电影 合集!',
      content: '<p>正文</p>',
      status: 'publish',
      categories: [7],
      featured_media: media.id,
    })
    expect(fake.requests.map((r) => `${r.method} ${r.url}`)).toEqual(['POST /wp-json/wp/v2/media', 'POST /wp-json/wp/v2/posts'])
  })

  it('publishes a forum post with the escaped four-part body and goes on when the picture fails', async () => {
    quiet()
    fake.failNext('POST /media', 413, { message: 'too big' })
    const title = '<b>超长的标题超长的标题超长的标题超长的标题超长</b>'
    const result = await publishToWordPress(settings, {
      title,
      aiContent: 'AI & "文案"',
      resourceContent: WordPressForumContentBuilder.buildResourceContent(['a<1>.mkv', 'b.srt']),
      imageBase64: PICTURE.toString('base64'),
      shareLink: 'javascript:alert(1)',
      publishType: 'forum',
      publishStatus: 'draft',
      forumTagIds: [],
    })
    expect(result.success).toBe(true)
    expect(fake.media).toEqual([])
    const [post] = fake.posts
    expect(post.body).toEqual({
      title: '&lt;b&gt;超长的标题超长的标题超长的标题超长的标题超长&lt;/b&gt;',
      content:
        '<p>AI &amp; &quot;文案&quot;</p>\n\n' +
        '<p><strong>资源内容包含：</strong><br/><ul style="margin: 10px 0; padding-left: 20px;">' +
        '<li style="margin: 3px 0;">a&lt;1&gt;.mkv</li><li style="margin: 3px 0;">b.srt</li></ul>' +
        '<p style="color: #666; font-size: 0.9em;">共包含 2 个文件</p></p>\n\n' +
        '<div class="mb20 muted-box file-download-box" contenteditable="false"><div class="flex ac jsb"><div class="flex ac">' +
        '<div class="mr10"><div class="file-download-icon"></div></div>' +
        '<div class="text-ellipsis-2 file-download-name" contenteditable="true">&lt;b&gt;超长的标题超长的标题超长的标题超长...</div></div>' +
        '<div class="flex0 ml20"><a href="" data-mce-href="" class="but c-blue file-download-btn"><i class="fa fa-download"></i>下载</a></div></div></div>',
      status: 'draft',
      meta: {
        plate_id: '1',
        bbs_type: '',
        forum_post_type: 'true',
        post_type_flag: 'forum',
        forum_source: 'api',
        forum_auto_post: 'true',
        attachment_links: 'javascript:alert(1)',
      },
    })
  })

  it('escapes a title of markup as the body is', async () => {
    quiet()
    const result = await publishToWordPress(settings, { title: `<img src=x onerror=alert(1)>.mp4 & "'`, content: 'c' })
    expect(result.success).toBe(true)
    expect(fake.posts[0].body.title).toBe('&lt;img src=x onerror=alert(1)&gt;.mp4 &amp; &quot;&#39;')
  })

  it('puts the uploaded picture and an https link into the forum body', async () => {
    quiet()
    await publishToWordPress(settings, {
      title: '片名',
      aiContent: '文案',
      imageBase64: PICTURE.toString('base64'),
      shareLink: 'https://pan.example/s/1?a=1&b=2',
      publishType: 'forum',
      forumPlateId: 1639,
      forumTagIds: [11],
    })
    const [post] = fake.posts
    const content = String(post.body.content)
    expect(content).toContain(`<p><img src="${fake.media[0].source_url}" alt="片名" style="max-width: 100%; height: auto;"></p>\n\n`)
    expect(content).toContain('<p>本次分享包含精选资源内容。</p>')
    expect(content).toContain('href="https://pan.example/s/1?a=1&amp;b=2"')
    expect(post.body.forum_tag).toEqual([11])
    expect((post.body.meta as Record<string, string>).plate_id).toBe('1639')
  })

  it.each([
    [401, 'WordPress认证失败，请检查用户名和应用程序密码'],
    [403, 'WordPress权限不足，请确保用户有发布文章权限'],
    [404, 'WordPress REST API不可用，请检查站点地址'],
    [500, 'WordPress发布失败: scripted 500'],
  ])('a post answered %i fails with its message', async (status, message) => {
    quiet()
    fake.failNext('POST /posts', status)
    expect(await publishToWordPress(settings, { title: 't', content: 'c' })).toEqual({ success: false, message: `发布失败: ${message}` })
  })

  it('a stop sends no further request: none before the picture, no post after it', async () => {
    quiet()
    const post = { title: 't', aiContent: 'a', imageBase64: PICTURE.toString('base64') }
    const before = new AbortController()
    before.abort()
    expect(await publishToWordPress(settings, post, before.signal)).toEqual({ success: false, message: STOPPED_BEFORE_MEDIA })
    expect(fake.requests).toEqual([])

    // Stopped while the site takes the picture: that request finishes, the post is never sent.
    const during = new AbortController()
    const handle = fake.handle.bind(fake)
    vi.spyOn(fake, 'handle').mockImplementation((request) => {
      if (request.url.endsWith('/media')) during.abort()
      return handle(request)
    })
    expect(await publishToWordPress(settings, post, during.signal)).toEqual({ success: false, message: STOPPED_AFTER_MEDIA })
    expect(fake.media).toHaveLength(1)
    expect(fake.posts).toEqual([])
    expect(fake.requests.map((request) => `${request.method} ${request.url}`)).toEqual(['POST /wp-json/wp/v2/media'])
  })

  it('checks title and content first', async () => {
    quiet()
    expect(await publishToWordPress(settings, { content: 'c' })).toEqual({ success: false, message: '发布失败: 标题不能为空' })
    expect(await publishToWordPress(settings, { title: 't' })).toEqual({ success: false, message: '发布失败: 内容不能为空' })
  })

  it('reads categories, tags and boards, with the default boards when the list is missing', async () => {
    quiet()
    expect(await getWordPressCategories(settings)).toEqual([
      { id: 1, name: '未分类', slug: 'uncategorized', count: 3 },
      { id: 7, name: '资源', slug: 'res', count: 0 },
      { id: 8, name: '推广 "资源" &', slug: 'promo', count: 1 },
    ])
    expect(fake.requests[0].url).toBe('/wp-json/wp/v2/categories?per_page=100')
    expect(await getWordPressForumTags(settings)).toEqual([{ id: 11, name: '电影', slug: 'movie', count: 2 }])
    expect(await getWordPressForumPlates(settings)).toEqual([
      { id: 5, name: '软件', slug: 'soft', description: '软件板块' },
      { id: 6, name: '原始', slug: 'raw', description: '无 rendered' },
      // Rendered titles come as markup, decoded as the category and tag names are.
      { id: 9, name: '板块 & “音乐” <b>', slug: 'music', description: '' },
    ])
    fake.failNext('GET /forum_plate', 404)
    expect(await getWordPressForumPlates(settings)).toEqual(DEFAULT_FORUM_PLATES)
    fake.failNext('GET /categories', 403)
    await expect(getWordPressCategories(settings)).rejects.toThrow('获取分类失败: WordPress权限不足，请确保用户有管理员权限')
    fake.failNext('GET /forum_tag', 500)
    await expect(getWordPressForumTags(settings)).rejects.toThrow('获取论坛标签失败: 获取论坛标签失败: 500 Internal Server Error')
  })

  it('uploads a test file with the web view fetch when it reaches the site', async () => {
    quiet()
    const file = new File([PICTURE], 'a.webp', { type: 'image/webp' })
    const result = await testWordPressMediaUploadWithFile(settings, file, (...args) => fetch(...args))
    expect(result).toEqual({ success: true, message: `文件上传成功！媒体ID: ${fake.media[0].id}`, mediaUrl: fake.media[0].source_url })
    expect(Buffer.compare(fake.media[0].bytes, PICTURE)).toBe(0)
    for (const [status, message] of [
      [401, '认证失败，请检查WordPress凭据'],
      [415, '不支持的文件类型'],
      [500, 'scripted 500'],
    ] as const) {
      fake.failNext('POST /media', status)
      expect(await testWordPressMediaUploadWithFile(settings, file, (...args) => fetch(...args))).toEqual({ success: false, message })
    }
    fake.failNext('POST /media', 502, 'x'.repeat(150))
    expect((await testWordPressMediaUploadWithFile(settings, file, (...args) => fetch(...args))).message).toBe(
      `上传失败: HTTP 502: ${'x'.repeat(100)}`,
    )
  })

  it("uploads a test file through the core at once when the page's policy does not let the web view reach the site", async () => {
    quiet()
    const windowFetch = vi.spyOn(globalThis, 'fetch')
    const file = new File([PICTURE], 'cover.png', { type: 'image/png' })
    const result = await testWordPressMediaUploadWithFile(settings, file)
    expect(result).toEqual({ success: true, message: `文件上传成功！媒体ID: ${fake.media[0].id}`, mediaUrl: fake.media[0].source_url })
    expect(Buffer.compare(fake.media[0].bytes, PICTURE)).toBe(0)
    expect(windowFetch).not.toHaveBeenCalled()
    expect(console.warn).not.toHaveBeenCalled()
  })

  it('uploads a test file through the core when the web view fetch fails', async () => {
    quiet()
    const file = new File([PICTURE], '封面 1.png', { type: 'image/png' })
    const refused = () => Promise.reject(new TypeError('Failed to fetch'))
    const result = await testWordPressMediaUploadWithFile(settings, file, refused)
    expect(result).toEqual({ success: true, message: `文件上传成功！媒体ID: ${fake.media[0].id}`, mediaUrl: fake.media[0].source_url })
    // The media test names the file URI-encoded, the form the web view's fetch can send.
    expect(fake.media[0].fileName).toBe('%E5%B0%81%E9%9D%A2%201.png')
    expect(Buffer.compare(fake.media[0].bytes, PICTURE)).toBe(0)

    fake.failNext('POST /media', 403)
    expect((await testWordPressMediaUploadWithFile(settings, file, refused)).message).toMatch(/^CORS错误：/)

    const tooBig = new File([new Uint8Array(10 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' })
    expect((await testWordPressMediaUploadWithFile(settings, tooBig, refused)).message).toBe('文件过大（10.00MB），建议选择小于10MB的文件')
    const text = new File(['x'], 'a.txt', { type: 'text/plain' })
    expect((await testWordPressMediaUploadWithFile(settings, text, refused)).message).toBe(
      '不支持的文件类型（text/plain），请选择图片文件（JPG、PNG、GIF、WebP）',
    )
  })
})
