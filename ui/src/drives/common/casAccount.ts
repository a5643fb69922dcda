// The account side of the two CAS drives (Quark and UC): whose account a
// cookie is, and the QR and cookie sign-ins of the account manager.
import { sendHttpRequest } from '../../bridge/http'
import { endpoint, type EndpointRole } from '../../bridge/endpoints'
import type { AccountUserInfo } from '../../config/diskTypes'
import type { DiskType } from '../../config/driveIds'
import type { CodeSignInMethod, CodeStart, CookieSignInMethod, SignInRecord } from '../types'
import { QR_POLL_MS, cookieTextFromResult, readCodeStart, saveScannedCookie } from './accountSignIn'
import { asString } from '../../bridge/json'

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 Safari/537.36'
const NICKNAME_LIMIT = 50

export interface CasUserInfo {
  nickname: string
  avatarUri?: string
}

/** Name without the characters file systems refuse, at most 50 characters. */
export function cleanNickname(name: string | null | undefined): string {
  if (!name) return ''
  const clean = name.trim().replace(/[<>:"/\\|?*]/g, '')
  return clean.length > NICKNAME_LIMIT ? clean.slice(0, NICKNAME_LIMIT - 3) + '...' : clean
}

function describe(error: unknown): [string, string, string | undefined] {
  if (error instanceof Error) return [error.name, error.message, error.stack]
  return ['Error', String(error), undefined]
}

/**
 * One cookie's account on a CAS drive web host. The one request goes
 * straight to the core with a browser's header set and nothing else (no
 * default headers, identity or timeout); no operation throws.
 */
export class CasAuthService {
  constructor(
    private readonly webRole: EndpointRole,
    private readonly tag: string,
    readonly cookie: string,
  ) {}

  /** The account-info `data`, or null for a signed-out cookie or any failure. */
  async getUserInfo(): Promise<CasUserInfo | null> {
    console.log(`${this.tag} 获取用户信息, cookie 长度:`, this.cookie.length)
    const web = endpoint(this.webRole)
    try {
      const reply = await sendHttpRequest(
        {
          method: 'GET',
          url: `${web}/account/info?fr=pc&platform=pc`,
          headers: {
            accept: 'application/json, text/plain, */*',
            'accept-language': 'zh-CN,zh;q=0.9,en;q=0.8',
            'cache-control': 'no-cache',
            cookie: this.cookie,
            pragma: 'no-cache',
            priority: 'u=1, i',
            referer: `${web}/list`,
            'sec-ch-ua': '"Google Chrome";v="143", "Chromium";v="143", "Not A(Brand";v="24"',
            'sec-ch-ua-arch': '"x86"',
            'sec-ch-ua-bitness': '"64"',
            'sec-ch-ua-mobile': '?0',
            'sec-ch-ua-platform': '"Windows"',
            'sec-fetch-dest': 'empty',
            'sec-fetch-mode': 'cors',
            'sec-fetch-site': 'same-origin',
            'user-agent': USER_AGENT,
          },
        },
        true,
      )
      if (reply.status !== 200) {
        console.warn(`${this.tag} 用户信息请求失败, 状态:`, reply.status, reply.body)
        return null
      }
      const body = JSON.parse(reply.body) as { success?: unknown; code?: unknown; data?: unknown }
      const data = body.data as Partial<CasUserInfo> | null | undefined
      if (body.success === true && data && typeof data === 'object' && typeof data.nickname === 'string' && data.nickname) {
        console.log(`${this.tag} 已获取用户信息, 有头像:`, Boolean(data.avatarUri))
        return data as CasUserInfo
      }
      console.warn(`${this.tag} 用户信息无效:`, { success: body.success, code: body.code })
      return null
    } catch (error) {
      const [name, message, stack] = describe(error)
      console.error(`${this.tag} 获取用户信息失败:`, name, message, stack)
      return null
    }
  }

  async validateCookie(): Promise<boolean> {
    return (await this.getUserInfo()) !== null
  }

  async getNickname(): Promise<string | null> {
    return (await this.getUserInfo())?.nickname ?? null
  }

  cleanNickname(name: string | null | undefined): string {
    return cleanNickname(name)
  }

  async getCleanNickname(): Promise<string | null> {
    const name = await this.getNickname()
    return name ? cleanNickname(name) : null
  }
}

/** The user lookup of a CAS drive: the account's info with its nickname as the name. */
export function casUserLookup(service: (cookie: string) => CasAuthService) {
  return async (cookie: string): Promise<AccountUserInfo | null> => {
    const info = await service(cookie).getUserInfo()
    return info ? { ...info, name: info.nickname } : null
  }
}

export interface CasQrSignIn {
  disk: DiskType
  startedText: string
  /** The QR text of a token. */
  qrText(token: string): string
  start(): Promise<SignInRecord | null>
  check(sessionId: string): Promise<SignInRecord | null>
}

/** QR sign-in of a CAS drive: the scanned account goes into the first free slot. */
export function casQrMethod(options: CasQrSignIn): CodeSignInMethod {
  return {
    kind: 'code',
    label: '扫码登录',
    icon: 'fas fa-qrcode',
    pollMs: QR_POLL_MS,
    display: 'qr',
    imageAlt: '',
    startedText: options.startedText,
    async start(): Promise<CodeStart> {
      const reply = await options.start()
      return readCodeStart(reply, ['token', 'session_id'], (r) => options.qrText(String(r.token)), '获取二维码失败')
    },
    check: async (sessionId) => (await options.check(sessionId)) ?? {},
    save(reply, slotToFill) {
      const cookies = reply.cookies
      // Without the drive's cookies the service hands a ticket and a note instead.
      const note = asString(reply.message) || (cookies && typeof cookies === 'object' ? asString((cookies as SignInRecord).note) : '')
      return saveScannedCookie(options.disk, cookieTextFromResult(cookies), note, slotToFill)
    },
  }
}

/** Cookie pasting of a CAS drive. */
export function casCookieMethod(placeholder: string, driveName: string): CookieSignInMethod {
  return {
    kind: 'cookie',
    label: 'Cookie配置',
    icon: 'fas fa-cookie-bite',
    placeholder,
    helpLines: [`1. 打开浏览器登录${driveName}`, '2. 按F12打开开发者工具', '3. 在Network标签页找到请求', '4. 复制Cookie值'],
  }
}
