// A stateful in-memory Baidu drive: users' trees (by full path, with
// numeric fs_ids), share links with pass codes and captchas, server-side
// save tasks, open-platform tokens, the directory export (exportDir.ts),
// folder statistics (dirsize.ts) and the drive's errnos, behind one
// request handler that takes what `http_request` sends and answers what it
// returns. The web API and the open platform live on the one web host, as
// on the real drive. Every request is recorded. The drive is built up by
// surface: sign-in (signin.ts), the trees (tree.ts), shares (shares.ts)
// and save tasks (tasks.ts); this file routes a request to them.
//
//   const drive = new FakeBaidu(BAIDU_FAKE)
//   const user = drive.addUser('u1')           // {uk, cookie, accessToken, refreshToken}
//   drive.addUser('u2', { bduss: 'b2', bdstoken: 'bdstoken-2' })
//   const share = drive.addShare({ items: [{ name: 'a.mp4', size: 10 }], pwd: 'ab12' })
import { recordRequest, type RecordedRequest } from '../common/wire'
import { FakeBaiduDirsize } from './dirsize'
import { FakeBaiduExports } from './exportDir'
import { FakeBaiduGroups } from './groups'
import { normalise, type BaiduFakeConfig, type Injected } from './records'
import { FakeBaiduTasks } from './tasks'
import { json, type FakeReply, type FakeRequest } from './wire'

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

export class FakeBaidu extends FakeBaiduTasks {
  readonly groups = new FakeBaiduGroups(() => [...this.users.values()], {
    node: (fsId) => this.nodes.get(fsId),
    find: (owner, path) => this.find(owner, path),
    addNodes: (owner, parent, seeds) => this.addNodes(owner, parent, seeds),
    children: (owner, dir) => this.children(owner, dir),
  })
  private readonly injected: Injected[] = []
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

  constructor(config: BaiduFakeConfig) {
    super(config)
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

  /** The next `times` requests of `route` ("<path>" or "<path>#<method>") answer `status` with `body`. */
  failNext(route: string, times: number, status: number, body: Record<string, unknown>): void {
    this.injected.push({ route, times, status, body })
  }

  /** Forgets every injected failure still waiting. */
  clearFailures(): void {
    this.injected.length = 0
  }

  calls(path: string, method?: string): RecordedRequest[] {
    return this.requests.filter((request) => request.path === path && (method === undefined || request.query.method === method))
  }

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

  private route(request: FakeRequest, url: URL, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const path = url.pathname
    const answered =
      this.signInRoute(request, path, query, form) ??
      this.treeRoute(request, path, query, form) ??
      this.shareRoute(request, path, query, form) ??
      this.taskRoute(request, path, query, form)
    if (answered) return answered
    switch (`${request.method} ${path}`) {
      case 'POST /api/dirsize':
        return this.dirsize.start(this.cookieUser(request), form)
      case 'POST /api/taskquery':
        return this.dirsize.query(this.cookieUser(request), query)
      case 'POST /imbox/msg/pull':
        // The subscription notices' session here; group sessions in the group API.
        return this.imboxPull(request, form) ?? this.groups.handle(request, path, query, form, this.cookieUser(request)) ?? json(200, { errno: 0, sessions: [] })
      default:
        return this.exports.handle(request, path, query, form) ?? this.groups.handle(request, path, query, form, this.cookieUser(request)) ?? json(404, { errno: 404, error: `unknown ${request.method} ${path}` })
    }
  }
}
