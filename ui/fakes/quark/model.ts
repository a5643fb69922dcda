// A stateful in-memory Quark-protocol drive (the UC drive is a configuration
// of it): users' folder trees, shares, server-side tasks and the drive's
// error codes, behind one request handler that takes what `http_request`
// sends and answers what it returns. Every request is recorded. The drive is
// built up by surface: sign-in (signin.ts), the trees (tree.ts), shares
// (shares.ts) and tasks (tasks.ts); this file routes a request to them.
//
//   const drive = new FakeDrive(QUARK_FAKE)
//   const user = drive.addUser('pus-1')
//   drive.addShare({ title: '合集', items: [{ name: 'a.mp4', size: 10 }] })
//
// Files have contents (`fileBytes`), fetched from the web host through the
// links of the download calls (`serveDownload`).
import { recordRequest, type FakeReply, type FakeRequest, type RecordedRequest } from '../common/wire'
import { FakeQuarkGroups } from './groups'
import { SHARE_ONLY_PATHS, SHARE_PATHS_ON_API, pagingOf, type Injected } from './records'
import { FakeQuarkTasks } from './tasks'
import { header, json, refuse } from './wire'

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

export class FakeDrive extends FakeQuarkTasks {
  readonly groups = new FakeQuarkGroups()
  private readonly injected: Injected[] = []

  /** The next `times` requests whose path is `path` answer `status` with `body` (or the text `raw`). */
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

  private route(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, user: string): FakeReply {
    const paging = pagingOf(query, body)
    return (
      this.treeRoute(method, path, query, body, user, paging) ??
      this.shareRoute(method, path, query, body, user, paging) ??
      this.taskRoute(method, path, query, body, user) ??
      this.groups.route(method, path, query, body, user) ??
      refuse(404, 404, `unknown ${method} ${path}`)
    )
  }
}
