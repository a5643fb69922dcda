// A stateful in-memory Baidu drive: users' trees (by full path, with
// numeric fs_ids), share links with pass codes and captchas, server-side
// save tasks, open-platform tokens, the directory export (exportDir.ts),
// folder statistics (dirsize.ts) and the drive's errnos, behind one
// request handler that takes what `http_request` sends and answers what it
// returns. The web API and the open platform live on the one web host, as
// on the real drive. Every request is recorded.
//
//   const drive = new FakeBaidu(BAIDU_FAKE)
//   const user = drive.addUser('u1')           // {uk, cookie, accessToken, refreshToken}
//   drive.addUser('u2', { bduss: 'b2', bdstoken: 'bdstoken-2' })
//   const share = drive.addShare({ items: [{ name: 'a.mp4', size: 10 }], pwd: 'ab12' })
import blockedPage from './fixtures/blocked-page.html?raw'
import cancelledPage from './fixtures/cancelled-page.html?raw'
import missingPage from './fixtures/missing-page.html?raw'
import passcodePage from './fixtures/passcode-page.html?raw'
import sharePage from './fixtures/share-page.html?raw'
import { fakeFileBytes, serveBytes, type ByteReply } from '../common/fileBytes'
import { recordRequest, type RecordedRequest } from '../common/wire'
import { FakeBaiduDirsize } from './dirsize'
import { FakeBaiduExports } from './exportDir'
import { FakeBaiduGroups } from './groups'
import { cookieOf, header, html, json, type FakeReply, type FakeRequest } from './wire'
import {
  CAPTCHA_ANSWER,
  asList,
  joinPath,
  normalise,
  parentOf,
  safeDecode,
  type BaiduFakeConfig,
  type BaiduNode,
  type FakeBaiduShare,
  type FakeTask,
  type FakeUser,
  type Injected,
  type NodeSeed,
  type ShareState,
  type TaskOutcome,
} from './records'

export type { FakeReply, FakeRequest }

export {
  BAIDU_FAKE,
  CAPTCHA_ANSWER,
  parentOf,
  type BaiduFakeConfig,
  type BaiduNode,
  type FakeBaiduShare,
  type FakeUser,
  type NodeSeed,
  type ShareState,
  type TaskOutcome,
} from './records'

export class FakeBaidu {
  readonly requests: RecordedRequest[] = []
  readonly nodes = new Map<number, BaiduNode>()
  readonly shares = new Map<string, FakeBaiduShare>()
  readonly users = new Map<number, FakeUser>()
  readonly groups = new FakeBaiduGroups(() => [...this.users.values()], {
    node: (fsId) => this.nodes.get(fsId),
    find: (owner, path) => this.find(owner, path),
    addNodes: (owner, parent, seeds) => this.addNodes(owner, parent, seeds),
    children: (owner, dir) => this.children(owner, dir),
  })
  private readonly tasks = new Map<number, FakeTask>()
  private readonly injected: Injected[] = []
  private readonly expiredTokens = new Set<string>()
  private nextId = 1000
  private clock = 1_700_000_000

  /** Largest number of files one save request takes; beyond it the drive answers errno 12. */
  saveLimit = Number.POSITIVE_INFINITY
  /** Polls a save task answers "running" before it ends. */
  taskPolls = 0
  taskOutcome: TaskOutcome = 'success'
  /** True: a save is done at once and answered without a task. */
  syncSaves = false
  /** File-manager replies that answer errno 111 before the drive takes the call. */
  busyReplies = 0
  /** Whether the call refused with 111 was done all the same. */
  busyDoesWork = false
  /** Most entries one `listall` page answers (the platform's own limit is the request's). */
  listallPageSize = 1000
  /** True: a folder listing answers its first page whatever page is asked for. */
  repeatPages = false
  /** Share subscriptions, by "<subscriber uk>:<shareid>"; `mtime` follows the share's last update. */
  readonly subscriptions = new Map<string, { subscriber: number; shareid: number; status: number }>()
  /** Share-update notices of the subscribers' message boxes, oldest first. */
  readonly notices: { owner: number; msgid: string; cursor: number; surl: string; files: BaiduNode[] }[] = []
  /** Each share's last update time (seconds), by short id. */
  readonly shareMtimes = new Map<string, number>()
  private noticeCursor = 5000
  /** Notices one message-box pull answers. */
  noticePageSize = 20
  /** The directory export (its `control` shapes how an export runs). */
  readonly exports: FakeBaiduExports
  /** Folder statistics (its `polls` and `figures` shape how a task runs). */
  readonly dirsize = new FakeBaiduDirsize({
    holds: (owner, path) => normalise(path) === '/' || this.find(owner, path)?.isdir === 1,
    below: (owner, path) => {
      if (normalise(path) === '/') return [...this.nodes.values()].filter((node) => node.owner === owner)
      const folder = this.find(owner, path)
      return folder ? this.descendants(folder) : []
    },
  })
  /** Listings `/api/list` answers as given, by "<uk>:<folder>", instead of the tree's children. */
  readonly listings = new Map<string, unknown[]>()

  constructor(readonly config: BaiduFakeConfig) {
    this.exports = new FakeBaiduExports({
      web: config.web,
      userOf: (request) => this.cookieUser(request),
      node: (fsId) => this.nodes.get(fsId),
      find: (owner, path) => this.find(owner, path),
      children: (owner, dir) => this.children(owner, dir),
      addNodes: (owner, parent, seeds) => this.addNodes(owner, parent, seeds),
      freeName: (owner, dir, name) => this.freeName(owner, dir, name),
    })
  }

  private id(): number {
    return this.nextId++
  }

  // ---- fixtures -----------------------------------------------------------

  /** A user; `bduss` and `bdstoken` are made from the name and uk unless given. */
  addUser(name: string, given: { bduss?: string; bdstoken?: string } = {}): FakeUser {
    const uk = this.id()
    const bduss = given.bduss ?? `bduss-${name}`
    const user: FakeUser = {
      uk,
      name,
      bduss,
      cookie: `BDUSS=${bduss}; STOKEN=st-${name}`,
      bdstoken: given.bdstoken ?? `bds${uk}`,
      accessToken: `at-${name}-1`,
      refreshToken: `rt-${name}-1`,
    }
    this.users.set(uk, user)
    return user
  }

  /** Adds `seeds` under the folder `parent` of `owner` (created when missing); answers the new top nodes. */
  addNodes(owner: number, parent: string, seeds: NodeSeed[]): BaiduNode[] {
    const dir = this.ensureFolder(owner, normalise(parent))
    return seeds.map((seed) => {
      const node = this.place(owner, dir, seed.name, seed.children !== undefined, seed.size ?? 0)
      if (seed.children) this.addNodes(owner, node.path, seed.children)
      return node
    })
  }

  private place(owner: number, dir: string, name: string, isdir: boolean, size: number): BaiduNode {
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

  /** A share of someone else's files, kept under "/来源<n>" of the sharer's drive. */
  addShare(options: { items: NodeSeed[]; pwd?: string; title?: string; captcha?: number; state?: ShareState; sharetype?: number; signInOnly?: boolean }): FakeBaiduShare {
    const sharer = this.addUser(`sharer${this.nextId}`)
    const top = this.addNodes(sharer.uk, `/来源${sharer.uk}`, options.items)
    return this.makeShare(sharer.uk, top.map((node) => node.fs_id), options.pwd ?? '', options)
  }

  private makeShare(
    uk: number,
    topIds: number[],
    pwd: string,
    options: { title?: string; captcha?: number; state?: ShareState; sharetype?: number; signInOnly?: boolean } = {},
  ): FakeBaiduShare {
    const surl = `S${this.id().toString(36)}x-Y_z`
    const first = this.nodes.get(topIds[0])
    const share: FakeBaiduShare = {
      surl,
      shareid: this.id() * 7,
      uk,
      pwd,
      title: options.title ?? first?.server_filename ?? '',
      topIds,
      state: options.state ?? 'ok',
      captchaDemands: options.captcha ?? 0,
      randsk: `rk%2B${surl}`,
      sharetype: options.sharetype ?? 1,
      ctime: this.clock++,
      signInOnly: options.signInOnly ?? false,
      vCnt: 0,
      tCnt: 0,
      dCnt: 0,
    }
    this.shares.set(surl, share)
    return share
  }

  /** A share of the user's own new items under `folder` (the user's share records). */
  addOwnShare(user: FakeUser, options: { items: NodeSeed[]; folder?: string; pwd?: string; state?: ShareState }): FakeBaiduShare {
    const top = this.addNodes(user.uk, options.folder ?? '/我的分享', options.items)
    return this.makeShare(user.uk, top.map((node) => node.fs_id), options.pwd ?? '', { state: options.state })
  }

  /** Adds items to a shared folder (or, with the share's own top, a new top item). */
  addToShare(share: FakeBaiduShare, folder: string, seeds: NodeSeed[]): BaiduNode[] {
    return this.addNodes(share.uk, folder, seeds)
  }

  /**
   * The sharer adds `seeds` under `folder` of a share (its own path): the
   * share's update time moves and every subscriber gets a notice naming the
   * new top items.
   */
  updateShare(share: FakeBaiduShare, folder: string, seeds: NodeSeed[]): BaiduNode[] {
    const added = this.addNodes(share.uk, folder, seeds)
    this.shareMtimes.set(share.surl, this.clock++)
    for (const entry of this.subscriptions.values()) {
      if (entry.shareid !== share.shareid) continue
      const cursor = ++this.noticeCursor
      this.notices.push({ owner: entry.subscriber, msgid: `m${cursor}`, cursor, surl: share.surl, files: added })
    }
    return added
  }

  /** Whether `user` is subscribed to the share. */
  isSubscribed(user: FakeUser, share: FakeBaiduShare): boolean {
    return this.subscriptions.has(`${user.uk}:${share.shareid}`)
  }

  shareUrl(share: FakeBaiduShare): string {
    return `${this.config.web}/s/1${share.surl}`
  }

  /** The sharer's path of a share's top item. */
  sharedPath(share: FakeBaiduShare, index = 0): string {
    return this.nodes.get(share.topIds[index])!.path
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

  private descendants(node: BaiduNode): BaiduNode[] {
    return [...this.nodes.values()].filter((other) => other.owner === node.owner && other.path.startsWith(`${node.path}/`))
  }

  private fileCount(nodes: BaiduNode[]): number {
    return nodes.reduce((sum, node) => sum + (node.isdir ? this.descendants(node).filter((n) => !n.isdir).length : 1), 0)
  }

  /** The next `times` requests of `route` ("<path>" or "<path>#<method>") answer `status` with `body`. */
  failNext(route: string, times: number, status: number, body: Record<string, unknown>): void {
    this.injected.push({ route, times, status, body })
  }

  /** Forgets every injected failure still waiting. */
  clearFailures(): void {
    this.injected.length = 0
  }

  /** The user's access token stops working (errno -6) until refreshed. */
  expireAccessToken(uk: number): void {
    this.expiredTokens.add(this.users.get(uk)!.accessToken)
  }

  /** What the native token refresh answers: a new pair for a known refresh token. */
  refreshToken(refreshToken: string): Record<string, unknown> {
    const user = [...this.users.values()].find((candidate) => candidate.refreshToken === refreshToken)
    if (!user) return { success: false, error: 'invalid refresh token' }
    const generation = Number(user.accessToken.split('-').pop()) + 1
    user.accessToken = `at-${user.name}-${generation}`
    user.refreshToken = `rt-${user.name}-${generation}`
    return { success: true, access_token: user.accessToken, refresh_token: user.refreshToken, expires_in: 2592000 }
  }

  calls(path: string, method?: string): RecordedRequest[] {
    return this.requests.filter((request) => request.path === path && (method === undefined || request.query.method === method))
  }

  // ---- file contents ----------------------------------------------------------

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

  private multimedia(query: Record<string, string>): FakeReply {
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
        const start = Number(query.start ?? 0)
        const list = all.slice(start, start + Math.min(Number(query.limit ?? 1000), this.listallPageSize))
        const cursor = start + list.length
        return json(200, { errno: 0, list: list.map((node) => meta(node, false)), has_more: cursor < all.length ? 1 : 0, cursor })
      }
      default:
        return json(200, { errno: 2 })
    }
  }

  // ---- the request handler --------------------------------------------------

  handle(request: FakeRequest): FakeReply {
    const url = new URL(request.url)
    const record = recordRequest(request)
    this.requests.push(record)
    const { query, form } = record

    const injected = this.injected.find(
      (entry) => entry.times > 0 && (entry.route === url.pathname || entry.route === `${url.pathname}#${query.method ?? ''}`),
    )
    if (injected) {
      injected.times--
      return json(injected.status, injected.body)
    }
    try {
      return this.route(request, url, query, form ?? {})
    } catch (error) {
      return json(200, { errno: 2, show_msg: error instanceof Error ? error.message : String(error) })
    }
  }

  private cookieUser(request: FakeRequest): FakeUser | undefined {
    const bduss = cookieOf(request.headers, 'BDUSS')
    return [...this.users.values()].find((user) => user.bduss === bduss && bduss !== '')
  }

  private tokenUser(token: string | undefined): FakeUser | 'expired' | undefined {
    if (!token) return undefined
    if (this.expiredTokens.has(token)) return 'expired'
    return [...this.users.values()].find((user) => user.accessToken === token)
  }

  private shareBySurl(value: string | undefined): FakeBaiduShare | undefined {
    if (!value) return undefined
    return this.shares.get(value) ?? this.shares.get(value.replace(/^1/, ''))
  }

  /** Whether a request proves the share's pass code (BDCLND cookie or sekey). */
  private unlocked(share: FakeBaiduShare, request: FakeRequest, query: Record<string, string>): boolean {
    if (!share.pwd) return true
    const proofs = [cookieOf(request.headers, 'BDCLND'), query.sekey ?? ''].map(safeDecode)
    return proofs.includes(safeDecode(share.randsk))
  }

  private signedInFor(share: FakeBaiduShare, request: FakeRequest, query: Record<string, string>): boolean {
    if (!share.signInOnly) return true
    const user = this.cookieUser(request)
    return !!user && query.bdstoken === user.bdstoken
  }

  private inShare(share: FakeBaiduShare, node: BaiduNode): boolean {
    return share.topIds.some((id) => {
      const top = this.nodes.get(id)!
      return node.fs_id === id || (node.owner === top.owner && node.path.startsWith(`${top.path}/`))
    })
  }

  /** A share folder named by the sharer's path or by "/sharelink<uk>-<fs_id>/<name>[/…]". */
  private shareFolder(share: FakeBaiduShare, dir: string): string | null {
    const link = /^\/sharelink\d+-(\d+)\/[^/]+(\/.*)?$/.exec(dir)
    const path = link ? `${this.nodes.get(Number(link[1]))?.path ?? ''}${link[2] ?? ''}` : normalise(dir)
    const node = this.find(share.uk, path)
    return node && node.isdir && this.inShare(share, node) ? node.path : null
  }

  private record(node: BaiduNode): Record<string, unknown> {
    const { owner: _owner, ...rest } = node
    return { ...rest, category: node.isdir ? 6 : 4 }
  }

  private page<T>(list: T[], page: number, num: number): T[] {
    return list.slice((page - 1) * num, page * num)
  }

  private route(request: FakeRequest, url: URL, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const path = url.pathname
    if (/^\/s\/\w/.test(path)) return this.sharePageOf(request, path.slice(3))
    switch (`${request.method} ${path}`) {
      case 'GET /share/init':
        return this.sharePageOf(request, query.surl ?? '')
      case 'GET /api/gettemplatevariable': {
        const user = this.cookieUser(request)
        if (!user) return json(200, { errno: -6, show_msg: '请先登录' })
        return json(200, { errno: 0, result: { bdstoken: user.bdstoken, token: 'tk' } })
      }
      case 'GET /api/vcode/v2/get':
        return json(200, { errno: 0, img: `${this.config.web}/genimage?${query.vcode}`, vcode: query.vcode })
      case 'POST /share/verify':
        return this.verify(query, form)
      case 'GET /genimage':
        // The captcha picture: the expected answer drawn as text.
        return {
          status: 200,
          headers: { 'content-type': 'image/svg+xml' },
          body: `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="36"><rect width="100" height="36" fill="#eef"/><text x="50" y="25" font-size="20" text-anchor="middle" fill="#225">${CAPTCHA_ANSWER}</text></svg>`,
          set_cookies: [],
        }
      case 'GET /share/list':
        return this.shareList(request, query)
      case 'POST /share/transfer':
        return this.transfer(request, query, form)
      case 'GET /share/taskquery':
        return this.taskQuery(request, query)
      case 'POST /share/pset':
        return this.createShare(request, query, form)
      case 'GET /share/record':
        return this.shareRecords(request, query)
      case 'POST /share/cancel': {
        const user = this.webUser(request, query)
        if (!user) return json(200, { errno: -6 })
        const ids = (JSON.parse(form.shareid_list ?? '[]') as unknown[]).map(Number)
        for (const share of [...this.shares.values()]) if (share.uk === user.uk && ids.includes(share.shareid)) this.shares.delete(share.surl)
        return json(200, { errno: 0 })
      }
      case 'GET /api/list': {
        const user = this.webUser(request, query)
        if (!user) return json(200, { errno: -6 })
        const dir = normalise(query.dir ?? '/')
        const given = this.listings.get(`${user.uk}:${dir}`)
        if (given) return json(200, { errno: 0, list: this.page(given, Number(query.page ?? 1), Number(query.num ?? 100)) })
        if (dir !== '/' && !this.find(user.uk, dir)?.isdir) return json(200, { errno: -9, list: [] })
        const list = this.page(this.children(user.uk, dir), Number(query.page ?? 1), Number(query.num ?? 100))
        return json(200, { errno: 0, list: list.map((node) => this.record(node)) })
      }
      case 'POST /api/dirsize':
        return this.dirsize.start(this.cookieUser(request), form)
      case 'POST /api/taskquery':
        return this.dirsize.query(this.cookieUser(request), query)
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
      case 'POST /share/subscribe':
      case 'GET /share/subscribe':
        return this.subscribeCall(request, query, form)
      case 'POST /imbox/msg/pull':
        // The subscription notices' session here; group sessions in the group API.
        return this.imboxPull(request, form) ?? this.groups.handle(request, path, query, form, this.cookieUser(request)) ?? json(200, { errno: 0, sessions: [] })
      case 'POST /update/v2/updatetransfer':
        return this.updateTransfer(request, form)
      case 'GET /rest/2.0/xpan/nas': {
        const user = this.cookieUser(request)
        if (!user || query.method !== 'uinfo') return json(200, { errno: -6 })
        return json(200, { errno: 0, uk: user.uk, baidu_name: user.name })
      }
      case 'GET /api/quota': {
        const user = this.tokenUser(query.access_token)
        if (user === 'expired') return json(200, { errno: -6 })
        if (!user) return json(200, { errno: 2 })
        return json(200, { errno: 0, total: 2 * 1024 ** 4, used: 1024 ** 3 })
      }
      case 'POST /apaas/1.0/share/verify': {
        const share = this.shareBySurl(query.short_url)
        if (!share || !this.tokenUser(query.access_token)) return json(200, { errno: 2 })
        if (share.pwd && form.pwd !== share.pwd) return json(200, { errno: -9 })
        return json(200, { errno: 0, data: { spwd: `sp-${share.surl}` } })
      }
      case 'POST /apaas/1.0/share/list': {
        const share = this.shareBySurl(query.short_url)
        if (!share || !this.tokenUser(query.access_token)) return json(200, { errno: 2 })
        if (share.pwd && form.spwd !== `sp-${share.surl}`) return json(200, { errno: -9 })
        const folder = form.dir ? this.shareFolder(share, form.dir) : null
        if (form.dir && !folder) return json(200, { errno: -9 })
        const nodes = folder ? this.children(share.uk, folder) : share.topIds.map((id) => this.nodes.get(id)!)
        const size = Number(form.page_size ?? 200)
        const start = (Number(form.page ?? 1) - 1) * size
        return json(200, { errno: 0, data: { list: nodes.slice(start, start + size).map((node) => this.record(node)) } })
      }
      default:
        return this.exports.handle(request, path, query, form) ?? this.groups.handle(request, path, query, form, this.cookieUser(request)) ?? json(404, { errno: 404, error: `unknown ${request.method} ${path}` })
    }
  }

  // ---- share subscriptions and their notices ----------------------------------

  private subscribeCall(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6 })
    const method = form.method ?? query.method
    if (method === 'list') {
      const list = [...this.subscriptions.values()]
        .filter((entry) => entry.subscriber === user.uk)
        .flatMap((entry) => {
          const share = [...this.shares.values()].find((candidate) => candidate.shareid === entry.shareid)
          if (!share) return []
          const top = share.topIds.map((id) => this.nodes.get(id)!)
          return [
            {
              share_id: share.shareid,
              notice_type: 1,
              status: entry.status,
              share_link_info: {
                uk: share.uk,
                short_url: `1${share.surl}`,
                short_link: this.shareUrl(share),
                code: '',
                share_file_list: top.map((node) => ({ fs_id: node.fs_id, server_filename: node.server_filename, isdir: node.isdir })),
                mtime: this.shareMtimes.get(share.surl) ?? share.ctime,
              },
            },
          ]
        })
      return json(200, { errno: 0, data: { list } })
    }
    const wanted = asList(form.list)[0] as { uk?: number; share_id?: number } | undefined
    const share = [...this.shares.values()].find((candidate) => candidate.shareid === Number(wanted?.share_id) && candidate.uk === Number(wanted?.uk))
    if (!share) return json(200, { errno: 2 })
    const key = `${user.uk}:${share.shareid}`
    if (method === 'query') return json(200, { errno: 0, data: { list: this.subscriptions.has(key) ? [{ status: 0 }] : [] } })
    if (method === 'add') {
      if (share.pwd && safeDecode(form.sekey ?? '') !== safeDecode(share.randsk)) return json(200, { errno: 0, data: [{ result: 2 }] })
      const first = !this.subscriptions.has(key)
      this.subscriptions.set(key, { subscriber: user.uk, shareid: share.shareid, status: 0 })
      return json(200, { errno: 0, data: [{ result: 0, first_subscribe: first ? 1 : 0 }] })
    }
    return json(200, { errno: 2 })
  }

  /** The subscription notices' session, or null for any other session. */
  private imboxPull(request: FakeRequest, form: Record<string, string>): FakeReply | null {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6 })
    const sid = String(asList(form.sids)[0] ?? '')
    if (sid !== `03_${user.uk}_1101278772418`) return null
    const cursors = form.cursors ? (JSON.parse(form.cursors) as Record<string, { ecursor?: number }>) : {}
    const before = cursors[sid]?.ecursor
    const mine = this.notices.filter((notice) => notice.owner === user.uk && (before === undefined || notice.cursor < before)).reverse()
    const page = mine.slice(0, this.noticePageSize)
    const msgrecord = page.map((notice) => ({
      msgid: notice.msgid,
      msgtype: 107,
      cursor: notice.cursor,
      rich_text: JSON.stringify({ share_url: `${this.config.web}/s/1${notice.surl}` }),
      file_list: JSON.stringify(
        notice.files.map((node) => ({ fs_id: node.fs_id, path: node.path, server_filename: node.server_filename, isdir: node.isdir, size: node.size, server_mtime: node.server_mtime })),
      ),
    }))
    return json(200, { errno: 0, sessions: [{ sessionid: sid, msgrecord, has_more: mine.length > page.length }] })
  }

  private updateTransfer(request: FakeRequest, form: Record<string, string>): FakeReply {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6, show_msg: '请先登录' })
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === form.shareid && String(candidate.uk) === form.shareuk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, show_msg: '分享已失效' })
    if (share.pwd && form.pwd !== share.pwd) return json(200, { errno: -9, show_msg: '提取码错误' })
    const ids = asList(form.fsids).map(Number)
    const sources = ids.map((id) => this.nodes.get(id)).filter((node): node is BaiduNode => !!node && this.inShare(share, node))
    const target = this.ensureFolder(user.uk, normalise(form.to_path ?? '/我的资源'))
    const list = sources.map((source) => {
      const copy = this.copyInto(user.uk, source, target, this.freeName(user.uk, target, source.server_filename))
      return { to: copy.server_filename, parent_path: target, from_fs_id: source.fs_id }
    })
    return json(200, { errno: 0, data: { extra: { list } } })
  }

  /** The user behind a cookie and its bdstoken (a wrong token is refused). */
  private webUser(request: FakeRequest, query: Record<string, string>): FakeUser | undefined {
    const user = this.cookieUser(request)
    if (!user) return undefined
    if (query.bdstoken !== undefined && query.bdstoken !== user.bdstoken) return undefined
    return user
  }

  private shareRecords(request: FakeRequest, query: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user || query.bdstoken === undefined) return json(200, { errno: -6 })
    const own = [...this.shares.values()].filter((share) => share.uk === user.uk).sort((a, b) => b.ctime - a.ctime)
    const page = Number(query.page ?? 1)
    const num = Number(query.num ?? 100)
    const list = this.page(own, page, num).map((share) => ({
      shareId: share.shareid,
      shorturl: `1${share.surl}`,
      shortlink: this.shareUrl(share),
      passwd: share.pwd,
      typicalPath: this.nodes.get(share.topIds[0])?.path ?? '',
      expiredType: 0,
      ctime: share.ctime,
      fsIds: share.topIds,
      status: share.state === 'ok' ? 0 : 1,
      vCnt: share.vCnt,
      tCnt: share.tCnt,
      dCnt: share.dCnt,
    }))
    return json(200, { errno: 0, list, total: own.length, nextpage: page * num < own.length ? 1 : 0 })
  }

  private sharePageOf(request: FakeRequest, id: string): FakeReply {
    const share = this.shareBySurl(id)
    if (!share || share.state === 'missing') return html(missingPage)
    if (share.state === 'cancelled') return html(cancelledPage)
    if (share.state === 'blocked') return html(blockedPage)
    // A private share's pass-code page says what kind of share it is.
    if (!this.unlocked(share, request, {})) return html(share.sharetype === 4 ? passcodePage.replace('<body>', '<body>\n<p class="share-kind">私密分享</p>') : passcodePage)
    const top = share.topIds.map((fid) => this.nodes.get(fid)!)
    const fileList = JSON.stringify(top.map((node) => ({ fs_id: node.fs_id, server_filename: node.server_filename, isdir: node.isdir, path: node.path })))
    return html(
      sharePage
        .replace('{{title}}', share.title)
        .replace('{{shareid}}', String(share.shareid))
        .replace('{{uk}}', String(share.uk))
        .replace('{{sharetype}}', String(share.sharetype))
        .replace('{{fileList}}', fileList),
    )
  }

  private verify(query: Record<string, string>, form: Record<string, string>): FakeReply {
    const share = query.surl
      ? this.shareBySurl(query.surl)
      : [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, err_msg: '' })
    // A captcha answer counts with the id of the captcha it answers.
    const answer = form.vcode_str || query.vcode_str || ''
    const answered = answer === CAPTCHA_ANSWER && (form.vcode || query.vcode || '') === `vc-${share.surl}`
    if (share.captchaDemands > 0 && !answered) {
      share.captchaDemands--
      return json(200, { errno: -62, vcode: `vc-${share.surl}`, err_msg: '' })
    }
    if ((form.pwd ?? '') !== share.pwd) return json(200, { errno: -9, err_msg: '' })
    return json(200, { errno: 0, randsk: share.randsk })
  }

  private shareList(request: FakeRequest, query: Record<string, string>): FakeReply {
    if (query.root === '1') {
      const share =
        this.shareBySurl(query.shorturl) ??
        [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
      if (!share || share.state !== 'ok') return json(200, { errno: -21, list: [] })
      if (!this.signedInFor(share, request, query)) return json(200, { errno: -6, list: [] })
      if (!this.unlocked(share, request, query)) return json(200, { errno: -9, list: [] })
      const top = share.topIds.map((id) => this.nodes.get(id)!)
      const list = this.page(top, Number(query.page ?? 1), Number(query.num ?? 100))
      return json(200, { errno: 0, list: list.map((node) => ({ ...this.record(node), isdir: String(node.isdir) })), share_id: share.shareid, uk: share.uk, title: share.title })
    }
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, list: [] })
    if (!this.signedInFor(share, request, query)) return json(200, { errno: -6, list: [] })
    if (!this.unlocked(share, request, query)) return json(200, { errno: -9, list: [] })
    const folder = this.shareFolder(share, query.dir ?? '')
    if (!folder) return json(200, { errno: -9, list: [] })
    const list = this.page(this.children(share.uk, folder), Number(query.page ?? 1), Number(query.num ?? 100))
    return json(200, { errno: 0, list: list.map((node) => this.record(node)) })
  }

  private freeName(owner: number, dir: string, name: string): string {
    if (!this.find(owner, joinPath(dir, name))) return name
    const dot = name.lastIndexOf('.')
    const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
    for (let n = 1; ; n++) if (!this.find(owner, joinPath(dir, `${base}(${n})${ext}`))) return `${base}(${n})${ext}`
  }

  private copyInto(owner: number, source: BaiduNode, dir: string, name = source.server_filename): BaiduNode {
    const copy = this.place(owner, dir, name, source.isdir === 1, source.size)
    if (source.isdir) for (const child of this.children(source.owner, source.path)) this.copyInto(owner, child, copy.path)
    return copy
  }

  private transfer(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user) return json(200, { errno: -6 })
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.from)
    if (!share || share.state !== 'ok') return json(200, { errno: -21 })
    if (!this.unlocked(share, request, query)) return json(200, { errno: -9 })
    const ids = (JSON.parse(form.fsidlist ?? '[]') as unknown[]).map(Number)
    const sources = ids.map((id) => this.nodes.get(id))
    if (ids.length === 0 || sources.some((node) => !node || !this.inShare(share, node))) return json(200, { errno: 2, show_msg: '' })
    const target = normalise(form.path ?? '/')
    if (target !== '/' && !this.find(user.uk, target)?.isdir) return json(200, { errno: 2, show_msg: '' })
    if (this.fileCount(sources as BaiduNode[]) > this.saveLimit) return json(200, { errno: 12, show_msg: '' })
    const run = () => {
      for (const source of sources as BaiduNode[]) this.copyInto(user.uk, source, target, this.freeName(user.uk, target, source.server_filename))
    }
    if (this.syncSaves) {
      run()
      return json(200, { errno: 0, extra: { list: [] } })
    }
    const task: FakeTask = { id: this.id(), pollsLeft: this.taskPolls, run, done: false }
    this.tasks.set(task.id, task)
    return json(200, { errno: 0, task_id: task.id })
  }

  private taskQuery(request: FakeRequest, query: Record<string, string>): FakeReply {
    if (!this.webUser(request, query)) return json(200, { errno: -6 })
    const task = this.tasks.get(Number(query.taskid))
    if (!task) return json(200, { errno: 2 })
    if (task.pollsLeft > 0 || this.taskOutcome === 'stuck') {
      task.pollsLeft--
      return json(200, { errno: 0, status: 'running', progress: 50 })
    }
    if (this.taskOutcome === 'failed') return json(200, { errno: 0, status: 'failed', error_msg: '转存失败' })
    if (this.taskOutcome === 'unknown') return json(200, { errno: 0, status: 'pending_review' })
    if (!task.done) {
      task.done = true
      task.run()
    }
    return json(200, { errno: 0, status: 'success' })
  }

  private createShare(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user) return json(200, { errno: -6, show_msg: '' })
    const ids = (JSON.parse(form.fid_list ?? '[]') as unknown[]).map(Number)
    const nodes = ids.map((id) => this.nodes.get(id))
    if (ids.length === 0 || nodes.some((node) => !node || node.owner !== user.uk)) return json(200, { errno: 2, show_msg: '' })
    if (!/^[a-z0-9]{4}$/.test(form.pwd ?? '')) return json(200, { errno: -9, show_msg: '' })
    const share = this.makeShare(user.uk, ids, form.pwd)
    return json(200, { errno: 0, shareid: share.shareid, shorturl: `${this.config.web}/s/1${share.surl}`, link: `${this.config.web}/s/1${share.surl}` })
  }

  private createFolder(user: FakeUser, raw: string): FakeReply {
    const path = normalise(safeDecode(raw))
    const existing = this.find(user.uk, path)
    if (existing) return json(200, { errno: -8, path })
    const made = this.ensureFolder(user.uk, path)
    const node = this.find(user.uk, made)!
    return json(200, { errno: 0, fs_id: node.fs_id, path: node.path, isdir: 1 })
  }

  private xpanFile(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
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

  private fileManager(user: FakeUser, opera: string, list: unknown[]): FakeReply {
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
}
