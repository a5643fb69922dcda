// The users' trees of the fake Baidu drive: nodes by full path with numeric
// fs_ids, the listings, folder creation, the file manager (with its busy
// errno 111), the open platform's file calls and the files' contents.
import { fakeFileBytes, serveBytes, type ByteReply } from '../common/fileBytes'
import { recordRequest } from '../common/wire'
import { header, json, type FakeReply, type FakeRequest } from './wire'
import { joinPath, normalise, parentOf, safeDecode, type BaiduNode, type FakeUser, type NodeSeed } from './records'
import { FakeBaiduSignIn } from './signin'

export class FakeBaiduTree extends FakeBaiduSignIn {
  readonly nodes = new Map<number, BaiduNode>()
  /** File-manager replies that answer errno 111 before the drive takes the call. */
  busyReplies = 0
  /** Whether the call refused with 111 was done all the same. */
  busyDoesWork = false
  /** Most entries one `listall` page answers (the platform's own limit is the request's). */
  listallPageSize = 1000
  /** True: a folder listing answers its first page whatever page is asked for. */
  repeatPages = false
  /**
   * A folder listing's later pages (`/api/list` page 2 on, the open platform's
   * `list` and `listall` past the start): "empty" answers no entries (`listall`
   * with has_more 1), "fail" errno 31034; "" answers them as they are.
   */
  laterPages: '' | 'empty' | 'fail' = ''
  /** Listings `/api/list` answers as given, by "<uk>:<folder>", instead of the tree's children. */
  readonly listings = new Map<string, unknown[]>()

  /** Adds `seeds` under the folder `parent` of `owner` (created when missing); answers the new top nodes. */
  addNodes(owner: number, parent: string, seeds: NodeSeed[]): BaiduNode[] {
    const dir = this.ensureFolder(owner, normalise(parent))
    return seeds.map((seed) => {
      const node = this.place(owner, dir, seed.name, seed.children !== undefined, seed.size ?? 0)
      if (seed.children) this.addNodes(owner, node.path, seed.children)
      return node
    })
  }

  protected place(owner: number, dir: string, name: string, isdir: boolean, size: number): BaiduNode {
    const at = this.clock++
    const node: BaiduNode = {
      fs_id: this.id(),
      path: joinPath(dir, name),
      server_filename: name,
      isdir: isdir ? 1 : 0,
      size,
      server_mtime: at,
      server_ctime: at,
      owner,
    }
    this.nodes.set(node.fs_id, node)
    return node
  }

  /** The folder at `path` of `owner`, created with its parents when missing. */
  ensureFolder(owner: number, path: string): string {
    if (path === '/') return '/'
    const existing = this.find(owner, path)
    if (existing) return existing.path
    this.ensureFolder(owner, parentOf(path))
    return this.place(owner, parentOf(path), path.slice(path.lastIndexOf('/') + 1), true, 0).path
  }

  children(owner: number, dir: string): BaiduNode[] {
    const parent = normalise(dir)
    return [...this.nodes.values()]
      .filter((node) => node.owner === owner && parentOf(node.path) === parent && node.path !== '/')
      .sort((a, b) => b.isdir - a.isdir || a.server_filename.localeCompare(b.server_filename) || a.fs_id - b.fs_id)
  }

  find(owner: number, path: string): BaiduNode | undefined {
    const target = normalise(path)
    return [...this.nodes.values()].find((node) => node.owner === owner && node.path === target)
  }

  names(owner: number, dir: string): string[] {
    return this.children(owner, dir).map((node) => node.server_filename)
  }

  protected descendants(node: BaiduNode): BaiduNode[] {
    return [...this.nodes.values()].filter((other) => other.owner === node.owner && other.path.startsWith(`${node.path}/`))
  }

  protected fileCount(nodes: BaiduNode[]): number {
    return nodes.reduce((sum, node) => sum + (node.isdir ? this.descendants(node).filter((n) => !n.isdir).length : 1), 0)
  }

  protected freeName(owner: number, dir: string, name: string): string {
    if (!this.find(owner, joinPath(dir, name))) return name
    const dot = name.lastIndexOf('.')
    const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
    for (let n = 1; ; n++) if (!this.find(owner, joinPath(dir, `${base}(${n})${ext}`))) return `${base}(${n})${ext}`
  }

  protected copyInto(owner: number, source: BaiduNode, dir: string, name = source.server_filename): BaiduNode {
    const copy = this.place(owner, dir, name, source.isdir === 1, source.size)
    if (source.isdir) for (const child of this.children(source.owner, source.path)) this.copyInto(owner, child, copy.path)
    return copy
  }

  protected record(node: BaiduNode): Record<string, unknown> {
    const { owner: _owner, ...rest } = node
    return { ...rest, category: node.isdir ? 6 : 4 }
  }

  protected page<T>(list: T[], page: number, num: number): T[] {
    const from = this.repeatPages ? 0 : (page - 1) * num
    return list.slice(from, from + num)
  }

  fileBytes(fsId: number): Uint8Array {
    const node = this.nodes.get(fsId)
    if (!node || node.isdir) throw new Error(`no file ${fsId}`)
    return fakeFileBytes(String(fsId), node.size)
  }

  /** A request to a `dlink`: the owner's valid access token and the web host's name as User-Agent are needed. */
  serveDownload(method: string, url: string, headers: Record<string, string>): ByteReply {
    const parsed = new URL(url)
    const node = this.nodes.get(Number(/\/__fake\/dl\/(\d+)/.exec(parsed.pathname)?.[1]))
    this.requests.push(recordRequest({ method, url, headers }))
    const user = this.tokenUser(parsed.searchParams.get('access_token') ?? undefined)
    const agentOk = header(headers, 'User-Agent') === new URL(this.config.web).hostname
    if (!node || node.isdir || user === 'expired' || user?.uk !== node.owner || !agentOk) return { status: 403, headers: {}, body: new Uint8Array() }
    return serveBytes(method, header(headers, 'Range'), this.fileBytes(node.fs_id))
  }

  protected multimedia(query: Record<string, string>): FakeReply {
    const user = this.tokenUser(query.access_token)
    if (!user || user === 'expired') return json(200, { errno: -6, errmsg: 'access token invalid or no longer valid' })
    const meta = (node: BaiduNode, dlink: boolean) => ({
      ...this.record(node),
      filename: node.server_filename,
      md5: node.isdir ? undefined : `md5-${node.fs_id}`,
      ...(dlink && !node.isdir ? { dlink: `${this.config.web}/__fake/dl/${node.fs_id}?sign=fake` } : {}),
    })
    switch (query.method) {
      case 'filemetas': {
        const ids = JSON.parse(query.fsids ?? '[]') as unknown[]
        const list = ids.map((id) => this.nodes.get(Number(id))).filter((node): node is BaiduNode => node?.owner === user.uk)
        return json(200, { errno: 0, list: list.map((node) => meta(node, query.dlink === '1')) })
      }
      case 'listall': {
        const folder = this.find(user.uk, query.path ?? '')
        if (!folder?.isdir) return json(200, { errno: -9 })
        const all = (query.recursion === '1' ? this.descendants(folder) : this.children(user.uk, folder.path)).sort((a, b) =>
          a.path.localeCompare(b.path),
        )
        const later = this.laterPage(Number(query.start ?? 0) > 0, true)
        if (later) return later
        const start = this.repeatPages ? 0 : Number(query.start ?? 0)
        const list = all.slice(start, start + Math.min(Number(query.limit ?? 1000), this.listallPageSize))
        const cursor = start + list.length
        return json(200, { errno: 0, list: list.map((node) => meta(node, false)), has_more: cursor < all.length ? 1 : 0, cursor })
      }
      default:
        return json(200, { errno: 2 })
    }
  }

  protected createFolder(user: FakeUser, raw: string): FakeReply {
    const path = normalise(safeDecode(raw))
    const existing = this.find(user.uk, path)
    if (existing) return json(200, { errno: -8, path })
    const made = this.ensureFolder(user.uk, path)
    const node = this.find(user.uk, made)!
    return json(200, { errno: 0, fs_id: node.fs_id, path: node.path, isdir: 1 })
  }

  protected xpanFile(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    let user: FakeUser | undefined
    if (query.access_token !== undefined) {
      const found = this.tokenUser(query.access_token)
      if (found === 'expired') return json(200, { errno: -6, errmsg: 'access token invalid or no longer valid' })
      user = found
    } else {
      user = this.webUser(request, query)
    }
    if (!user) return json(200, { errno: -6 })
    switch (query.method) {
      case 'list': {
        const dir = normalise(query.dir ?? '/')
        if (dir !== '/' && !this.find(user.uk, dir)?.isdir) return json(200, { errno: -9 })
        let list = this.children(user.uk, dir)
        if (query.order === 'time') list = [...list].sort((a, b) => a.server_mtime - b.server_mtime)
        if (query.order === 'size') list = [...list].sort((a, b) => a.size - b.size)
        if (query.desc === '1') list = [...list].reverse()
        const later = this.laterPage(Number(query.start ?? 0) > 0, false)
        if (later) return later
        const start = this.repeatPages ? 0 : Number(query.start ?? 0)
        return json(200, { errno: 0, list: list.slice(start, start + Number(query.limit ?? 1000)).map((node) => this.record(node)) })
      }
      case 'search': {
        const dir = normalise(query.dir ?? '/')
        const list = [...this.nodes.values()].filter(
          (node) => node.owner === user!.uk && (dir === '/' || node.path.startsWith(`${dir}/`)) && node.server_filename.includes(query.key ?? ''),
        )
        return json(200, { errno: 0, list: list.map((node) => this.record(node)), has_more: 0 })
      }
      case 'create':
        return this.createFolder(user, form.path ?? '')
      case 'filemanager':
        return this.fileManager(user, query.opera ?? '', JSON.parse(form.filelist ?? '[]') as unknown[])
      default:
        return json(200, { errno: 2 })
    }
  }

  protected fileManager(user: FakeUser, opera: string, list: unknown[]): FakeReply {
    const perform = (): FakeReply => {
      const info = list.map((entry) => {
        const item = (typeof entry === 'string' ? { path: entry } : entry) as Record<string, string>
        const node = this.find(user.uk, item.path ?? '')
        if (!node) return { errno: -9, path: item.path }
        if (opera === 'delete') {
          for (const child of this.descendants(node)) this.nodes.delete(child.fs_id)
          this.nodes.delete(node.fs_id)
        } else if (opera === 'rename') {
          const renamed = joinPath(parentOf(node.path), item.newname)
          for (const child of this.descendants(node)) child.path = renamed + child.path.slice(node.path.length)
          node.path = renamed
          node.server_filename = item.newname
        } else if (opera === 'copy' || opera === 'move') {
          const dest = this.ensureFolder(user.uk, normalise(item.dest ?? '/'))
          const copy = this.copyInto(user.uk, node, dest, this.freeName(user.uk, dest, item.newname || node.server_filename))
          if (opera === 'move') {
            for (const child of this.descendants(node)) this.nodes.delete(child.fs_id)
            this.nodes.delete(node.fs_id)
          }
          return { errno: 0, path: item.path, to: copy.path }
        }
        return { errno: 0, path: item.path }
      })
      const failed = info.some((entry) => entry.errno !== 0)
      return json(200, { errno: failed ? (info.length === 1 ? -9 : 12) : 0, info, request_id: this.id() })
    }
    if (this.busyReplies > 0) {
      this.busyReplies--
      if (this.busyDoesWork) perform()
      return json(200, { errno: 111, info: [] })
    }
    return perform()
  }

  /** The answer `laterPages` gives a later page of a listing, or null to answer it as it is. */
  protected laterPage(later: boolean, cursor: boolean): FakeReply | null {
    if (!later || this.laterPages === '') return null
    if (this.laterPages === 'fail') return json(200, { errno: 31034, errmsg: 'hit frequency limit' })
    return json(200, { errno: 0, list: [], ...(cursor ? { has_more: 1 } : {}) })
  }

  /** The calls this part answers; null for any other. */
  protected treeRoute(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>): FakeReply | null {
    switch (`${request.method} ${path}`) {
      case 'GET /api/list': {
        const user = this.webUser(request, query)
        if (!user) return json(200, { errno: -6 })
        const dir = normalise(query.dir ?? '/')
        const later = this.laterPage(Number(query.page ?? 1) > 1, false)
        if (later) return later
        const given = this.listings.get(`${user.uk}:${dir}`)
        if (given) return json(200, { errno: 0, list: this.page(given, Number(query.page ?? 1), Number(query.num ?? 100)) })
        if (dir !== '/' && !this.find(user.uk, dir)?.isdir) return json(200, { errno: -9, list: [] })
        const list = this.page(this.children(user.uk, dir), Number(query.page ?? 1), Number(query.num ?? 100))
        return json(200, { errno: 0, list: list.map((node) => this.record(node)) })
      }
      case 'POST /api/create': {
        const user = this.webUser(request, query)
        if (!user) return json(200, { errno: -6 })
        return this.createFolder(user, form.path ?? '')
      }
      case 'GET /rest/2.0/xpan/multimedia':
        return this.multimedia(query)
      case 'GET /rest/2.0/xpan/file':
      case 'POST /rest/2.0/xpan/file':
        return this.xpanFile(request, query, form)
      default:
        return null
    }
  }
}
