// The Quark drive's own share features: creating share links; the sync
// against someone else's share lives in syncQueries.ts and incrementalSync.ts.
import { NativeHttpClient } from '../../bridge/http'
import {
  apiUrl,
  asRecord,
  clientKeys,
  num,
  replyMessage,
  text,
  webOrigin,
  type Json,
} from '../common/fid/protocol'
import { messageOf } from '../common/wait'
import type { ShareAnswer, ShareCreateOptions, ShareCreationCapability } from '../contract'
import { QUARK_PROFILE } from './profile'
import { sleep } from '../../bridge/globalTicker'

export const KEYS = () => clientKeys(QUARK_PROFILE)
export const api = (path: string) => apiUrl(QUARK_PROFILE, path)

export const LOOKUP_PAGE = 100
const PASSCODE_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'

/** The header set of the file browser, which share creation uses. */
function browserHeaders(cookie: string): Record<string, string> {
  const origin = webOrigin(QUARK_PROFILE)
  return {
    Host: new URL(api('/')).host,
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: origin,
    Referer: `${origin}/`,
    'User-Agent': QUARK_PROFILE.browserUserAgent,
    Cookie: cookie,
  }
}

/** The fixed header set of every sync request. */
export function syncHeaders(cookie: string): Record<string, string> {
  const origin = webOrigin(QUARK_PROFILE)
  return {
    Cookie: cookie,
    'User-Agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    Accept: 'application/json, text/plain, */*',
    'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8',
    'Content-Type': 'application/json;charset=UTF-8',
    Origin: origin,
    Referer: `${origin}/`,
  }
}

// ---- share creation ------------------------------------------------------

export interface ShareTimings {
  /** Wait between share-task polls. */
  taskGapMs: number
  /** Polls before a share task counts as timed out. */
  maxPolls: number
}

export const DEFAULT_SHARE_TIMINGS: ShareTimings = { taskGapMs: 500, maxPolls: 10 }

export class QuarkShareApiService implements ShareCreationCapability {
  private readonly http: NativeHttpClient
  private readonly timings: ShareTimings

  constructor(cookie: string, timings: Partial<ShareTimings> = {}) {
    this.http = new NativeHttpClient(browserHeaders(cookie))
    this.timings = { ...DEFAULT_SHARE_TIMINGS, ...timings }
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
  }

  generatePasscode(random: () => number = Math.random): string {
    let code = ''
    for (let i = 0; i < 4; i++) code += PASSCODE_CHARS[Math.floor(random() * PASSCODE_CHARS.length)]
    return code
  }

  shareFile(entry: { fid: string; file_name?: string }, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    return this.shareFiles([entry.fid], entry.file_name || '未命名文件', options)
  }

  createShareLink(fids: string[], title: string, options?: ShareCreateOptions): Promise<ShareAnswer> {
    return this.shareFiles(fids, title, options)
  }

  async shareFiles(fids: string[], title: string, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    const signal = options.signal
    try {
      const mode = options.passcodeMode ?? (options.password ? 'custom' : 'none')
      const body: Json = { fid_list: fids, title, url_type: mode === 'none' ? 1 : 2, expired_type: options.period ?? 1 }
      if (mode === 'random') body.passcode = this.generatePasscode()
      else if (mode !== 'none') body.passcode = options.password || this.generatePasscode()
      const created = asRecord(await this.http.post(api('/1/clouddrive/share'), { params: KEYS(), data: body, abortSignal: signal }))
      const taskId = text(asRecord(created.data).task_id)
      if (!taskId) throw new Error(replyMessage(created) || '创建分享失败')
      const shareId = await this.waitForShareTask(taskId, signal)
      if (!shareId) throw new Error('分享任务超时')
      const link = asRecord(
        await this.http.post(api('/1/clouddrive/share/password'), { params: KEYS(), data: { share_id: shareId }, abortSignal: signal }),
      )
      const data = link.data
      if (!data || typeof data !== 'object') throw new Error('获取分享信息失败')
      const record = asRecord(data)
      return { success: true, shareUrl: text(record.share_url), sharePassword: text(record.passcode), message: title }
    } catch (error) {
      const message = messageOf(error, '分享失败')
      return { success: false, error: message, message }
    }
  }

  /** The share id once the share task finishes; null after the last poll. */
  async waitForShareTask(taskId: string, signal?: AbortSignal): Promise<string | null> {
    for (let poll = 0; poll < this.timings.maxPolls; poll++) {
      if (signal?.aborted) throw new Error('任务已被取消')
      const reply = asRecord(
        await this.http.get(api('/1/clouddrive/task'), { params: { ...KEYS(), task_id: taskId, retry_index: poll }, abortSignal: signal }),
      )
      const data = asRecord(reply.data)
      const status = data.status
      if (status === 2) return data.share_id === undefined || data.share_id === null ? null : text(data.share_id)
      if (status === -1 || status === 3) {
        const message = text(data.error_msg) || text(data.message) || replyMessage(reply)
        const code = data.error_code ?? reply.code
        if (num(code) === 41002 && message.includes('文件个数超出限制')) throw new Error('数量超限')
        let failure = message || '任务失败'
        if (code !== undefined && code !== null && code !== '') failure += ` (错误码: ${text(code)})`
        if (!message) failure += ' - 未返回具体错误信息，请检查文件是否存在或网络连接'
        throw new Error(failure)
      }
      await sleep(this.timings.taskGapMs)
    }
    return null
  }
}