// Checking a share link without signing in: what a drive answers about one
// of its links (valid, needs a code, dead, or unknown), and the requests
// the checks share. Each drive module that can check declares `linkCheck`.
import { endpoint, type EndpointRole } from '../../bridge/endpoints'
import { newRequestId, sendHttpRequest } from '../../bridge/http'
import type { DiskType } from '../../config/driveIds'
import { asRecord, text } from '../../bridge/json'

export type CheckState = 'valid' | 'need_pwd' | 'invalid' | 'unknown'

/** A check's finding. */
export interface LinkVerdict {
  state: CheckState
  message: string
  title?: string
  fileCount?: number
}

export interface LinkToCheck {
  url: string
  diskType: DiskType | string
  password: string
}

/** What a check may need of the accounts. */
export interface LinkCheckDeps {
  /** The active token-signed slot's keys, or null when it has none. */
  tokenKeys(): { accessToken: string; deviceId: string } | null
}

/** A drive's anonymous check of one of its links; may throw (the caller makes an "unknown" of it). */
export type DriveLinkCheck = (link: LinkToCheck, deps: LinkCheckDeps) => Promise<LinkVerdict>

export const USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'
const TIMEOUT_MS = 15000

type Json = Record<string, unknown>

export { asRecord }
export const includesAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word))

export async function send(method: 'GET' | 'POST', url: string, headers: Record<string, string>, body?: string): Promise<string> {
  const reply = await sendHttpRequest({ method, url, headers, body, timeout: TIMEOUT_MS, abort_signal: newRequestId() }, false)
  return reply.body
}

export function parse(body: string): Json | null {
  try {
    const value: unknown = JSON.parse(body)
    return value !== null && typeof value === 'object' ? (value as Json) : null
  } catch {
    return null
  }
}

export interface FidShareHosts {
  apiRole: EndpointRole
  webRole: EndpointRole
  pr: string
}

export async function checkFidShare(link: LinkToCheck, hosts: FidShareHosts): Promise<LinkVerdict> {
  const id = /\/s\/([^?#/]+)/.exec(link.url)?.[1]
  if (!id) return { state: 'unknown', message: '链接格式错误' }
  const api = endpoint(hosts.apiRole)
  const web = endpoint(hosts.webRole)
  const headers = { 'User-Agent': USER_AGENT, Origin: web, Referer: `${web}/s/${id}` }
  const tokenReply = parse(
    await send('POST', `${api}/1/clouddrive/share/sharepage/token?pr=${hosts.pr}&fr=pc`, { ...headers, 'Content-Type': 'application/json' }, JSON.stringify({ pwd_id: id, passcode: link.password || '' })),
  )
  if (!tokenReply) return { state: 'unknown', message: '响应解析失败' }
  const data = asRecord(tokenReply.data)
  const stoken = text(data.stoken)
  if (!stoken) {
    const code = Number(tokenReply.code)
    const message = text(tokenReply.message)
    if (code === 41008 || includesAny(message, ['提取码', '密码'])) {
      return { state: 'need_pwd', message: '需要提取码', ...(data.title ? { title: text(data.title) } : {}) }
    }
    if (code === 41006 || message.includes('不存在')) return { state: 'invalid', message: '分享不存在' }
    if (code === 41019 || message.includes('过期')) return { state: 'invalid', message: '已过期' }
    if (includesAny(message, ['失效', '取消', '违规', '删除', '封禁', '冻结', '和谐'])) return { state: 'invalid', message }
    return { state: 'unknown', message: message || '无法获取分享令牌' }
  }
  const query = new URLSearchParams({
    pr: hosts.pr,
    fr: 'pc',
    uc_param_str: '',
    pwd_id: id,
    stoken,
    pdir_fid: '0',
    force: '0',
    _page: '1',
    _size: '50',
    _fetch_total: '1',
    _fetch_share: '1',
  })
  const detail = parse(await send('GET', `${api}/1/clouddrive/share/sharepage/detail?${query}`, headers))
  if (!detail) return { state: 'unknown', message: '详情解析失败' }
  if (Number(detail.code) !== 0) {
    const message = text(detail.message)
    if (includesAny(message, ['不存在', '已取消', '失效', '删除', '违规', '过期'])) return { state: 'invalid', message }
    return { state: 'unknown', message: message || '详情获取失败' }
  }
  const details = asRecord(detail.data)
  const list = Array.isArray(details.list) ? details.list : []
  if (list.length === 0) return { state: 'invalid', message: '文件已被分享者删除' }
  const share = asRecord(details.share)
  const count = Number(share.file_num)
  return { state: 'valid', message: '有效', title: text(share.title), fileCount: Number.isFinite(count) && share.file_num !== undefined ? count : list.length }
}

