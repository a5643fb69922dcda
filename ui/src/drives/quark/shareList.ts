// The user's own Quark shares: listing them with their counters, and
// cancelling them.
import { NativeHttpClient } from '../../bridge/http'
import { endpoint } from '../../bridge/endpoints'
import { asList, asRecord, clientKeys, failureReply, replyMessage, type Json } from '../common/fid/protocol'
import { messageOf } from '../common/wait'
import type { OwnSharePage, OwnShareRecord, ShareListService } from '../contract'
import { QUARK_PROFILE } from './profile'

export const QUARK_NOT_SIGNED_IN = '未登录夸克网盘'
const USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36'
// The drive answers these calls from a fixed forwarded address.
const FORWARDED_FOR = '114.114.114.114'

const counter = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : -1)

// Dead at status 3; a share may also be partly in violation, and may carry its own state text.
function ownRecord(raw: Json): OwnShareRecord {
  const violation = raw.partial_violation === true
  const valid = typeof raw.is_valid === 'boolean' ? raw.is_valid : raw.status !== 3 && !violation
  const stateText = typeof raw.status_text === 'string' && raw.status_text !== '' ? raw.status_text : raw.status === 3 ? '已删除' : violation ? '违规' : '正常'
  return {
    id: String(raw.share_id ?? ''),
    title: typeof raw.title === 'string' && raw.title !== '' ? raw.title : '未命名分享',
    url: String(raw.share_url ?? ''),
    passcode: String(raw.passcode ?? ''),
    permanent: typeof raw.expired_type === 'number' ? raw.expired_type === 1 : true,
    createdAt: typeof raw.created_at === 'number' ? raw.created_at : 0,
    fileCount: typeof raw.file_num === 'number' ? raw.file_num : 0,
    valid,
    stateText,
    viewCount: counter(raw.click_pv),
    saveCount: counter(raw.save_pv),
    downloadCount: counter(raw.download_pv),
    original: raw,
  }
}

export class QuarkShareListService implements ShareListService {
  private cookie: string

  constructor(cookie: string) {
    this.cookie = cookie ?? ''
  }

  updateCookie(cookie: string): void {
    this.cookie = cookie
  }

  private client(): NativeHttpClient {
    if (!this.cookie) throw new Error(QUARK_NOT_SIGNED_IN)
    const web = endpoint(QUARK_PROFILE.webRole)
    return new NativeHttpClient({
      Cookie: this.cookie,
      Accept: 'application/json, text/plain, */*',
      'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8',
      'Cache-Control': 'no-cache',
      Origin: web,
      Referer: `${web}/`,
      'User-Agent': USER_AGENT,
      'X-Forwarded-For': FORWARDED_FOR,
    })
  }

  // The reply, or the drive's refusal carried by an error status.
  private async call(send: () => Promise<unknown>, fallback: string): Promise<Json> {
    let reply: Json
    try {
      reply = asRecord(await send())
    } catch (error) {
      const refused = failureReply(error)
      throw new Error((refused && replyMessage(refused)) || messageOf(error) || fallback)
    }
    if (reply.status !== 200 || reply.code !== 0) throw new Error(replyMessage(reply) || fallback)
    return reply
  }

  async getShareListPage(page: number, size: number): Promise<OwnSharePage> {
    const http = this.client()
    const reply = await this.call(
      () =>
        http.get(endpoint(QUARK_PROFILE.apiRole) + '/1/clouddrive/share/mypage/detail', {
          params: {
            ...clientKeys(QUARK_PROFILE),
            _page: page,
            _size: size,
            _order_field: 'created_at',
            _order_type: 'desc',
            _fetch_total: '1',
            _fetch_notify_follow: '1',
          },
        }),
      '获取分享链接列表失败',
    )
    const data = asRecord(reply.data)
    const list = asList(data.list).map(ownRecord)
    const total = Number(asRecord(reply.metadata)._total ?? data.total ?? list.length)
    return { list, total: Number.isFinite(total) ? total : list.length }
  }

  async deleteShare(ids: string[]): Promise<void> {
    const http = this.client()
    await this.call(
      () =>
        http.post(endpoint(QUARK_PROFILE.apiRole) + '/1/clouddrive/share/delete', {
          params: clientKeys(QUARK_PROFILE),
          body: JSON.stringify({ share_ids: ids }),
          headers: { 'Content-Type': 'application/json' },
        }),
      '删除分享链接失败',
    )
  }

  /** One page per call: nothing runs across calls. */
  stopScan(): void {}
}
