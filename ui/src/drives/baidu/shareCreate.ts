// Share links for the user's own Baidu files, with a four-character pass code.
import { readWhole } from '../../paging/pages'
import { getConfigService } from '../../config/access'
import { NativeHttpClient } from '../../bridge/http'
import { createCodedError, type CodedError } from '../../tasks/retry/retryPolicy'
import { asList, text, type Json } from '../../bridge/json'
import type { ShareAnswer, ShareCreateOptions, ShareCreationCapability } from '../contract'
import { BdstokenCache, fetchBdstoken, type BdstokenSource } from './bdstoken'
import { APP_ID, baiduContext, errnoOf, FORM_TYPE, JSON_ACCEPT, OPEN_USER_AGENT, panOrigin, panUrl, readJsonReply, type BaiduClientOptions, type BaiduContext } from './common'
import { BAIDU } from './constants'
import { formatBaiduErrno } from './errno'

const PASSCODE_ALPHABET = 'abcdefghijklmnopqrstuvwxyz1234567890'

export interface ShareItemRef {
  fs_id?: string | number
  path?: string
  filename?: string
  server_filename?: string
}

export interface BaiduShareOptions {
  password?: string
  period?: number | string
  signal?: AbortSignal
}

export interface ShareApiOptions extends BaiduClientOptions {
  bdstoken?: BdstokenSource
}

function errnoOfError(error: unknown): number | undefined {
  const own = (error as CodedError | null)?.errno
  if (typeof own === 'number') return own
  const cause = (error as { cause?: unknown } | null)?.cause
  return cause ? errnoOfError(cause) : undefined
}

function failure(error: unknown, fallback: string): ShareAnswer {
  const message = (error instanceof Error ? error.message : typeof error === 'string' ? error : '') || fallback
  return { success: false, error: message, message }
}

export class BaiduShareApiService implements ShareCreationCapability {
  private readonly http: NativeHttpClient
  private readonly tokens: BdstokenCache
  private readonly context: BaiduContext

  constructor(cookie?: string, options: ShareApiOptions = {}) {
    this.context = baiduContext(options)
    this.http = new NativeHttpClient({
      'User-Agent': OPEN_USER_AGENT,
      Accept: JSON_ACCEPT,
      'Content-Type': FORM_TYPE,
      // An empty cookie stays empty: it is a slot's own (signed in through the open platform only).
      Cookie: cookie ?? activeCookie(),
    })
    const source = options.bdstoken
    this.tokens = new BdstokenCache(() => (source ? source(this.http.getCookie() ?? '') : fetchBdstoken(this.http)))
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
    this.tokens.clear()
  }

  getBdstoken(): Promise<string> {
    return this.tokens.get()
  }

  generatePasscode(): string {
    let code = ''
    for (let i = 0; i < 4; i++) code += PASSCODE_ALPHABET[Math.floor(Math.random() * PASSCODE_ALPHABET.length)]
    return code
  }

  /** One share-creation request; a reply with errno ≠ 0 throws the coded error with the user's text. */
  async createShareByFsId(fsId: string | string[], pwd: string, period: string, signal?: AbortSignal): Promise<Json> {
    const ids = Array.isArray(fsId) ? fsId : [fsId]
    const bdstoken = await this.getBdstoken()
    const body = new URLSearchParams([
      ['period', period],
      ['pwd', pwd],
      ['is_knowledge', '0'],
      ['public', '0'],
      ['eflag_disable', 'true'],
      ['linkOrQrcode', 'link'],
      ['schannel', '4'],
      ['fid_list', `[${ids.join(',')}]`],
    ]).toString()
    const reply = readJsonReply(
      await this.http.post(panUrl(`/share/pset?bdstoken=${bdstoken}&clienttype=0&app_id=${APP_ID}&web=1`), { body, abortSignal: signal }),
    )
    const errno = errnoOf(reply)
    if (errno !== 0) {
      const showMsg = text(reply.show_msg)
      throw createCodedError(formatBaiduErrno(errno, { action: '分享', fallbackMsg: showMsg || undefined, scope: 'share' }), { errno, showMsg })
    }
    return reply
  }

  private create(ids: string[], pwd: string, period: string, signal?: AbortSignal): Promise<Json> {
    return this.context.retry(() => this.createShareByFsId(ids, pwd, period, signal), {
      domain: 'baidu',
      phase: 'share',
      signal,
      logger: (line) => console.log(`[BaiduShare] ${line}`),
    })
  }

  private answer(reply: Json, pwd: string, message: string): ShareAnswer {
    const short = text(reply.shorturl)
    const link = short.startsWith('http') ? short : `${panOrigin()}/s/${short}`
    const shareUrl = `${link}${link.includes('?') ? '&' : '?'}pwd=${pwd}`
    return { success: true, shareUrl, sharePassword: pwd, message }
  }

  private passcodeAndPeriod(options: BaiduShareOptions): [string, string] {
    const pwd = typeof options.password === 'string' && options.password.length === 4 ? options.password : this.generatePasscode()
    return [pwd, options.period !== undefined && options.period !== null ? String(options.period) : '0']
  }

  async shareFile(item: ShareItemRef, options: BaiduShareOptions = {}): Promise<ShareAnswer> {
    const [pwd, period] = this.passcodeAndPeriod(options)
    const fsId = text(item.fs_id).trim()
    if (!fsId) return failure(null, '百度分享失败：缺少有效的 fs_id')
    try {
      let reply: Json
      try {
        reply = await this.create([fsId], pwd, period, options.signal)
      } catch (error) {
        if (errnoOfError(error) !== 2 || !item.path) throw error
        console.log(`♻️ [BaiduShare] errno=2，尝试按 path 重新解析 fs_id: ${item.path}`)
        const resolved = await this.resolveFsIdByPath(item.path, options.signal)
        if (!resolved || resolved === fsId) throw error
        console.log(`♻️ [BaiduShare] fs_id 更新: ${fsId} -> ${resolved}`)
        reply = await this.create([resolved], pwd, period, options.signal)
      }
      return this.answer(reply, pwd, item.filename || item.server_filename || 'share created')
    } catch (error) {
      return failure(error, '百度分享失败')
    }
  }

  async shareFiles(fsIds: (string | number)[], title: string, options: BaiduShareOptions = {}): Promise<ShareAnswer> {
    const [pwd, period] = this.passcodeAndPeriod(options)
    const ids = fsIds.map((id) => text(id).trim()).filter((id) => id !== '')
    const count = `${ids.length}个文件`
    try {
      const reply = await this.create(ids, pwd, period, options.signal)
      return this.answer(reply, pwd, title === count ? title : `${title} (${count})`)
    } catch (error) {
      return failure(error, '百度多文件分享失败')
    }
  }

  /** The common share-creation call: Baidu shares always carry a pass code. */
  createShareLink(fids: string[], title: string, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    const password = options.passcodeMode === 'random' ? undefined : options.password
    const shareOptions = { password, period: options.period, signal: options.signal }
    if (fids.length === 1) return this.shareFile({ fs_id: fids[0], filename: title }, shareOptions)
    return this.shareFiles(fids, title, shareOptions)
  }

  /** Entries of one folder of the user's drive, read whole by the paging rule; a cut throws `ListingCut`. */
  async getDirectChildren(dir: string, signal?: AbortSignal): Promise<Json[]> {
    const bdstoken = await this.getBdstoken()
    return readWhole<Json>(
      async (page) => {
        const reply = readJsonReply(
          await this.http.get(panUrl('/api/list'), {
            params: { order: 'name', desc: '0', showempty: '0', web: '1', page, num: '100', dir, bdstoken },
            abortSignal: signal,
          }),
        )
        const errno = errnoOf(reply)
        // A folder the drive does not hold has no entries.
        if (errno === -9) return { items: [], more: false }
        if (errno !== 0 || !Array.isArray(reply.list)) throw new Error(`列目录失败，错误码: ${errno ?? 'n/a'}`)
        return { items: asList(reply.list) }
      },
      { pageSize: 100, keyOf: (entry) => text(entry.fs_id) || text(entry.path), signal },
    )
  }

  async resolveFsIdByPath(path: string, signal?: AbortSignal): Promise<string | null> {
    const trimmed = path.trim()
    if (!trimmed.startsWith('/')) return null
    const cut = trimmed.lastIndexOf('/')
    const parent = cut === 0 ? '/' : trimmed.slice(0, cut)
    const name = trimmed.slice(cut + 1)
    if (!name) return null
    const found = (await this.getDirectChildren(parent, signal)).find((entry) => text(entry.server_filename ?? entry.filename) === name)
    return found ? text(found.fs_id) : null
  }
}

function activeCookie(): string {
  try {
    return getConfigService().getActiveSlotCredentials(BAIDU)?.cookie ?? ''
  } catch {
    return ''
  }
}
