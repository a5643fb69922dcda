// The drive's share subscriptions (query, add, list) with the slot's
// cookie, and the share identity they are keyed by.
import { NativeHttpClient } from '../../bridge/http'
import { messageOf } from '../../bridge/errors'
import { linkPassCode } from '../autoSync'
import { asRecord, text } from '../../bridge/json'
import { APP_ID, errnoOf, makeLogid, panUrl, readJsonReply } from './common'
import { BaiduShareParser } from './shareParser'

export const MOBILE_USER_AGENT = 'netdisk;13.9.0;iPhone12ProMax;ios-iphone;17.1.1;zh_CN'
const SUBSCRIBE_USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36'

export const num = (value: unknown): number => (typeof value === 'number' ? value : Number(value)) || 0
export const b64 = (text: string) => btoa(unescape(encodeURIComponent(text)))

export function form(fields: Record<string, string>): string {
  return new URLSearchParams(fields).toString()
}

export interface SubscriptionRecord {
  uk: string
  shareId: string
  shortUrl: string
  shortLink: string
  sekey: string
  noticeType: number
  status: number
  shareFileList: Record<string, unknown>[]
  mtime: number
}

/** The drive's share-subscription calls, with the slot's cookie. */
export class BaiduSubscribeService {
  private readonly http: NativeHttpClient

  constructor(private readonly cookie: string) {
    this.http = new NativeHttpClient({
      Cookie: cookie,
      'User-Agent': SUBSCRIBE_USER_AGENT,
      'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8',
      'X-Requested-With': 'XMLHttpRequest',
    })
  }

  private pcCommon(): string {
    const baiduid = /(?:^|;)\s*BAIDUID=([^;]*)/.exec(this.cookie)?.[1] ?? ''
    const devuid = (/^[0-9A-Fa-f]+/.exec(baiduid)?.[0] ?? '').slice(0, 32) || 'lumdra'
    return `clienttype=8&version=7.45.0.109&channel=Uniyunguanjia_netdisk&devuid=${devuid}&app_id=${APP_ID}&logid=${encodeURIComponent(b64(encodeURIComponent(baiduid)))}`
  }

  async shareIdentity(link: string, extractCode = ''): Promise<{ uk: string; shareId: string } | null> {
    const fromPage = await this.identityFromPage(link)
    if (fromPage) return fromPage
    const code = extractCode || linkPassCode(link)
    if (!code) return null
    try {
      const answer = await new BaiduShareParser().listShareDir({ shareUrl: link, extractCode: code, dirPath: '/', userCookie: this.cookie })
      return answer.shareid && answer.uk ? { uk: answer.uk, shareId: answer.shareid } : null
    } catch {
      return null
    }
  }

  private async identityFromPage(link: string): Promise<{ uk: string; shareId: string } | null> {
    try {
      const reply = asRecord(await this.http.get(link.replace(/^http:\/\/(?!127\.|localhost)/, 'https://')))
      const page = text(reply.body ?? reply.data ?? '')
      const uk = /(?:share_uk|extent_int3)"?\s*[:=]\s*"?(\d+)/.exec(page)?.[1]
      const shareId = /shareid"?\s*[:=]\s*"?(\d+)/.exec(page)?.[1]
      if (uk && shareId) return { uk, shareId }
    } catch {
      // no identity from the page
    }
    return null
  }

  private async subscribeCall(method: 'query' | 'add', identity: { uk: string; shareId: string }, link: string, sekey?: string) {
    const fields: Record<string, string> = { method, list: JSON.stringify([{ uk: Number(identity.uk), share_id: Number(identity.shareId) }]) }
    if (sekey) fields.sekey = sekey
    return readJsonReply(
      await this.http.post(`${panUrl('/share/subscribe')}?${this.pcCommon()}`, { body: form(fields), headers: { Referer: link, Origin: panUrl('') } }),
    )
  }

  async checkSubscription(link: string, extractCode = ''): Promise<{ isSubscribed: boolean; shareId?: string; uk?: string }> {
    const identity = await this.shareIdentity(link, extractCode)
    if (!identity) return { isSubscribed: false }
    try {
      const reply = await this.subscribeCall('query', identity, link)
      const first = asRecord((asRecord(reply.data).list as unknown[] | undefined)?.[0])
      const subscribed = errnoOf(reply) === 0 && Object.keys(first).length > 0 && num(first.status) === 0
      return { isSubscribed: subscribed, shareId: identity.shareId, uk: identity.uk }
    } catch {
      return { isSubscribed: false, shareId: identity.shareId, uk: identity.uk }
    }
  }

  async subscribe(link: string, extractCode: string): Promise<{ success: boolean; message: string; isFirstSubscribe?: boolean }> {
    try {
      const identity = await this.shareIdentity(link, extractCode)
      if (!identity) return { success: false, message: '无法获取分享信息' }
      const answerOf = (reply: Record<string, unknown>) => (errnoOf(reply) === 0 ? asRecord((reply.data as unknown[] | undefined)?.[0]) : {})
      let answer = answerOf(await this.subscribeCall('add', identity, link))
      if (!('result' in answer) || num(answer.result) !== 0) {
        const code = extractCode || /[?&]pwd=([^&]*)/.exec(link)?.[1] || ''
        const verify = readJsonReply(
          await this.http.post(panUrl(`/share/verify?shareid=${identity.shareId}&uk=${identity.uk}&clienttype=1&app_id=${APP_ID}&logid=${encodeURIComponent(makeLogid())}`), {
            body: form({ pwd: code, vcode: '' }),
            headers: { Referer: link, 'User-Agent': MOBILE_USER_AGENT },
          }),
        )
        const sekey = errnoOf(verify) === 0 && verify.randsk ? decodeURIComponent(text(verify.randsk)) : ''
        answer = answerOf(await this.subscribeCall('add', identity, link, sekey))
      }
      if ('result' in answer && num(answer.result) === 0) return { success: true, message: '订阅成功', isFirstSubscribe: answer.first_subscribe === true || num(answer.first_subscribe) === 1 }
      return { success: false, message: 'result' in answer ? `订阅失败，错误码: ${text(answer.result)}` : '订阅失败' }
    } catch (error) {
      return { success: false, message: messageOf(error) }
    }
  }

  async listSubscriptions(): Promise<SubscriptionRecord[]> {
    try {
      const reply = readJsonReply(await this.http.get(`${panUrl('/share/subscribe')}?method=list&${this.pcCommon()}`, { headers: { Referer: panUrl('/disk/main') } }))
      if (errnoOf(reply) !== 0) return []
      return ((asRecord(reply.data).list as unknown[]) ?? []).map((raw) => {
        const entry = asRecord(raw)
        const info = asRecord(entry.share_link_info)
        return {
          uk: text(info.uk),
          shareId: text(entry.share_id),
          shortUrl: text(info.short_url),
          shortLink: text(info.short_link),
          sekey: text(info.code),
          noticeType: num(entry.notice_type),
          status: num(entry.status),
          shareFileList: Array.isArray(info.share_file_list) ? (info.share_file_list as Record<string, unknown>[]) : [],
          mtime: num(info.mtime),
        }
      })
    } catch {
      return []
    }
  }
}
