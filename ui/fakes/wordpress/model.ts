/// <reference types="node" />
// A stateful WordPress site behind its REST interface ("/wp-json/wp/v2"):
// one user with an application password, categories, forum tags and boards,
// posts and media (bytes as received). Basic authentication on every route;
// `failNext` scripts the next answer of a route, for the status tables.

export interface WordPressRequest {
  method: string
  /** Path and query. */
  url: string
  headers: Record<string, string>
  body: Buffer
}

export interface WordPressReply {
  status: number
  headers: Record<string, string>
  body: string
}

export interface StoredMedia {
  id: number
  fileName: string
  type: string
  bytes: Buffer
  source_url: string
}

export interface StoredPost {
  id: number
  body: Record<string, unknown>
  link: string
}

const PREFIX = '/wp-json/wp/v2'

export class FakeWordPress {
  username = 'editor'
  appPassword = 'abcd efgh ijkl'
  capabilities: Record<string, boolean> = { upload_files: true, publish_posts: true }
  categories = [
    { id: 1, name: '未分类', slug: 'uncategorized', count: 3 },
    { id: 7, name: '资源', slug: 'res' },
    // Names come back as WordPress stores them: markup, "&" as "&amp;".
    { id: 8, name: '推广 "资源" &amp;', slug: 'promo', count: 1 },
  ]
  forumTags = [{ id: 11, name: '电影', slug: 'movie', count: 2 }]
  forumPlates: unknown[] | null = [
    { id: 5, slug: 'soft', title: { rendered: '软件' }, content: { rendered: '软件板块' } },
    { id: 6, slug: 'raw', name: '原始', description: '无 rendered' },
    // A title as WordPress renders it: "&" and curly quotes as entities.
    { id: 9, slug: 'music', title: { rendered: '板块 &#038; &#8220;音乐&#8221; <b>' }, content: { rendered: '' } },
  ]
  readonly media: StoredMedia[] = []
  readonly posts: StoredPost[] = []
  readonly requests: WordPressRequest[] = []
  origin = 'http://127.0.0.1'
  private scripted = new Map<string, { status: number; body: string }>()
  private nextId = 100

  /** The next request to `route` ("POST /posts", "GET /categories") gets this answer. */
  failNext(route: string, status: number, body: unknown = { code: 'x', message: `scripted ${status}` }): void {
    this.scripted.set(route, { status, body: typeof body === 'string' ? body : JSON.stringify(body) })
  }

  handle(request: WordPressRequest): WordPressReply {
    this.requests.push(request)
    const [path] = request.url.split('?')
    if (!path.startsWith(PREFIX)) return json(404, { code: 'rest_no_route', message: 'No route' })
    const route = `${request.method} ${path.slice(PREFIX.length)}`
    const scripted = this.scripted.get(route)
    if (scripted) {
      this.scripted.delete(route)
      return { status: scripted.status, headers: { 'content-type': 'application/json; charset=UTF-8' }, body: scripted.body }
    }
    if (request.headers.authorization !== `Basic ${Buffer.from(`${this.username}:${this.appPassword}`).toString('base64')}`) {
      return json(401, { code: 'rest_not_logged_in', message: '您尚未登录。' })
    }
    switch (route) {
      case 'GET /users/me':
        return json(200, { id: 1, name: '编辑', capabilities: this.capabilities })
      case 'GET /categories':
        return json(200, this.categories)
      case 'GET /forum_tag':
        return json(200, this.forumTags)
      case 'GET /forum_plate':
        return this.forumPlates ? json(200, this.forumPlates) : json(404, { code: 'rest_no_route', message: 'No route' })
      case 'POST /media':
        return this.storeMedia(request)
      case 'POST /posts':
        return this.storePost(request)
      default:
        return json(404, { code: 'rest_no_route', message: 'No route' })
    }
  }

  private storeMedia(request: WordPressRequest): WordPressReply {
    if (!this.capabilities.upload_files) return json(403, { code: 'rest_cannot_create', message: '不允许上传' })
    const disposition = request.headers['content-disposition'] ?? ''
    const match = /filename="([^"]*)"/.exec(disposition)
    if (!match) return json(400, { code: 'rest_upload_no_content_disposition', message: '没有提供 Content-Disposition' })
    // Taken as it stands, as WordPress does: no percent-decoding.
    const fileName = match[1]
    const id = this.nextId++
    const source_url = `${this.origin}/wp-content/uploads/${encodeURIComponent(fileName)}`
    this.media.push({ id, fileName, type: request.headers['content-type'] ?? '', bytes: request.body, source_url })
    return json(201, { id, source_url, media_type: 'image' })
  }

  private storePost(request: WordPressRequest): WordPressReply {
    let body: Record<string, unknown>
    try {
      body = JSON.parse(request.body.toString('utf8')) as Record<string, unknown>
    } catch {
      return json(400, { code: 'rest_invalid_json', message: '无效的 JSON' })
    }
    const id = this.nextId++
    const link = `${this.origin}/?p=${id}`
    this.posts.push({ id, body, link })
    return json(201, { id, link, status: body.status })
  }
}

function json(status: number, value: unknown): WordPressReply {
  return { status, headers: { 'content-type': 'application/json; charset=UTF-8' }, body: JSON.stringify(value) }
}
