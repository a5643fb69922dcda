// Sign-in of the fake Baidu drive: its users (cookie, bdstoken and
// open-platform tokens), the token refresh and the account calls, and the
// ids and clock every other part of the drive draws from.
import type { RecordedRequest } from '../common/wire'
import { cookieOf, json, type FakeReply, type FakeRequest } from './wire'
import type { BaiduFakeConfig, FakeUser } from './records'

export class FakeBaiduSignIn {
  /** Every request the drive received, in order. */
  readonly requests: RecordedRequest[] = []
  readonly users = new Map<number, FakeUser>()
  protected readonly expiredTokens = new Set<string>()
  protected nextId = 1000
  protected clock = 1_700_000_000

  constructor(readonly config: BaiduFakeConfig) {}

  protected id(): number {
    return this.nextId++
  }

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

  protected cookieUser(request: FakeRequest): FakeUser | undefined {
    const bduss = cookieOf(request.headers, 'BDUSS')
    return [...this.users.values()].find((user) => user.bduss === bduss && bduss !== '')
  }

  protected tokenUser(token: string | undefined): FakeUser | 'expired' | undefined {
    if (!token) return undefined
    if (this.expiredTokens.has(token)) return 'expired'
    return [...this.users.values()].find((user) => user.accessToken === token)
  }

  /** The user behind a cookie and its bdstoken (a wrong token is refused). */
  protected webUser(request: FakeRequest, query: Record<string, string>): FakeUser | undefined {
    const user = this.cookieUser(request)
    if (!user) return undefined
    if (query.bdstoken !== undefined && query.bdstoken !== user.bdstoken) return undefined
    return user
  }

  /** The calls this part answers; null for any other. */
  protected signInRoute(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>): FakeReply | null {
    switch (`${request.method} ${path}`) {
      case 'GET /api/gettemplatevariable': {
        const user = this.cookieUser(request)
        if (!user) return json(200, { errno: -6, show_msg: '请先登录' })
        return json(200, { errno: 0, result: { bdstoken: user.bdstoken, token: 'tk' } })
      }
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
      default:
        return null
    }
  }
}
