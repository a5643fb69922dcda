// The user's own Baidu shares: the share records page by page, and
// cancelling shares in groups of 100.
import { NativeHttpClient } from '../../bridge/http'
import { asList, asRecord, text, type Json } from '../../bridge/json'
import { stoppableDelay } from '../common/wait'
import type { OwnSharePage, OwnShareRecord, ShareListService } from '../contract'
import { ensureBaiduCookie } from './baiduCookieGuard'
import { BdstokenCache, fetchBdstoken } from './bdstoken'
import { APP_ID, errnoOf, FORM_TYPE, panUrl, readJsonReply, sharePrefix } from './common'

export const BAIDU_NOT_SIGNED_IN = '未登录百度网盘'
const USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'
const CANCEL_GROUP = 100
const DEAD_MARKS = ['已被删除', '已过期', '已失效']

export interface BaiduShareListTimings {
  /** Between two pages and between two cancel groups. */
  gapMs: number
}

function fileCount(value: unknown): number {
  if (Array.isArray(value)) return value.length
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value)
      if (Array.isArray(parsed)) return parsed.length
    } catch {
      // Not a list: one item.
    }
  }
  return 1
}

const counter = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : -1)

export function baiduShareRecord(raw: Json): OwnShareRecord {
  const path = text(raw.typicalPath)
  const segments = path.split('/').filter((segment) => segment !== '')
  const title = segments.length > 0 ? segments[segments.length - 1] : path
  const filesDead = DEAD_MARKS.some((mark) => path.includes(mark))
  const valid = (raw.status === 0 || raw.status === undefined || raw.status === null) && !filesDead
  const shorturl = text(raw.shorturl)
  return {
    id: text(raw.shareId),
    title: title || '未命名分享',
    url: text(raw.shortlink) || `${sharePrefix()}${shorturl}`,
    passcode: text(raw.passwd),
    permanent: typeof raw.expiredType === 'number' ? raw.expiredType === 1 : true,
    createdAt: typeof raw.ctime === 'number' ? raw.ctime * 1000 : 0,
    fileCount: fileCount(raw.fsIds),
    valid,
    stateText: filesDead ? '文件已失效' : valid ? '正常' : '已失效',
    viewCount: counter(raw.vCnt),
    saveCount: counter(raw.tCnt),
    downloadCount: counter(raw.dCnt),
    original: raw,
  }
}

export class BaiduShareListService implements ShareListService {
  private readonly http: NativeHttpClient
  private readonly tokens: BdstokenCache
  private readonly timings: BaiduShareListTimings
  private stopped = false

  constructor(cookie: string, timings: Partial<BaiduShareListTimings> = {}) {
    this.timings = { gapMs: 120, ...timings }
    this.http = new NativeHttpClient({
      Cookie: cookie ?? '',
      'User-Agent': USER_AGENT,
      Accept: 'application/json, text/plain, */*',
      Referer: panUrl('/disk/main'),
    })
    this.tokens = new BdstokenCache(() => fetchBdstoken(this.http))
  }

  updateCookie(cookie: string): void {
    if (cookie === this.http.getCookie()) return
    this.http.setCookie(cookie)
    this.tokens.clear()
  }

  /** A cookie is needed: opens the Baidu sign-in when the slot has none. */
  async prepare(reason: string): Promise<boolean> {
    if (this.http.getCookie()) return true
    return ensureBaiduCookie(reason)
  }

  stopScan(): void {
    this.stopped = true
  }

  private async token(): Promise<string> {
    if (!this.http.getCookie()) throw new Error(BAIDU_NOT_SIGNED_IN)
    return this.tokens.get()
  }

  async getShareListPage(page: number, size: number): Promise<OwnSharePage> {
    this.stopped = false
    const bdstoken = await this.token()
    const list: OwnShareRecord[] = []
    let total = 0
    for (let at = Math.max(1, page); ; at++) {
      if (at > page) {
        await stoppableDelay(this.timings.gapMs, () => this.stopped)
        if (this.stopped) break
      }
      const reply = readJsonReply(
        await this.http.get(panUrl('/share/record'), {
          params: { page: at, num: 100, clienttype: 0, web: 1, app_id: APP_ID, order: 'time', desc: 1, bdstoken },
        }),
      )
      const errno = errnoOf(reply)
      if (errno !== 0) {
        if (at === page) throw new Error(`获取百度分享列表失败（errno=${errno ?? '未知'}）`)
        break
      }
      const records = asList(reply.list)
      list.push(...records.map(baiduShareRecord))
      total = Math.max(total, Number(reply.total) || 0)
      if (list.length >= size || records.length === 0 || Number(reply.nextpage) !== 1) break
    }
    const page_ = list.slice(0, size)
    return { list: page_, total: Math.max(total, page_.length) }
  }

  async deleteShare(ids: string[]): Promise<void> {
    this.stopped = false
    if (ids.length === 0) return
    const bdstoken = await this.token()
    for (let at = 0; at < ids.length; at += CANCEL_GROUP) {
      if (at > 0) {
        await stoppableDelay(this.timings.gapMs, () => this.stopped)
        if (this.stopped) return
      }
      const group = ids.slice(at, at + CANCEL_GROUP)
      const reply = asRecord(
        readJsonReply(
          await this.http.post(panUrl(`/share/cancel?bdstoken=${encodeURIComponent(bdstoken)}&clienttype=0&web=1&app_id=${APP_ID}&channel=chunlei`), {
            body: `shareid_list=${encodeURIComponent(`[${group.join(',')}]`)}`,
            headers: { 'Content-Type': FORM_TYPE },
          }),
        ),
      )
      const errno = errnoOf(reply)
      if (errno !== 0) throw new Error(`取消百度分享失败（errno=${errno ?? '未知'}）`)
    }
  }
}
