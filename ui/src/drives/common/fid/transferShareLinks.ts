// The base of the fid-protocol transfer service: its timings and texts,
// the HTTP client, and reading share links (token, detail, children).
import { endpointHostPort } from '../../../bridge/endpoints'
import { NativeHttpClient } from '../../../bridge/http'
import type { ParsedShareLink, ResolvedBy, ShareFileRef, ShareInfo, TransferResult } from '../../contract'
import {
  apiUrl,
  asList,
  asRecord,
  clientKeys,
  num,
  replyMessage,
  shareApiUrl,
  text,
  toShareRef,
  webOrigin,
  type FidDriveProfile,
  type Json,
} from './protocol'
import { messageOf } from '../wait'
import { SENT_UNKNOWN_TEXT } from '../../../tasks/types'


export interface TransferTimings {
  /** Wait between the pages of a folder listing. */
  pageGapMs: number
  /** Wait between task polls when the drive gives no `tq_gap`. */
  taskGapMs: number
  /** Wait after a failed task poll. */
  pollFailureGapMs: number
  /** Consecutive failed task polls after which a wait gives up. */
  maxConsecutivePollFailures: number
  /** Rename attempt n is followed by a wait of n times this. */
  renameRetryBaseMs: number
  /** Wait between the links of a batch without a delay range. */
  defaultBatchDelayMs: number
}

export const DEFAULT_TRANSFER_TIMINGS: TransferTimings = {
  pageGapMs: 100,
  taskGapMs: 2000,
  pollFailureGapMs: 2000,
  maxConsecutivePollFailures: 10,
  renameRetryBaseMs: 1000,
  defaultBatchDelayMs: 1000,
}

export const COUNT_EXCEEDED = 'QUARK_SINGLE_SAVE_FILE_COUNT_EXCEEDED'
export const UNRESOLVED = '转存成功但未返回可用对象（resolvedBy=none）'
export const SAVED_NAMES_UNKNOWN = '已转存，但转存前未能读取目标目录，保存的文件名未知'
export const TOO_LARGE = '文件过大'
export const CANCELLED_TEXT = '已取消'
export const TRANSFER_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36'

export const SAVE_CHUNK = 100
export const SHARE_PAGE = 50
export const SHARE_FOLDER_PAGE = 200
export const FOLDER_PAGE = 100
export const MAX_SHARE_PAGES = 1000

export interface TaskWaitResult {
  success: boolean
  payload: Json
}

export interface Artifacts {
  files: Json[]
  reusedExisting: boolean
  resolvedBy: ResolvedBy
}

export interface ResolveRequest {
  targetFid: string
  /** The target's entries before the save; null when that snapshot failed. */
  beforeFiles: Json[] | null | undefined
  /** Finished task records of the save (one per chunk). */
  taskPayload?: Json | Json[] | null
  abortSignal?: AbortSignal
}

export interface RecursiveOutcome {
  successCount: number
  failedItems: ShareFileRef[]
  payloads: Json[]
}

export function isCountExceededReply(reply: unknown): boolean {
  const r = asRecord(reply)
  return num(r.status) === 404 && (num(r.code) === 41014 || num(r.code) === 41035)
}

export function isCountExceeded(error: unknown): boolean {
  return error instanceof Error && error.message === COUNT_EXCEEDED
}

export function fail(error: string): TransferResult {
  return { success: false, error }
}

/** A stopped save; `sent` once its request went out (the drive may hold it). */
export function cancelledResult(sent = false): TransferResult {
  return sent ? { success: false, error: SENT_UNKNOWN_TEXT, cancelled: true, sent } : { success: false, error: CANCELLED_TEXT, cancelled: true }
}

export function escapeRegExp(textValue: string): string {
  return textValue.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}


export class FidShareLinks {
  protected readonly http: NativeHttpClient
  protected readonly timings: TransferTimings

  constructor(
    protected readonly profile: FidDriveProfile,
    cookie: string,
    timings: Partial<TransferTimings> = {},
  ) {
    this.timings = { ...DEFAULT_TRANSFER_TIMINGS, ...timings }
    const origin = webOrigin(profile)
    this.http = new NativeHttpClient({
      'User-Agent': TRANSFER_UA,
      Cookie: cookie,
      Accept: 'application/json, text/plain, */*',
      'Accept-Language': 'zh-CN,zh;q=0.9',
      'Content-Type': 'application/json;charset=UTF-8',
      Origin: origin,
      Referer: `${origin}/`,
    })
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
  }

  getCookie(): string {
    return this.http.getCookie() ?? ''
  }

  protected get keys(): Record<string, string> {
    return clientKeys(this.profile)
  }

  protected shareHeaders(pwdId: string): Record<string, string> {
    const origin = webOrigin(this.profile)
    return { Origin: origin, Referer: `${origin}/s/${pwdId}` }
  }

  // ---- share links ------------------------------------------------------

  parseShareUrlAndPwd(url: string, pwd?: string): ParsedShareLink {
    const trimmed = (url ?? '').trim()
    const host = endpointHostPort(this.profile.webRole)
    const match = new RegExp(`https?://${escapeRegExp(host)}/s/([A-Za-z0-9]+)`).exec(trimmed)
    if (!match) throw new Error('无效的分享链接格式')
    const pwdId = match[1]
    const code =
      (pwd ?? '').trim() ||
      /[?&]pwd=([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i.exec(trimmed)?.[1] ||
      /(?:提取码|密码|pwd)\s*[:：]?\s*([A-Za-z0-9]{4,8})(?![A-Za-z0-9])/i.exec(trimmed)?.[1] ||
      /\s([A-Za-z0-9]{4,8})$/.exec(trimmed)?.[1] ||
      ''
    return { shareUrl: `https://${host}/s/${pwdId}`, pwdId, sharePwd: code.trim() }
  }

  validateShareUrl(url: string): { valid: boolean; error?: string } {
    const value = (url ?? '').trim()
    if (value === '') return { valid: false, error: '分享链接不能为空' }
    const host = endpointHostPort(this.profile.webRole)
    if (/https?:\/\//.test(value) && value.includes(host) && value.includes('/s/') && /[A-Za-z0-9]/.test(value)) {
      return { valid: true }
    }
    return { valid: false, error: this.profile.invalidShareLinkText }
  }

  // Share reading asks for the total on every page; folder listings on the first only.
  private async shareDetailPage(pwdId: string, stoken: string, folderFid: string, page: number, size: number): Promise<Json> {
    const first = page === 1 ? '1' : '0'
    return asRecord(
      await this.http.get(shareApiUrl(this.profile, '/1/clouddrive/share/sharepage/detail'), {
        params: {
          ...this.keys,
          pwd_id: pwdId,
          stoken,
          pdir_fid: folderFid,
          force: '0',
          _page: String(page),
          _size: String(size),
          _fetch_total: size === SHARE_PAGE ? '1' : first,
          _fetch_share: first,
        },
        headers: this.shareHeaders(pwdId),
      }),
    )
  }

  /**
   * Reads a share: its token, then every page of its top level (50 a page),
   * so a share of more than one page is read whole.
   */
  async getShareInfo(url: string, pwd?: string): Promise<ShareInfo> {
    try {
      const link = this.parseShareUrlAndPwd(url, pwd)
      const tokenReply = asRecord(
        await this.http.post(shareApiUrl(this.profile, '/1/clouddrive/share/sharepage/token'), {
          params: this.keys,
          data: { pwd_id: link.pwdId, passcode: link.sharePwd, share_pwd: link.sharePwd, pdir_fid: '0' },
          headers: this.shareHeaders(link.pwdId),
        }),
      )
      const stoken = text(asRecord(tokenReply.data).stoken)
      if (!stoken) throw new Error('获取分享token失败')

      const firstReply = await this.shareDetailPage(link.pwdId, stoken, '0', 1, SHARE_PAGE)
      const data = asRecord(firstReply.data)
      if (!data.share || typeof data.share !== 'object') throw new Error('获取分享详情失败')
      const items = asList(data.list)
      if (items.length === 0) throw new Error('分享链接中没有文件')
      const total = num(asRecord(firstReply.metadata)._total)
      let last = items.length
      for (let page = 2; page <= MAX_SHARE_PAGES && last >= SHARE_PAGE && (total <= 0 || items.length < total); page++) {
        const more = asList(asRecord((await this.shareDetailPage(link.pwdId, stoken, '0', page, SHARE_PAGE)).data).list)
        last = more.length
        items.push(...more)
      }

      const share = asRecord(data.share)
      const firstItem = items[0]
      const isOwner = typeof data.is_owner === 'number' ? data.is_owner : typeof share.is_owner === 'number' ? share.is_owner : undefined
      const info: ShareInfo = {
        title: text(firstItem.file_name) || text(share.title),
        size: num(share.size),
        fileCount: num(share.file_num) || items.length,
        pwd_id: link.pwdId,
        stoken,
        first_fid: text(share.first_fid),
        fid_token: text(firstItem.share_fid_token),
        fileList: items.map(toShareRef),
      }
      if (isOwner !== undefined) info.is_owner = isOwner
      if (data.fid_token_map && typeof data.fid_token_map === 'object') info.fidTokenMap = asRecord(data.fid_token_map)
      return info
    } catch (error) {
      throw new Error(`解析分享链接失败: ${messageOf(error, '未知错误')}`)
    }
  }

  async getShareSelectFileStat(info: ShareInfo): Promise<{ include_items: number; user_remain_capacity: number; include_items_size: number }> {
    const reply = asRecord(
      await this.http.post(apiUrl(this.profile, '/1/clouddrive/share/sharepage/select_file_stat'), {
        params: this.keys,
        data: {
          stoken: info.stoken,
          pwd_id: info.pwd_id,
          current_dir_fid: '0',
          fid_token_map: info.fidTokenMap && typeof info.fidTokenMap === 'object' ? info.fidTokenMap : { '0': info.fid_token },
        },
        headers: this.shareHeaders(info.pwd_id),
      }),
    )
    const data = asRecord(reply.data)
    const code = typeof reply.code === 'number' ? reply.code : num(data.code)
    const stats = 'include_items' in data ? data : asRecord(data.data)
    if (code !== 0 || !('include_items' in stats)) throw new Error(replyMessage(reply) || '获取分享统计失败')
    return {
      include_items: num(stats.include_items),
      user_remain_capacity: num(stats.user_remain_capacity),
      include_items_size: num(stats.include_items_size),
    }
  }

  /** Every entry of a share folder, 200 a page. */
  async getShareFolderChildren(info: Pick<ShareInfo, 'pwd_id' | 'stoken'> & Partial<ShareInfo>, folderFid: string): Promise<ShareInfo> {
    const children: Json[] = []
    for (let page = 1; page <= MAX_SHARE_PAGES; page++) {
      const list = asList(asRecord((await this.shareDetailPage(info.pwd_id, info.stoken, folderFid, page, SHARE_FOLDER_PAGE)).data).list)
      children.push(...list)
      if (list.length < SHARE_FOLDER_PAGE) break
    }
    const refs = children.map(toShareRef)
    return {
      title: info.title ?? '',
      size: refs.reduce((sum, child) => sum + child.size, 0),
      fileCount: refs.length,
      pwd_id: info.pwd_id,
      stoken: info.stoken,
      first_fid: folderFid,
      fid_token: refs[0]?.share_fid_token || info.fid_token || '',
      fileList: refs,
    }
  }

  /** Folder ids of a share subtree, breadth first from `rootFid` (included), at most `limit`. */
  async collectSubtreeFolderFids(info: Pick<ShareInfo, 'pwd_id' | 'stoken'>, rootFid: string, limit = 800): Promise<Set<string>> {
    const found = new Set<string>()
    if (!rootFid) return found
    found.add(rootFid)
    const queue = [rootFid]
    while (queue.length > 0 && found.size < limit) {
      const fid = queue.shift()!
      let children: ShareFileRef[]
      try {
        children = (await this.getShareFolderChildren(info, fid)).fileList
      } catch (error) {
        console.warn(`[群合集过滤] 列子目录失败，跳过 fid=${fid}:`, messageOf(error))
        continue
      }
      for (const child of children) {
        if (!child.dir || found.has(child.fid)) continue
        found.add(child.fid)
        queue.push(child.fid)
        if (found.size >= limit) break
      }
    }
    return found
  }
}
