// WordPress publishing over the site's REST interface ("/wp-json/wp/v2"),
// every request through the core's HTTP proxy (NativeHttpClient and
// fetchCompatible); only the media-upload test tries the web view's fetch
// first (`pageFirst`). Pictures travel as Base64-tagged bodies of `http_request`, so the
// site stores their bytes exactly. A site over plain http is refused unless
// it is this machine (the application password would travel in clear).
// Titles are escaped like the body: WordPress stores and shows them as markup.
import { NativeHttpClient, fetchCompatible, pageFirst, type NativeHttpResponse } from '../../bridge/http'
import { DEFAULT_AI_CONTENT, DEFAULT_RESOURCE_CONTENT, WordPressForumContentBuilder, decodeHtmlEntities, escapeHtml } from './forumContent'
import { messageOf } from '../../bridge/errors'

export interface WordPressSettings {
  siteUrl: string
  username: string
  appPassword: string
}

export interface WordPressPublishData {
  title?: string
  content?: string
  aiContent?: string
  resourceContent?: string
  /** A PNG picture in Base64, uploaded as the featured image. */
  imageBase64?: string
  shareLink?: string
  publishType?: 'article' | 'forum'
  publishStatus?: string
  categoryId?: number
  forumPlateId?: number
  forumTagIds?: number[]
}

export interface WordPressTerm {
  id: number
  name: string
  slug: string
  count: number
}

export interface WordPressPlate {
  id: number
  name: string
  slug: string
  description: string
}

export type WordPressPublishResult =
  | { success: true; postId: number; url: string; message: string }
  | { success: false; message: string }

/** A stop before the post: nothing, or only the picture, reached the site. */
export const STOPPED_BEFORE_MEDIA = 'WordPress 未发布'
export const STOPPED_AFTER_MEDIA = '图片已上传到 WordPress，文章未发布'

export const INSECURE_SITE = 'WordPress 站点必须使用 https 地址（http 只允许本机地址）'
const USER_AGENT = 'Lumdra-WordPress-Publisher/1.0'
const UNKNOWN = '未知错误'
const MAX_TEST_FILE = 10 * 1024 * 1024
const TEST_TYPES = ['image/jpeg', 'image/jpg', 'image/png', 'image/gif', 'image/webp']

export const DEFAULT_FORUM_PLATES: readonly WordPressPlate[] = Object.freeze([
  { id: 1, name: '默认板块', slug: 'default', description: '默认论坛板块' },
  { id: 1639, name: '音乐板块', slug: 'music', description: '音乐资源分享板块' },
])

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]'])

/** The REST base of the site; refuses anything but https, or http on this machine. */
export function baseAddress(siteUrl: string): string {
  const site = siteUrl.endsWith('/') ? siteUrl.slice(0, -1) : siteUrl
  let url: URL
  try {
    url = new URL(site)
  } catch {
    throw new Error(`WordPress 站点地址无效: ${siteUrl}`)
  }
  const secure = url.protocol === 'https:' || (url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname))
  if (!secure) throw new Error(INSECURE_SITE)
  return `${site}/wp-json/wp/v2`
}

function authorization(settings: WordPressSettings): string {
  return `Basic ${btoa(`${settings.username}:${settings.appPassword}`)}`
}

function jsonHeaders(settings: WordPressSettings): Record<string, string> {
  return { Authorization: authorization(settings), 'Content-Type': 'application/json', 'User-Agent': USER_AGENT }
}

/** "HTTP {status}: {statusText}", or the JSON body's `message`. */
async function errorDetail(response: NativeHttpResponse, debugNote: string): Promise<string> {
  const text = await response.text()
  try {
    const body = JSON.parse(text) as { message?: unknown }
    if (body && typeof body.message === 'string' && body.message) return body.message
  } catch {
    console.debug(debugNote, text)
  }
  return `HTTP ${response.status}: ${response.statusText}`
}

async function get(settings: WordPressSettings, path: string): Promise<NativeHttpResponse> {
  return fetchCompatible(baseAddress(settings.siteUrl) + path, { method: 'GET', headers: jsonHeaders(settings) })
}

export async function testWordPressConnection(
  settings: WordPressSettings,
): Promise<{ success: boolean; message: string; userInfo?: unknown }> {
  try {
    console.log('测试WordPress连接...')
    const response = await get(settings, '/users/me?context=edit')
    if (response.ok) {
      const user = (await response.json()) as { name?: string; capabilities?: unknown }
      console.log('WordPress连接成功:', user.name)
      console.log('用户权限:', user.capabilities)
      return { success: true, message: `连接成功！用户: ${user.name}`, userInfo: user }
    }
    const fixed: Record<number, string> = {
      401: 'WordPress认证失败，请检查用户名和应用程序密码',
      403: 'WordPress权限不足，请确保用户有管理员权限',
      404: 'WordPress REST API不可用，请检查站点地址是否正确',
    }
    const message =
      fixed[response.status] ??
      `WordPress连接失败: ${await errorDetail(response, '[wordpressPublishService] connection error body not JSON:')}`
    return { success: false, message }
  } catch (error) {
    console.error('WordPress连接测试异常:', error)
    if (error instanceof Error) {
      const network = /fetch|network/.test(error.message)
      return { success: false, message: network ? '网络连接失败，请检查网络和防火墙设置' : error.message }
    }
    return { success: false, message: 'WordPress连接异常' }
  }
}

/** Base64 of a byte array, in pieces small enough for the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

// WordPress takes the file name of Content-Disposition as it stands (no
// percent-decoding, no filename*): the featured picture's name, letters,
// digits, CJK and "_" only, goes as its UTF-8 bytes; the media test keeps
// the URI-encoded form the web view's fetch can carry in a header.
function uploadHeaders(settings: WordPressSettings, type: string, dispositionName: string): Record<string, string> {
  return {
    Authorization: authorization(settings),
    'Content-Type': type,
    'Content-Disposition': `attachment; filename="${dispositionName}"`,
  }
}

async function uploadThroughCore(
  mediaUrl: string,
  headers: Record<string, string>,
  bytes: Uint8Array,
): Promise<{ success: boolean; message: string; mediaUrl?: string }> {
  const base64 = bytesToBase64(bytes)
  console.log('使用 Native HTTP 客户端上传，Base64 长度:', base64.length)
  try {
    const reply = await new NativeHttpClient().request<{ id?: number; source_url?: string }>('POST', mediaUrl, {
      headers,
      body: base64,
      bodyEncoding: 'base64',
      timeout: 60000,
    })
    if (reply && typeof reply === 'object' && reply.id !== undefined) {
      console.log('Native HTTP 客户端上传成功:', reply)
      return { success: true, message: `文件上传成功！媒体ID: ${reply.id}`, mediaUrl: reply.source_url }
    }
    return {
      success: false,
      message: 'WordPress服务器CORS配置不允许跨域上传，且Native HTTP客户端上传也失败。请联系网站管理员配置CORS。',
    }
  } catch (nativeError) {
    console.error('Native HTTP 客户端上传也失败:', nativeError)
    return {
      success: false,
      message:
        'CORS错误：WordPress服务器不允许跨域上传。请联系网站管理员在WordPress中安装并配置CORS插件（如' +
        'WP REST API CORS' +
        '"）。',
    }
  }
}

/**
 * The media-upload test. The web view's own request (`webFetch`, else the
 * window's fetch) is tried first; a site the page's content policy does not
 * let it reach goes to the core's request at once, as does one the page's
 * fetch fails to reach.
 */
export async function testWordPressMediaUploadWithFile(
  settings: WordPressSettings,
  file: File,
  webFetch?: typeof fetch,
): Promise<{ success: boolean; message: string; mediaUrl?: string }> {
  try {
    console.log('测试WordPress媒体上传权限（用户文件）...', file.name, file.size, file.type)
    const me = await get(settings, '/users/me?context=edit')
    if (!me.ok) return { success: false, message: '无法获取用户信息，请检查WordPress凭据' }
    const user = (await me.json()) as { capabilities?: Record<string, unknown> }
    console.log('用户信息:', user)
    console.log('用户权限:', user.capabilities)
    if (user.capabilities && !user.capabilities.upload_files) {
      return { success: false, message: '用户没有upload_files权限，无法上传媒体文件' }
    }
    if (file.size > MAX_TEST_FILE) {
      return { success: false, message: `文件过大（${(file.size / 1024 / 1024).toFixed(2)}MB），建议选择小于10MB的文件` }
    }
    if (!TEST_TYPES.includes(file.type)) {
      return { success: false, message: `不支持的文件类型（${file.type}），请选择图片文件（JPG、PNG、GIF、WebP）` }
    }
    const bytes = new Uint8Array(await file.arrayBuffer())
    console.log('准备上传文件:', file.name, '大小:', file.size, '类型:', file.type)
    const mediaUrl = `${baseAddress(settings.siteUrl)}/media`
    const headers = uploadHeaders(settings, file.type, encodeURIComponent(file.name))
    const sent = await pageFirst(mediaUrl, { method: 'POST', headers, body: bytes }, () => uploadThroughCore(mediaUrl, headers, bytes), webFetch)
    if (sent.via === 'core') return sent.answer
    const response = sent.response
    console.log('上传响应状态:', response.status, response.statusText)
    if (response.ok) {
      const media = (await response.json()) as { id: number; source_url: string }
      console.log('用户文件上传成功:', media.id, media.source_url)
      return { success: true, message: `文件上传成功！媒体ID: ${media.id}`, mediaUrl: media.source_url }
    }
    const fixed: Record<number, string> = {
      401: '认证失败，请检查WordPress凭据',
      403: '权限不足，用户可能没有upload_files权限',
      413: '文件过大，超过服务器限制',
      415: '不支持的文件类型',
    }
    let message = fixed[response.status] ?? `上传失败: HTTP ${response.status}`
    if (!fixed[response.status]) {
      const text = await response.text()
      try {
        const body = JSON.parse(text) as { message?: string }
        if (body.message) message = body.message
      } catch {
        message += `: ${text.slice(0, 100)}`
      }
    }
    return { success: false, message }
  } catch (error) {
    console.error('WordPress媒体上传测试异常:', error)
    return { success: false, message: `媒体上传测试异常: ${messageOf(error)}` }
  }
}

async function listFailure(response: NativeHttpResponse): Promise<Error> {
  const fixed: Record<number, string> = {
    401: 'WordPress认证失败，请检查用户名和应用程序密码',
    403: 'WordPress权限不足，请确保用户有管理员权限',
    404: 'WordPress REST API不可用，请检查站点地址',
  }
  return new Error(
    fixed[response.status] ??
      `WordPress请求失败: ${await errorDetail(response, '[wordpressPublishService] error body not JSON:')}`,
  )
}

// WordPress answers term names as stored markup ("&amp;" for "&"); the lists hold them as the user reads them.
function toTerm(item: { id: number; name: string; slug: string; count?: number }): WordPressTerm {
  return { id: item.id, name: decodeHtmlEntities(item.name), slug: item.slug, count: item.count ?? 0 }
}

export async function getWordPressCategories(settings: WordPressSettings): Promise<WordPressTerm[]> {
  try {
    console.log('开始获取WordPress分类列表...')
    const response = await get(settings, '/categories?per_page=100')
    if (!response.ok) throw await listFailure(response)
    const items = ((await response.json()) as Parameters<typeof toTerm>[0][]).map(toTerm)
    console.log('WordPress分类列表获取成功:', items.length, '个分类')
    return items
  } catch (error) {
    console.error('获取WordPress分类失败:', error)
    throw new Error(`获取分类失败: ${(error instanceof Error && error.message) || UNKNOWN}`)
  }
}

export async function getWordPressForumTags(settings: WordPressSettings): Promise<WordPressTerm[]> {
  try {
    console.log('开始获取WordPress论坛标签列表...')
    const response = await get(settings, '/forum_tag?per_page=100')
    if (!response.ok) throw new Error(`获取论坛标签失败: ${response.status} ${response.statusText}`)
    const items = ((await response.json()) as Parameters<typeof toTerm>[0][]).map(toTerm)
    console.log('论坛标签列表获取成功:', items.length, '个标签')
    return items
  } catch (error) {
    console.error('获取论坛标签失败:', error)
    throw new Error(`获取论坛标签失败: ${(error instanceof Error && error.message) || UNKNOWN}`)
  }
}

interface RawPlate {
  id: number
  slug: string
  name?: string
  description?: string
  title?: { rendered?: string }
  content?: { rendered?: string }
}

export async function getWordPressForumPlates(settings: WordPressSettings): Promise<WordPressPlate[]> {
  try {
    console.log('开始获取WordPress论坛板块列表...')
    const response = await get(settings, '/forum_plate?per_page=100')
    if (!response.ok) {
      console.warn('论坛板块端点不可用，使用默认板块')
      return DEFAULT_FORUM_PLATES.map((plate) => ({ ...plate }))
    }
    // A board's title is rendered markup ("&#038;", "&#8220;"), read as the term names are.
    const plates = ((await response.json()) as RawPlate[]).map((plate) => ({
      id: plate.id,
      name: decodeHtmlEntities(plate.title?.rendered || plate.name || ''),
      slug: plate.slug,
      description: plate.content?.rendered || plate.description || '',
    }))
    console.log('论坛板块列表获取成功:', plates.length, '个板块')
    return plates
  } catch (error) {
    console.error('获取论坛板块失败:', error)
    return DEFAULT_FORUM_PLATES.map((plate) => ({ ...plate }))
  }
}

/** The featured picture's file name: the title with every character but ASCII letters, digits and 一–龥 as "_". */
export function pictureFileName(title: string): string {
  return `${title.replace(/[^A-Za-z0-9\u4e00-\u9fa5]/g, '_')}.png`
}

async function uploadFeaturedPicture(
  settings: WordPressSettings,
  title: string,
  imageBase64: string,
): Promise<{ id: number; sourceUrl: string } | null> {
  try {
    console.log('开始上传图片到WordPress媒体库...')
    const fileName = pictureFileName(title)
    const size = Math.floor((imageBase64.length * 3) / 4) - (imageBase64.match(/=*$/)?.[0].length ?? 0)
    console.log('图片信息:', { size, type: 'image/png', fileName })
    const url = `${baseAddress(settings.siteUrl)}/media`
    console.log('发送图片上传请求到:', url)
    const response = await fetchCompatible(url, {
      method: 'POST',
      headers: { ...uploadHeaders(settings, 'image/png', fileName), 'User-Agent': USER_AGENT },
      body: imageBase64,
      bodyEncoding: 'base64',
    })
    if (response.ok) {
      const media = (await response.json()) as { id: number; source_url: string }
      console.log('图片上传成功:', media)
      return { id: media.id, sourceUrl: media.source_url }
    }
    console.error('图片上传失败:', response.status, response.statusText, await response.text(), url)
    const fixed: Record<number, string> = {
      401: '图片上传失败：认证失败，请检查WordPress凭据',
      403: '图片上传失败：权限不足，用户可能没有upload_files权限',
      413: '图片上传失败：文件过大，超过服务器限制',
      415: '图片上传失败：不支持的文件类型',
    }
    if (fixed[response.status]) console.error(fixed[response.status])
    console.warn('图片上传失败，继续发布文本内容')
  } catch (error) {
    console.warn('图片上传异常，继续发布文本内容:', error)
  }
  return null
}

/** The picture, then the post; once `signal` is aborted no further request is sent (one under way finishes). */
export async function publishToWordPress(
  settings: WordPressSettings,
  data: WordPressPublishData,
  signal?: AbortSignal,
): Promise<WordPressPublishResult> {
  try {
    console.log('开始WordPress发布流程...')
    if (!data.title) throw new Error('标题不能为空')
    if (!data.content && !data.aiContent && !data.resourceContent) throw new Error('内容不能为空')
    const headers = jsonHeaders(settings)
    const base = baseAddress(settings.siteUrl)

    if (signal?.aborted) return { success: false, message: STOPPED_BEFORE_MEDIA }
    const picture = data.imageBase64 ? await uploadFeaturedPicture(settings, data.title, data.imageBase64) : null
    if (signal?.aborted) {
      console.warn('[WordPress] stopped before the post', picture ? `(media ${picture.id} uploaded)` : '')
      return { success: false, message: picture ? STOPPED_AFTER_MEDIA : STOPPED_BEFORE_MEDIA }
    }

    let content: string
    if (data.aiContent || data.resourceContent) {
      content = WordPressForumContentBuilder.buildCompleteForumContent({
        title: data.title,
        aiContent: data.aiContent || DEFAULT_AI_CONTENT,
        imageUrl: picture?.sourceUrl ?? '',
        resourceContent: data.resourceContent || DEFAULT_RESOURCE_CONTENT,
        shareLink: data.shareLink ?? '',
      })
      console.log('使用四段式WordPress论坛内容结构')
    } else {
      content = data.content ?? ''
      console.log('使用传统单一内容结构')
    }

    const forum = data.publishType === 'forum'
    const status = data.publishStatus ?? 'publish'
    const featured = picture ? { featured_media: picture.id } : {}
    let body: Record<string, unknown>
    if (forum) {
      console.log('使用论坛发布模式')
      body = {
        title: escapeHtml(data.title),
        content,
        status,
        ...featured,
        meta: {
          plate_id: String(data.forumPlateId ?? 1),
          bbs_type: '',
          forum_post_type: 'true',
          post_type_flag: 'forum',
          forum_source: 'api',
          forum_auto_post: 'true',
          attachment_links: data.shareLink ?? '',
        },
        ...(data.forumTagIds && data.forumTagIds.length > 0 ? { forum_tag: data.forumTagIds } : {}),
      }
    } else {
      console.log('使用普通文章发布模式')
      body = { title: escapeHtml(data.title), content, status, categories: [data.categoryId ?? 1], ...featured }
    }
    console.log(`开始创建WordPress${forum ? '论坛帖子' : '文章'}...`)

    const response = await fetchCompatible(`${base}/posts`, { method: 'POST', headers, body: JSON.stringify(body) })
    if (!response.ok) {
      const fixed: Record<number, string> = {
        401: 'WordPress认证失败，请检查用户名和应用程序密码',
        403: 'WordPress权限不足，请确保用户有发布文章权限',
        404: 'WordPress REST API不可用，请检查站点地址',
      }
      throw new Error(
        fixed[response.status] ??
          `WordPress发布失败: ${await errorDetail(response, '[wordpressPublishService] post error body not JSON:')}`,
      )
    }
    const post = (await response.json()) as { id: number; link: string }
    console.log('WordPress发布成功:', post.link)
    return { success: true, postId: post.id, url: post.link, message: '文章发布成功！' }
  } catch (error) {
    console.error('WordPress发布失败:', error)
    return { success: false, message: `发布失败: ${(error instanceof Error && error.message) || UNKNOWN}` }
  }
}
