// The Baidu account service: one web cookie, cleaned, with the drive web
// API's write token (`bdstoken`), the account's user details and `uk`, and
// checks of the cookie. Requests go through the page's HTTP client.
import { NativeHttpClient } from '../../bridge/http'
import { endpoint } from '../../bridge/endpoints'
import type { AccountUserInfo } from '../../config/diskTypes'
import { httpStatus, messageOf } from '../../bridge/errors'

const USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 Safari/537.36'
const APP_ID = '250528'
export const EXPIRED = '百度网盘登录已过期，请重新扫码登录'
export const DEFAULT_BAIDU_USER = '百度网盘用户'

export const VALIDATE_TOKEN_MS = 15000
export const VALIDATE_USER_MS = 5000
export const CONNECTION_TEST_MS = 10000

export interface BaiduUserInfo {
  username: string
  uk?: string
  avatar_url?: string
  vip_type: number
}

type Reply = Record<string, unknown>

const CONTROL = /[\u0000-\u001F\u007F-\u009F]/g
const HAS_CONTROL = /[\u0000-\u001F\u007F-\u009F]/

function within<T>(work: Promise<T>, ms: number, timeoutText: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(timeoutText)), ms)
  })
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer))
}

/** A reply as text: the reply itself when it is one, else its `body`, else its `data`. */
function replyText(reply: unknown): string {
  if (typeof reply === 'string') return reply
  const record = (reply ?? {}) as Reply
  if (typeof record.body === 'string') return record.body
  if (typeof record.data === 'string') return record.data
  return ''
}

const present = (value: unknown) => value !== undefined && value !== null

/** The cookie on one line with single blanks and no control characters. */
export function cleanBaiduCookie(cookie: string): string {
  const oneLine = String(cookie ?? '')
    .trim()
    .replace(/[\r\n\t]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
  if (HAS_CONTROL.test(oneLine)) console.warn('Cookie包含控制字符，正在清理...')
  return oneLine.replace(CONTROL, '')
}

export class BaiduAuthService {
  readonly httpClient: NativeHttpClient
  private bdstoken = ''
  private readonly web = endpoint('baidu_pan')

  constructor(cookie: string) {
    console.log('Cookie清理前长度:', String(cookie ?? '').length)
    const clean = cleanBaiduCookie(cookie)
    console.log('Cookie清理后长度:', clean.length)
    this.httpClient = new NativeHttpClient({
      'User-Agent': USER_AGENT,
      Accept: 'application/json;charset=UTF-8',
      'Content-Type': 'application/x-www-form-urlencoded',
      Cookie: clean,
    })
    console.log('BaiduAuthService初始化完成')
  }

  /** The cleaned cookie this instance sends. */
  get cookie(): string {
    return this.httpClient.getCookie() ?? ''
  }

  /** The write token, fetched once per instance; throws when the drive gives none. */
  async getBdsToken(): Promise<string> {
    if (this.bdstoken) return this.bdstoken
    const reply = await this.httpClient.get<Reply>(`${this.web}/api/gettemplatevariable`, {
      params: { clienttype: 0, app_id: APP_ID, web: 1, fields: JSON.stringify(['bdstoken', 'token']) },
    })
    const result = reply?.result as Reply | undefined
    if (reply?.errno === 0 && result?.bdstoken) {
      this.bdstoken = String(result.bdstoken)
      return this.bdstoken
    }
    throw new Error(`获取bdstoken失败，错误码: ${String(reply?.errno)}，响应: ${JSON.stringify(reply)}`)
  }

  /** The account's user details; throws with the drive's reason. */
  async getUserInfo(): Promise<BaiduUserInfo> {
    let reply: Reply
    try {
      reply = await this.httpClient.get<Reply>(`${this.web}/rest/2.0/xpan/nas`, {
        params: { method: 'uinfo' },
        headers: {
          Accept: 'application/json, text/plain, */*',
          'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8',
          Referer: `${this.web}/disk/main`,
        },
      })
    } catch (error) {
      const text = messageOf(error)
      if (httpStatus(error) === 401 || text.includes('未登录')) throw new Error(EXPIRED)
      if (httpStatus(error) === 403) throw new Error('访问被拒绝，请检查Cookie权限')
      if (text.includes('timeout')) throw new Error('请求超时，请检查网络连接')
      throw error
    }
    if (reply?.errno === 0) {
      const info: BaiduUserInfo = {
        username: String(reply.baidu_name || reply.netdisk_name || DEFAULT_BAIDU_USER),
        vip_type: typeof reply.vip_type === 'number' ? reply.vip_type : 0,
      }
      if (present(reply.uk)) info.uk = String(reply.uk)
      if (present(reply.avatar_url)) info.avatar_url = String(reply.avatar_url)
      return info
    }
    if (reply?.errno === -6) throw new Error(EXPIRED)
    throw new Error('获取用户信息失败: ' + (typeof reply?.errmsg === 'string' && reply.errmsg ? reply.errmsg : 'Unknown error'))
  }

  /** Whether the cookie reaches the drive, with its user when that answers in time. */
  async validateCookie(): Promise<{ success: true; userInfo: BaiduUserInfo | { username: string } } | { success: false; error: string }> {
    try {
      const token = await within(this.getBdsToken(), VALIDATE_TOKEN_MS, 'Cookie验证超时')
      if (!token) return { success: false, error: 'Cookie无效或已过期' }
      let userInfo: BaiduUserInfo | null = null
      try {
        userInfo = await within(this.getUserInfo(), VALIDATE_USER_MS, '获取用户信息超时')
      } catch (error) {
        console.warn('[BaiduAuthService] 获取用户信息失败:', messageOf(error))
      }
      return { success: true, userInfo: userInfo ?? { username: DEFAULT_BAIDU_USER } }
    } catch (error) {
      const text = messageOf(error)
      if (text.includes('超时')) return { success: false, error: '请求超时，请检查网络连接' }
      if (httpStatus(error) === 401) return { success: false, error: 'Cookie已过期或无效，请重新获取' }
      if (httpStatus(error) === 403) return { success: false, error: 'Cookie权限不足，请检查Cookie是否完整' }
      if (text.includes('HTML页面')) return { success: false, error: 'Cookie已失效，返回了登录页面' }
      return { success: false, error: text || 'Cookie验证失败' }
    }
  }

  /** The digits of `uk` in a page: as a JSON member, as `uk` = or :, or as `share_uk`. */
  extractUkFromHtml(html: string): string | null {
    for (const pattern of [/"uk"\s*:\s*(\d+)/, /\buk"?\s*[:=]\s*"?(\d+)/, /\bshare_uk"?\s*[:=]\s*"?(\d+)/]) {
      const match = pattern.exec(html)
      if (match) return match[1]
    }
    return null
  }

  async getUkFromDiskMain(): Promise<string | null> {
    try {
      const reply = await this.httpClient.get<unknown>(`${this.web}/disk/main`, {
        headers: {
          Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8',
          Referer: `${this.web}/`,
          'Upgrade-Insecure-Requests': '1',
        },
        preserveRawCookie: true,
      })
      const uk = this.extractUkFromHtml(replyText(reply))
      return uk && uk !== '0' ? uk : null
    } catch {
      return null
    }
  }

  async getUkFromTemplateVariable(): Promise<string | null> {
    try {
      const reply = await this.httpClient.get<Reply>(`${this.web}/api/gettemplatevariable`, {
        params: {
          clienttype: 0,
          app_id: APP_ID,
          web: 1,
          fields: JSON.stringify(['bdstoken', 'token', 'uk', 'isdocuser', 'servertime']),
        },
        headers: {
          Accept: 'application/json, text/javascript, */*; q=0.01',
          'X-Requested-With': 'XMLHttpRequest',
          Referer: `${this.web}/disk/main`,
        },
        preserveRawCookie: true,
      })
      if (reply?.errno !== 0) console.warn('gettemplatevariable 获取 uk 失败:', reply?.errno)
      const uk = (reply?.result as Reply | undefined)?.uk
      const text = present(uk) ? String(uk) : ''
      return text && text !== '0' ? text : null
    } catch {
      return null
    }
  }

  async testFileListAccess(): Promise<boolean> {
    try {
      const bdstoken = await this.getBdsToken()
      const reply = await this.httpClient.get<Reply>(`${this.web}/api/list`, {
        params: { order: 'name', desc: '0', showempty: '0', web: '1', page: '1', num: '1', dir: '/', bdstoken },
      })
      return reply?.errno === 0
    } catch {
      return false
    }
  }

  async testConnection(): Promise<{ success: true } | { success: false; error: string }> {
    try {
      await within(this.httpClient.get(this.web), CONNECTION_TEST_MS, '连通性测试超时')
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error, '连通性测试失败') }
    }
  }

  /** A format check of a pasted cookie, without any request. */
  static validateCookieFormat(cookie: string | null | undefined): { valid: true } | { valid: false; error: string } {
    if (!cookie || !cookie.trim()) return { valid: false, error: 'Cookie不能为空' }
    if (!cookie.includes('=')) return { valid: false, error: 'Cookie格式不正确，应包含键值对' }
    if (HAS_CONTROL.test(cookie)) console.warn('Cookie包含控制字符，可能导致解析失败')
    if (/[\r\n]/.test(cookie)) console.warn('Cookie包含换行符，可能导致HTTP header解析失败')
    if (!cookie.includes('BDUSS')) {
      const names = cookie.split(';').map((part) => part.split('=')[0].trim()).filter(Boolean)
      console.log('Cookie 缺少核心字段 BDUSS，当前字段:', names)
    }
    if (cookie.length < 50) return { valid: false, error: 'Cookie长度过短，可能不完整' }
    if (cookie.length > 10000) return { valid: false, error: 'Cookie长度过长，可能包含无效数据' }
    return { valid: true }
  }
}

/** A stored Baidu user: the shared fields, and the user's id on the drive (`uk`) kept as text. */
export interface StoredBaiduUser extends AccountUserInfo {
  uk?: string | number
}

/** What a Baidu slot keeps of a found user: its `uk` as text. */
export function storedBaiduUser(user: StoredBaiduUser): StoredBaiduUser {
  return user.uk !== undefined && user.uk !== null ? { ...user, uk: String(user.uk) } : user
}

/** The user's id on the drive, read from a stored Baidu user. */
export function baiduUserId(user: StoredBaiduUser): string | number | undefined {
  return user.uk ?? user.userId
}

/** The user lookup of the Baidu drive: its user name and `uk`; throws for a cookie the drive refuses. */
export async function lookUpBaiduUser(cookie: string): Promise<AccountUserInfo> {
  const info = await new BaiduAuthService(cookie).getUserInfo()
  const user: StoredBaiduUser = { name: info.username }
  if (info.uk !== undefined) user.uk = info.uk
  return user
}
