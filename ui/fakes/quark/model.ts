// A stateful in-memory Quark-protocol drive (the UC drive is a configuration
// of it): users' folder trees, shares, server-side tasks and the drive's
// error codes, behind one request handler that takes what `http_request`
// sends and answers what it returns. Every request is recorded.
//
//   const drive = new FakeDrive(QUARK_FAKE)
//   const user = drive.addUser('pus-1')
//   drive.addShare({ title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
//
// Files have contents (`fileBytes`), fetched from the web host through the
// links of the download calls (`serveDownload`).
import { fakeFileBytes, serveBytes, type ByteReply } from '../common/fileBytes'
import { recordRequest, type FakeReply, type FakeRequest, type RecordedRequest } from '../common/wire'
import { FakeQuarkGroups } from './groups'
import { header, json, ok, refuse } from './wire'
import {
  type FakeDriveConfig,
  type NodeSeed,
  type ArchiveSeed,
  type ArchiveMember,
  type FakeNode,
  type FakeShare,
  type FakeTask,
  type Injected,
  SHARE_ONLY_PATHS,
  SHARE_PATHS_ON_API,
} from './records'

export type { FakeReply, FakeRequest }

export {
  type FakeDriveConfig,
  QUARK_FAKE,
  UC_FAKE,
  type NodeSeed,
  type ArchiveSeed,
  type ArchiveMember,
  type FakeNode,
  type FakeShare,
} from './records'

export class FakeDrive {
  readonly requests: RecordedRequest[] = []
  readonly groups = new FakeQuarkGroups()
  readonly nodes = new Map<string, FakeNode>()
  readonly shares = new Map<string, FakeShare>()
  private readonly users = new Map<string, string>()
  private readonly tasks = new Map<string, FakeTask>()
  private readonly injected: Injected[] = []
  private nextId = 1
  private clock = 1_700_000_000

  /** Largest number of files one save task takes; beyond it the task fails with 41014. */
  saveLimit = Number.POSITIVE_INFINITY
  /** Largest number of entries one share may hold; beyond it the share task fails with 41002. */
  shareLimit = Number.POSITIVE_INFINITY
  /** Polls a task answers "running" before it ends. */
  taskPolls = 0
  /** The `tq_gap` hint of running tasks, in ms. */
  tqGap = 5
  /** How a folder export answers: a JSON list with links, or the text form "/<folder>:<fid>,<fid>;…". */
  exportFormat: 'json' | 'text' = 'json'
  private readonly folderTasks = new Map<string, string>()
  /** Largest page size a folder listing takes; beyond it the listing is refused with 14001. */
  maxPageSize = Number.POSITIVE_INFINITY
  /** True: a folder listing answers its first page whatever page is asked for. */
  repeatPages = false

  constructor(readonly config: FakeDriveConfig) {}

  private id(prefix: string): string {
    return `${prefix}${(this.nextId++).toString(36).padStart(4, '0')}`
  }

  // ---- fixtures ---------------------------------------------------------

  /** A signed-in user, known by its `__pus` cookie value; answers the user's root fid. */
  addUser(pus: string): string {
    const root = this.id('root')
    this.users.set(pus, root)
    return root
  }

  rootOf(pus: string): string {
    const root = this.users.get(pus)
    if (!root) throw new Error(`no user ${pus}`)
    return root
  }

  /** Adds `seeds` under `parent` (a fid, or "0" for the user's root); answers the new top fids. */
  addNodes(owner: string, parent: string, seeds: NodeSeed[]): string[] {
    const parentFid = parent === '0' ? this.rootOf(owner) : parent
    return seeds.map((seed) => {
      const fid = this.id('f')
      const at = this.clock++
      this.nodes.set(fid, {
        fid,
        file_name: seed.name,
        dir: seed.children !== undefined,
        size: seed.size ?? 0,
        pdir_fid: parentFid,
        owner,
        created_at: at,
        updated_at: at,
        ...(seed.archive ? { archive: this.archiveMembers(seed.archive, at) } : {}),
      })
      if (seed.children) this.addNodes(owner, fid, seed.children)
      return fid
    })
  }

  /** A share of someone else's files; answers it (its link is `shareUrl(share)`). */
  addShare(options: { title: string; items: NodeSeed[]; passcode?: string }): FakeShare {
    const owner = this.id('sharer')
    const root = this.id('sroot')
    this.users.set(owner, root)
    const share = this.makeShare(owner, options.title, this.addNodes(owner, '0', options.items), options.passcode ?? '')
    return share
  }

  /** Numbers the members of an archive depth first from 1, each with its path inside the archive. */
  private archiveMembers(seeds: ArchiveSeed[], at: number): ArchiveMember[] {
    const members: ArchiveMember[] = []
    const walk = (list: ArchiveSeed[], parentNo: number, prefix: string) => {
      for (const seed of list) {
        const member: ArchiveMember = {
          file_name: seed.name,
          size: seed.size ?? 0,
          is_folder: seed.children !== undefined,
          path: `${prefix}/${seed.name}`,
          path_no: members.length + 1,
          parent_no: parentNo,
          updated_at: at,
        }
        members.push(member)
        if (seed.children) walk(seed.children, member.path_no, member.path)
      }
    }
    walk(seeds, 0, '')
    return members
  }

  /** Adds items to a shared folder (or the share's top level with "0"); they become incremental updates. */
  addToShare(share: FakeShare, parentFid: string, seeds: NodeSeed[]): string[] {
    const parent = parentFid === '0' ? this.rootOf(share.owner) : parentFid
    const added = this.addNodes(share.owner, parent, seeds)
    if (parentFid === '0') share.topFids.push(...added)
    share.updates.push(...added)
    return added
  }

  /** What a save by hand in the drive's own app does: the share's top items copied into `parentFid`, the share marked saved. */
  saveByHand(user: string, share: FakeShare, parentFid: string): string[] {
    const copies = share.topFids.map((fid) => this.copyInto(user, fid, parentFid === '0' ? this.rootOf(user) : parentFid))
    share.savedBy.add(user)
    share.incSaved.set(user, new Set(share.updates))
    return copies
  }

  /** A share of the user's own new items under the root (the user's "my shares"). */
  addOwnShare(pus: string, options: { title: string; items: NodeSeed[]; passcode?: string }): FakeShare {
    return this.makeShare(pus, options.title, this.addNodes(pus, '0', options.items), options.passcode ?? '')
  }

  shareUrl(share: FakeShare): string {
    return `${this.config.web}/s/${share.pwd_id}`
  }

  private makeShare(owner: string, title: string, topFids: string[], passcode: string): FakeShare {
    const share: FakeShare = {
      // Twelve characters, as the drive's share ids are.
      pwd_id: this.id('p').padEnd(12, '0'),
      share_id: this.id('s'),
      title,
      passcode,
      topFids,
      owner,
      savedBy: new Set(),
      updates: [],
      incSaved: new Map(),
      fail41013: 0,
      created_at: this.clock++ * 1000,
      expired: false,
      click_pv: 0,
      save_pv: 0,
      download_pv: 0,
    }
    this.shares.set(share.pwd_id, share)
    return share
  }

  /** The entries of a folder ("0": the user's root), folders first, by name. */
  children(owner: string, fid: string): FakeNode[] {
    const parent = fid === '0' ? this.rootOf(owner) : fid
    return [...this.nodes.values()]
      .filter((node) => node.pdir_fid === parent)
      .sort((a, b) => Number(b.dir) - Number(a.dir) || a.file_name.localeCompare(b.file_name) || a.fid.localeCompare(b.fid))
  }

  /** The node at a "/"-separated path of a user's drive, or undefined. */
  find(owner: string, path: string): FakeNode | undefined {
    let current = '0'
    let node: FakeNode | undefined
    for (const segment of path.split('/').filter(Boolean)) {
      node = this.children(owner, current).find((child) => child.file_name === segment)
      if (!node) return undefined
      current = node.fid
    }
    return node
  }

  /** The next `times` requests whose path is `path` answer `status` with `body` (or the text `raw`). */
  /** Finishes every running task now, as a drive does in the background; its polls keep answering "running" while they last. */
  settleTasks(): number {
    let settled = 0
    for (const task of this.tasks.values()) {
      if (task.result) continue
      task.result = task.finish()
      settled++
    }
    return settled
  }

  failNext(path: string, times: number, status: number, body: Record<string, unknown>, raw?: string): void {
    this.injected.push({ path, times, status, body, raw })
  }

  /** Forgets every failure still waiting. */
  clearFailures(): void {
    this.injected.length = 0
  }

  /** Requests made to one path. */
  calls(path: string): RecordedRequest[] {
    return this.requests.filter((request) => request.path === path)
  }

  private descendants(fid: string): FakeNode[] {
    const below = [...this.nodes.values()].filter((node) => node.pdir_fid === fid)
    return below.flatMap((node) => [node, ...this.descendants(node.fid)])
  }

  private fileCount(fids: string[]): number {
    return fids.reduce((sum, fid) => {
      const node = this.nodes.get(fid)
      if (!node) return sum
      return sum + (node.dir ? this.descendants(fid).filter((child) => !child.dir).length : 1)
    }, 0)
  }

  private copyInto(owner: string, fid: string, parent: string): string {
    const source = this.nodes.get(fid)!
    const copy = this.id('f')
    const at = this.clock++
    this.nodes.set(copy, { ...source, fid: copy, pdir_fid: parent, owner, created_at: at, updated_at: at })
    if (source.dir) for (const child of this.children(source.owner, fid)) this.copyInto(owner, child.fid, copy)
    return copy
  }

  private remove(fid: string): void {
    for (const child of this.descendants(fid)) this.nodes.delete(child.fid)
    this.nodes.delete(fid)
  }

  private fullPath(fid: string): FakeNode[] {
    const chain: FakeNode[] = []
    let node = this.nodes.get(fid)
    while (node && this.nodes.has(node.pdir_fid)) {
      node = this.nodes.get(node.pdir_fid)!
      chain.unshift(node)
    }
    return chain
  }

  private inShare(share: FakeShare, fid: string): boolean {
    for (let node = this.nodes.get(fid); node; node = this.nodes.get(node.pdir_fid)) {
      if (share.topFids.includes(node.fid)) return true
    }
    return false
  }

  private entry(node: FakeNode, extra: Record<string, unknown> = {}): Record<string, unknown> {
    const { owner: _owner, ...rest } = node
    return { ...rest, file_type: node.dir ? 0 : 1, ...extra }
  }

  private shareEntry(node: FakeNode): Record<string, unknown> {
    return this.entry(node, { share_fid_token: `tok-${node.fid}` })
  }

  private task(user: string, finish: FakeTask['finish']): string {
    const id = this.id('t')
    this.tasks.set(id, { id, user, pollsLeft: this.taskPolls, finish })
    return id
  }

  // ---- file contents ------------------------------------------------------

  fileBytes(fid: string): Uint8Array {
    const node = this.nodes.get(fid)
    if (!node || node.dir) throw new Error(`no file ${fid}`)
    return fakeFileBytes(fid, node.size)
  }

  downloadUrl(fid: string): string {
    return `${this.config.web}/__fake/dl/${fid}`
  }

  /** A request to a download link: the owner's cookie is needed; HEAD and ranges are answered. */
  serveDownload(method: string, url: string, headers: Record<string, string>): ByteReply {
    const fid = /\/__fake\/dl\/([^/?]+)/.exec(url)?.[1] ?? ''
    const node = this.nodes.get(fid)
    const pus = /(?:^|;\s*)__pus=([^;]+)/.exec(header(headers, 'Cookie'))?.[1] ?? ''
    const target = new URL(url)
    this.requests.push(recordRequest({ method, url, headers }))
    if (!node || node.dir || node.owner !== pus) return { status: 403, headers: {}, body: new Uint8Array() }
    return serveBytes(method, header(headers, 'Range'), this.fileBytes(fid))
  }

  /** Folder names from `folder` down to the node's parent, joined by "/"; empty for a direct child. */
  private relativeFolder(folder: string, node: FakeNode): string {
    const names: string[] = []
    for (let parent = this.nodes.get(node.pdir_fid); parent && parent.fid !== folder; parent = this.nodes.get(parent.pdir_fid)) {
      names.unshift(parent.file_name)
    }
    return names.join('/')
  }

  private exportFolder(taskId: string, user: string): FakeReply {
    const folder = this.folderTasks.get(taskId)
    const task = this.tasks.get(taskId)
    if (!folder || !task || task.user !== user) return refuse(404, 32003, 'task not found')
    const files = this.descendants(folder).filter((node) => !node.dir)
    if (this.exportFormat === 'json') {
      return ok(
        files.map((node) => ({
          fid: node.fid,
          file_name: node.file_name,
          size: node.size,
          path: this.relativeFolder(folder, node),
          download_url: this.downloadUrl(node.fid),
        })),
      )
    }
    const byFolder = new Map<string, string[]>()
    for (const node of files) {
      const path = `/${this.relativeFolder(folder, node)}`
      byFolder.set(path, [...(byFolder.get(path) ?? []), node.fid])
    }
    const body = [...byFolder].map(([path, fids]) => `${path}:${fids.join(',')}`).join(';')
    return { status: 200, headers: { 'content-type': 'text/plain;charset=UTF-8' }, body, set_cookies: [] }
  }

  // ---- the request handler ------------------------------------------------

  handle(request: FakeRequest): FakeReply {
    const url = new URL(request.url)
    const record = recordRequest(request)
    this.requests.push(record)
    const { query, body } = record

    const onShareHost = url.origin === new URL(this.config.shareApi).origin
    const onApiHost = url.origin === new URL(this.config.api).origin
    const shareOnly = SHARE_ONLY_PATHS.includes(url.pathname)
    const routed = shareOnly ? onShareHost || (onApiHost && SHARE_PATHS_ON_API.includes(url.pathname)) : onApiHost
    if (!routed) return refuse(404, 404, `no route ${url.pathname} on ${url.host}`)

    const injected = this.injected.find((entry) => entry.path === url.pathname && entry.times > 0)
    if (injected) {
      injected.times--
      if (injected.raw !== undefined) {
        return { status: injected.status, headers: { 'content-type': 'text/plain;charset=UTF-8' }, body: injected.raw, set_cookies: [] }
      }
      return json(injected.status, injected.body)
    }
    // The share token is also answered to a request without client keys.
    const keysOptional = url.pathname === '/1/clouddrive/share/sharepage/token' && query.pr === undefined && query.fr === undefined
    if (!keysOptional && (query.pr !== this.config.pr || query.fr !== 'pc')) return refuse(400, 31001, `bad client keys pr=${query.pr ?? ''}`)

    const pus = /(?:^|;\s*)__pus=([^;]+)/.exec(header(request.headers, 'Cookie'))?.[1] ?? ''
    // Share pages open to anyone; a guest is the empty user.
    if (!this.users.has(pus) && !shareOnly) return refuse(401, 31001, 'require login [guest]')
    try {
      return this.route(request.method, url.pathname, query, body ?? {}, pus)
    } catch (error) {
      return refuse(400, 40000, error instanceof Error ? error.message : String(error))
    }
  }

  private ownFolder(user: string, fid: string): string {
    if (fid === '0' || fid === '' || fid === undefined) return this.rootOf(user)
    const node = this.nodes.get(fid)
    if (!node || node.owner !== user || !node.dir) throw new Error(`no folder ${fid}`)
    return fid
  }

  private route(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, user: string): FakeReply {
    const page = Math.max(1, Number(query._page ?? body.page ?? 1))
    const size = Math.max(1, Number(query._size ?? body.page_size ?? 50))
    const pageOf = <T>(list: T[]) => list.slice((page - 1) * size, page * size)

    switch (`${method} ${path}`) {
      case 'GET /1/clouddrive/file/sort': {
        if (size > this.maxPageSize) return refuse(400, 14001, 'Bad Parameter: [size]')
        const all = this.children(user, this.ownFolder(user, query.pdir_fid ?? '0'))
        const list = (this.repeatPages ? all.slice(0, size) : pageOf(all)).map((node) => this.entry(node))
        return ok({ list }, { _total: all.length, _page: page, _size: size, _count: list.length })
      }
      case 'GET /1/clouddrive/file/search': {
        const within = query.pdir_fid ? this.descendants(this.ownFolder(user, query.pdir_fid)) : this.descendants(this.rootOf(user))
        const all = within.filter((node) => node.file_name.includes(query.q ?? ''))
        const list = pageOf(all).map((node) => {
          const names = this.fullPath(node.fid).map((part) => part.file_name)
          return this.entry(node, { type: node.dir ? 0 : 1, path: `/${[...names, node.file_name].join('/')}` })
        })
        return ok({ list, total: all.length })
      }
      case 'GET /1/clouddrive/file/info': {
        const node = this.nodes.get(query.fid)
        if (!node || node.owner !== user) return refuse(404, 41001, 'file not found')
        const chain = this.fullPath(node.fid)
        return ok({ ...this.entry(node), full_path: chain.map((part) => ({ fid: part.fid, file_name: part.file_name })) })
      }
      case 'POST /1/clouddrive/file/download': {
        const list = ((body.fids as string[]) ?? []).map(String).flatMap((fid) => {
          const node = this.nodes.get(fid)
          if (!node || node.owner !== user || node.dir) return []
          return [{ ...this.entry(node), download_url: this.downloadUrl(fid) }]
        })
        return list.length > 0 ? ok(list) : refuse(404, 41001, 'file not found')
      }
      case 'POST /1/clouddrive/download/list': {
        const folder = this.ownFolder(user, String(((body.include_fids as string[]) ?? [])[0] ?? ''))
        const taskId = this.task(user, () => ({ status: 2 }))
        this.folderTasks.set(taskId, folder)
        return ok({ task_id: taskId })
      }
      case 'GET /1/clouddrive/download/list':
        return this.pollTask(query.task_id, user)
      case 'GET /1/clouddrive/download/list/export':
        return this.exportFolder(query.task_id, user)
      case 'POST /1/clouddrive/file': {
        const parent = this.ownFolder(user, String(body.pdir_fid ?? '0'))
        const [fid] = this.addNodes(user, parent, [{ name: String(body.file_name), children: [] }])
        return ok({ finish: true, fid })
      }
      case 'POST /1/clouddrive/file/rename': {
        const node = this.nodes.get(String(body.fid))
        if (!node || node.owner !== user) return refuse(404, 41001, 'file not found')
        node.file_name = String(body.file_name)
        node.updated_at = this.clock++
        return ok({})
      }
      case 'POST /1/clouddrive/file/delete': {
        for (const fid of (body.filelist as string[]) ?? []) if (this.nodes.get(fid)?.owner === user) this.remove(fid)
        return ok({ task_id: this.task(user, () => ({ status: 2 })), finish: true })
      }
      case 'POST /1/clouddrive/file/move': {
        const target = this.ownFolder(user, String(body.to_pdir_fid))
        for (const fid of (body.filelist as string[]) ?? []) {
          const node = this.nodes.get(fid)
          if (node?.owner === user) node.pdir_fid = target
        }
        return ok({ task_id: this.task(user, () => ({ status: 2 })), finish: true })
      }
      case 'POST /1/clouddrive/file/copy': {
        const target = this.ownFolder(user, String(body.to_pdir_fid))
        const fids = ((body.filelist as string[]) ?? []).map(String)
        if (fids.length === 0 || fids.some((fid) => this.nodes.get(fid)?.owner !== user)) return refuse(400, 41001, 'file not found')
        return ok({ task_id: this.task(user, () => ({ status: 2, copied: fids.map((fid) => this.copyInto(user, fid, target)) })) })
      }
      case 'GET /1/clouddrive/task':
        return this.pollTask(query.task_id, user)
      case 'POST /1/clouddrive/share':
        return this.createShare(user, body)
      case 'POST /1/clouddrive/share/password': {
        const share = [...this.shares.values()].find((entry) => entry.share_id === String(body.share_id))
        if (!share || share.owner !== user) return refuse(404, 41006, '分享不存在')
        if (typeof body.password === 'string' && body.password !== '') share.passcode = body.password
        return ok({ share_url: this.shareUrl(share), passcode: share.passcode, pwd_id: share.pwd_id, share_id: share.share_id })
      }
      case 'POST /1/clouddrive/share/sharepage/token': {
        const share = this.shares.get(String(body.pwd_id))
        if (!share) return refuse(404, 41006, '分享不存在')
        if (share.expired) return refuse(400, 41019, '分享已过期')
        const given = String(body.passcode ?? body.share_pwd ?? '')
        if (share.passcode && given !== share.passcode && !share.savedBy.has(user)) {
          // The refusal still names the share.
          return json(400, { status: 400, code: 41008, message: '提取码错误', data: { title: share.title } })
        }
        return ok({ stoken: `st-${share.pwd_id}`, title: share.title })
      }
      case 'GET /1/clouddrive/share/sharepage/detail': {
        const share = this.shareOf(query.pwd_id, query.stoken)
        const folder = query.pdir_fid ?? '0'
        if (folder !== '0' && !this.inShare(share, folder)) return refuse(404, 41001, 'file not found')
        const all = (folder === '0' ? share.topFids.map((fid) => this.nodes.get(fid)!) : this.children(share.owner, folder)).filter(Boolean)
        const list = pageOf(all).map((node) => this.shareEntry(node))
        const top = share.topFids.map((fid) => this.nodes.get(fid)!)
        return ok(
          {
            list,
            is_owner: share.owner === user ? 1 : 0,
            share: {
              title: share.title,
              share_id: share.share_id,
              size: top.reduce((sum, node) => sum + (node.dir ? this.descendants(node.fid).reduce((s, n) => s + n.size, 0) : node.size), 0),
              file_num: top.length,
              file_only_num: this.fileCount(share.topFids),
              first_fid: share.topFids[0] ?? '',
            },
          },
          { _total: all.length, _page: page, _size: size, _count: list.length },
        )
      }
      case 'GET /1/clouddrive/archive/right_times': {
        const node = this.archiveNode(user, query.fid ?? '')
        if (!node) return refuse(404, 41001, 'file not found')
        return ok({ fid: node.fid, remain_times: 10 })
      }
      case 'POST /1/clouddrive/file/system_path':
        if (body.scene !== 'unarchive') return refuse(400, 40000, 'bad scene')
        return ok({ path: '/来自：解压' })
      case 'POST /1/clouddrive/archive/preview_tree': {
        const node = this.archiveNode(user, String(body.fid ?? ''))
        if (!node) return refuse(404, 41001, 'file not found')
        const parent = Number(body.path_no ?? 0)
        const file_list = node.archive!
          .filter((member) => member.parent_no === parent)
          .map(({ parent_no: _parent, ...member }) => member)
        return ok({ file_list })
      }
      case 'GET /1/clouddrive/share/mypage/detail': {
        const own = [...this.shares.values()].filter((share) => share.owner === user).sort((a, b) => b.created_at - a.created_at)
        const list = pageOf(own).map((share) => ({
          share_id: share.share_id,
          pwd_id: share.pwd_id,
          title: share.title,
          share_url: this.shareUrl(share),
          passcode: share.passcode,
          expired_type: 1,
          created_at: share.created_at,
          file_num: share.topFids.length,
          status: share.expired ? 3 : 1,
          click_pv: share.click_pv,
          save_pv: share.save_pv,
          download_pv: share.download_pv,
        }))
        return ok({ list }, { _total: own.length, _page: page, _size: size, _count: list.length })
      }
      case 'POST /1/clouddrive/share/delete': {
        const ids = ((body.share_ids as unknown[]) ?? []).map(String)
        for (const share of [...this.shares.values()]) if (share.owner === user && ids.includes(share.share_id)) this.shares.delete(share.pwd_id)
        return ok({})
      }
      case 'POST /1/clouddrive/share/sharepage/select_file_stat': {
        const share = this.shareOf(String(body.pwd_id), String(body.stoken))
        return ok({ include_items: this.fileCount(share.topFids), user_remain_capacity: 1 << 30, include_items_size: 0 })
      }
      case 'POST /1/clouddrive/share/sharepage/save':
        return query.entry === 'update_share' ? this.incrementalSave(user, body) : this.save(user, body)
      case 'POST /1/clouddrive/share/update_list': {
        const list = [...this.shares.values()]
          .filter((share) => share.savedBy.has(user))
          .map((share) => ({ pwd_id: share.pwd_id, title: share.title, save_as_status: 1, show_more_update: this.pending(share, user).length > 0 ? 1 : 0 }))
        return ok({ list: pageOf(list) }, { _total: list.length })
      }
      case 'POST /1/clouddrive/share/inc_update_list': {
        const share = this.shareOf(String(body.pwd_id), String(body.stoken))
        if (!share.savedBy.has(user)) return refuse(400, 41043, '用户未转存过此分享')
        const all = this.pending(share, user)
        const list = pageOf(all).map((node) => this.shareEntry(node))
        return ok({ share_inc_update: { list, total: all.length }, finish: page * size >= all.length })
      }
      default:
        return this.groups.route(method, path, query, body, user) ?? refuse(404, 404, `unknown ${method} ${path}`)
    }
  }

  /** An archive file the user may preview: one of its own, or one inside any share. */
  private archiveNode(user: string, fid: string): FakeNode | undefined {
    const node = this.nodes.get(fid)
    if (!node?.archive) return undefined
    if (node.owner === user || [...this.shares.values()].some((share) => this.inShare(share, fid))) return node
    return undefined
  }

  private shareOf(pwdId: string, stoken: string): FakeShare {
    const share = this.shares.get(pwdId)
    if (!share) throw new Error('分享不存在')
    if (stoken !== `st-${share.pwd_id}`) throw new Error('stoken 无效')
    return share
  }

  private pending(share: FakeShare, user: string): FakeNode[] {
    const saved = share.incSaved.get(user) ?? new Set()
    return share.updates.filter((fid) => !saved.has(fid) && this.nodes.has(fid)).map((fid) => this.nodes.get(fid)!)
  }

  private save(user: string, body: Record<string, unknown>): FakeReply {
    const share = this.shareOf(String(body.pwd_id), String(body.stoken))
    const fids = ((body.fid_list as string[]) ?? []).map(String)
    const tokens = ((body.fid_token_list as string[]) ?? []).map(String)
    if (fids.length === 0 || fids.some((fid, index) => !this.inShare(share, fid) || tokens[index] !== `tok-${fid}`)) {
      return refuse(400, 41009, '分享文件不存在或令牌无效')
    }
    const target = this.ownFolder(user, String(body.to_pdir_fid ?? '0'))
    const count = this.fileCount(fids)
    const taskId = this.task(user, () => {
      if (count > this.saveLimit) return { reply: refuse(404, 41014, '分享的文件数超出单次转存上限') }
      const copies = fids.map((fid) => this.copyInto(user, fid, target))
      share.savedBy.add(user)
      const saved = share.incSaved.get(user) ?? new Set()
      for (const fid of share.updates) saved.add(fid)
      share.incSaved.set(user, saved)
      return {
        status: 2,
        save_as: {
          save_as_top_fids: copies,
          to_pdir_fid: target,
          to_pdir_name: this.nodes.get(target)?.file_name ?? '',
          save_as_sum_num: count,
        },
      }
    })
    return ok({ task_id: taskId })
  }

  private incrementalSave(user: string, body: Record<string, unknown>): FakeReply {
    const share = this.shareOf(String(body.pwd_id), String(body.stoken))
    if (!share.savedBy.has(user)) return refuse(400, 41043, '用户未转存过此分享')
    const wanted = new Set(((body.fid_token_list as string[]) ?? []).map(String))
    const items = this.pending(share, user).filter((node) => wanted.has(`tok-${node.fid}`))
    if (items.length === 0) return refuse(400, 41040, '没有新增文件')
    const target = this.ownFolder(user, String(body.to_pdir_fid ?? '0'))
    const taskId = this.task(user, () => {
      if (share.fail41013 > 0) {
        share.fail41013--
        return { status: -1, save_as: { error_message: '转存失败 [41013] 请稍后重试' } }
      }
      const copies = items.map((node) => this.copyInto(user, node.fid, target))
      const saved = share.incSaved.get(user) ?? new Set()
      for (const node of items) saved.add(node.fid)
      share.incSaved.set(user, saved)
      return {
        status: 2,
        save_as: { save_as_top_fids: copies, to_pdir_fid: target, to_pdir_name: this.nodes.get(target)?.file_name ?? '', save_as_sum_num: items.length },
      }
    })
    return ok({ task_id: taskId })
  }

  private createShare(user: string, body: Record<string, unknown>): FakeReply {
    const fids = ((body.fid_list as string[]) ?? []).map(String)
    if (fids.length === 0 || fids.some((fid) => this.nodes.get(fid)?.owner !== user)) return refuse(400, 41001, 'file not found')
    const make = (): Record<string, unknown> => {
      if (fids.length > this.shareLimit) return { status: 3, error_code: 41002, error_msg: '文件个数超出限制' }
      const share = this.makeShare(user, String(body.title ?? ''), fids, typeof body.passcode === 'string' ? body.passcode : '')
      return { status: 2, share_id: share.share_id }
    }
    if (this.config.syncShareCreation) {
      const made = make()
      const task_resp =
        made.status === 2
          ? { code: 0, data: { share_id: made.share_id } }
          : { code: made.error_code, message: made.error_msg, data: { creation_snapshot: { invalid_reason: made.error_msg } } }
      return ok({ task_sync: true, task_resp })
    }
    return ok({ task_id: this.task(user, make) })
  }

  private pollTask(taskId: string, user: string): FakeReply {
    const task = this.tasks.get(taskId)
    if (!task || task.user !== user) return refuse(404, 32003, 'task not found')
    if (task.pollsLeft > 0) {
      task.pollsLeft--
      return ok({ task_id: taskId, status: 1 }, { tq_gap: this.tqGap })
    }
    task.result ??= task.finish()
    if ('reply' in task.result) return task.result.reply as FakeReply
    const refused = task.result.error_code
    if (this.config.name === 'uc' && refused !== undefined) {
      // The UC drive answers a refused task with its code and the reason.
      const reason = task.result.error_msg
      return json(200, { status: 200, code: refused, message: reason, data: { creation_snapshot: { invalid_reason: reason } } })
    }
    return ok({ task_id: taskId, ...task.result }, { tq_gap: this.tqGap })
  }
}
