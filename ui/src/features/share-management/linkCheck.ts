// Checking share links without signing in (Xunlei excepted): valid, needs a
// code, dead, or unknown. Each drive's check is a chain of one or two
// requests through `http_request`; the reply texts are read here.
import { command } from '../../bridge/commands'
import { endpoint, type EndpointRole } from '../../bridge/endpoints'
import { newRequestId } from '../../bridge/http'
import type { DiskType } from '../../config/driveIds'
import type { FoundLink } from './linkCheckLinks'
import { BOM, quotedField } from '../../exchange/csv'
import type { TaskInput } from '../../tasks'

export type CheckState = 'valid' | 'need_pwd' | 'invalid' | 'unknown'

export interface CheckResult {
  state: CheckState
  message: string
  title?: string
  fileCount?: number
  checkedAt: number
}

export interface LinkToCheck {
  url: string
  diskType: DiskType | string
  password: string
}

export interface CheckDeps {
  now(): number
  /** The active Xunlei slot's keys, or null when it has none. */
  xunleiKeys(): { accessToken: string; deviceId: string } | null
}

const USER_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'
const TIMEOUT_MS = 15000

type Json = Record<string, unknown>

const asRecord = (value: unknown): Json => (value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {})
const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value))
const includesAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word))

async function send(method: 'GET' | 'POST', url: string, headers: Record<string, string>, body?: string): Promise<string> {
  const reply = await command('http_request', {
    request: { method, url, headers, body, timeout: TIMEOUT_MS, abort_signal: newRequestId() },
    preserveRawCookie: false,
  })
  return reply.body
}

function parse(body: string): Json | null {
  try {
    const value: unknown = JSON.parse(body)
    return value !== null && typeof value === 'object' ? (value as Json) : null
  } catch {
    return null
  }
}

interface FidShareHosts {
  apiRole: EndpointRole
  webRole: EndpointRole
  pr: string
}

const FID_DRIVES: Partial<Record<string, FidShareHosts>> = {
  quark: { apiRole: 'quark_share_api', webRole: 'quark_pan', pr: 'ucpro' },
  uc: { apiRole: 'uc_api', webRole: 'uc_pan', pr: 'UCBrowser' },
}

type Verdict = Omit<CheckResult, 'checkedAt'>

async function checkFidShare(link: LinkToCheck, hosts: FidShareHosts): Promise<Verdict> {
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
  const stoken = textOf(data.stoken)
  if (!stoken) {
    const code = Number(tokenReply.code)
    const message = textOf(tokenReply.message)
    if (code === 41008 || includesAny(message, ['提取码', '密码'])) {
      return { state: 'need_pwd', message: '需要提取码', ...(data.title ? { title: textOf(data.title) } : {}) }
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
    const message = textOf(detail.message)
    if (includesAny(message, ['不存在', '已取消', '失效', '删除', '违规', '过期'])) return { state: 'invalid', message }
    return { state: 'unknown', message: message || '详情获取失败' }
  }
  const details = asRecord(detail.data)
  const list = Array.isArray(details.list) ? details.list : []
  if (list.length === 0) return { state: 'invalid', message: '文件已被分享者删除' }
  const share = asRecord(details.share)
  const count = Number(share.file_num)
  return { state: 'valid', message: '有效', title: textOf(share.title), fileCount: Number.isFinite(count) && share.file_num !== undefined ? count : list.length }
}

/** What a Baidu share page says about its share. */
export function readBaiduPage(page: string, hasCode: boolean): Verdict {
  if (/"share_page_type"\s*:\s*"error"/.test(page) || /"errno"\s*:\s*-7(?!\d)/.test(page)) return { state: 'invalid', message: '链接失效' }
  const errnoMatch = /"errno"\s*:\s*(-?\d+)/.exec(page)
  const asksCode = page.includes('请输入提取码')
  if (errnoMatch) {
    const errno = Number(errnoMatch[1])
    if (errno === 0) return asksCode && !hasCode ? { state: 'need_pwd', message: '需要提取码' } : { state: 'valid', message: '有效' }
    if (errno < 0) return { state: 'invalid', message: `链接失效(${errno})` }
  } else if (asksCode) {
    return { state: 'need_pwd', message: '需要提取码' }
  }
  return { state: 'unknown', message: '无法判定' }
}

async function checkBaidu(link: LinkToCheck): Promise<Verdict> {
  let url = link.url
  if (link.password && !url.includes('pwd=')) url += `${url.includes('?') ? '&' : '?'}pwd=${link.password}`
  const page = await send('GET', url, {
    'User-Agent': USER_AGENT,
    Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8',
    Referer: `${endpoint('baidu_pan')}/`,
  })
  return readBaiduPage(page, Boolean(link.password))
}

async function checkXunlei(link: LinkToCheck, deps: CheckDeps): Promise<Verdict> {
  const keys = deps.xunleiKeys()
  if (!keys) return { state: 'unknown', message: '需登录迅雷' }
  const reply = asRecord(
    await command('xunlei_share_list', { ...keys, shareUrl: link.url, passCode: link.password || '', parentId: '', passCodeToken: '' }),
  )
  if (reply.success === false) return { state: 'invalid', message: textOf(reply.message) || '无效链接' }
  const files = Array.isArray(reply.files) ? reply.files : []
  if (files.length > 0) return { state: 'valid', message: '有效', fileCount: files.length, ...(reply.title ? { title: textOf(reply.title) } : {}) }
  if (link.password) return { state: 'invalid', message: '链接失效或提取码错误' }
  return { state: 'need_pwd', message: '需要提取码' }
}

/** Checks one link; never throws. */
export async function checkShareLink(link: LinkToCheck, deps: CheckDeps): Promise<CheckResult> {
  let verdict: Verdict
  try {
    const fid = FID_DRIVES[link.diskType]
    if (fid) verdict = await checkFidShare(link, fid)
    else if (link.diskType === 'baidu') verdict = await checkBaidu(link)
    else if (link.diskType === 'xunlei') verdict = await checkXunlei(link, deps)
    else verdict = { state: 'unknown', message: '不支持的网盘' }
  } catch (error) {
    verdict = { state: 'unknown', message: (error instanceof Error ? error.message : String(error ?? '')) || '检测失败' }
  }
  return { ...verdict, checkedAt: deps.now() }
}

/**
 * Checks `links` with up to `concurrency` at once, each worker taking the
 * next unchecked link in order until none is left or `shouldStop` says so.
 */
export async function checkLinks<T extends LinkToCheck>(
  links: readonly T[],
  deps: CheckDeps,
  options: {
    concurrency?: number
    shouldStop?: () => boolean
    onStart?: (link: T) => void
    onResult?: (link: T, result: CheckResult, done: number, total: number) => void
  } = {},
): Promise<void> {
  const total = links.length
  const workers = Math.max(1, Math.min(options.concurrency ?? 5, total))
  let next = 0
  let done = 0
  const work = async () => {
    while (next < total && !options.shouldStop?.()) {
      const link = links[next++]
      options.onStart?.(link)
      const result = await checkShareLink(link, deps)
      done++
      options.onResult?.(link, result, done, total)
    }
  }
  await Promise.all(Array.from({ length: workers }, work))
}

// ---- rows of the task list ------------------------------------------------

export const DRIVE_LABELS: Readonly<Record<string, string>> = Object.freeze({ quark: '夸克', baidu: '百度', uc: 'UC', xunlei: '迅雷' })

export const STATE_LABELS: Readonly<Record<string, string>> = Object.freeze({ valid: '有效', invalid: '失效', need_pwd: '需提取码', unknown: '未知' })

export function rowOfLink(link: FoundLink): TaskInput {
  return {
    name: link.url,
    _fullUrl: link.url,
    thirdColumn: DRIVE_LABELS[link.diskType] ?? link.diskType,
    passcode: link.password,
    _diskType: link.diskType,
    _state: 'pending',
    status: 'pending',
  }
}

/** The row's changes for a result. */
export function rowUpdate(result: CheckResult): TaskInput {
  switch (result.state) {
    case 'valid':
      return { _state: 'valid', status: 'success', customStatus: '有效', newName: result.title ?? '', error: undefined }
    case 'invalid':
      return { _state: 'invalid', status: 'error', customStatus: '失效', error: result.message }
    case 'need_pwd':
      return { _state: 'need_pwd', status: 'warning', customStatus: '需提取码', newName: result.title ?? '', error: undefined }
    default:
      return { _state: 'unknown', status: 'warning', customStatus: result.message || '未知' }
  }
}

export interface CheckRow {
  name?: string
  _fullUrl?: string
  passcode?: string
  thirdColumn?: string
  newName?: string
  _state?: unknown
}

/** "<link> 提取码: <code>", or the link alone. */
export function rowCopyText(row: CheckRow): string {
  const link = String(row._fullUrl ?? row.name ?? '')
  return row.passcode ? `${link} 提取码: ${row.passcode}` : link
}

/** The CSV of the checked rows: every field quoted, lines joined by CR LF, after a byte-order mark. */
export function checkResultsCsv(rows: readonly CheckRow[]): string {
  const lines = [['链接', '提取码', '网盘', '状态', '资源标题']]
  for (const row of rows) {
    lines.push([
      String(row._fullUrl ?? row.name ?? ''),
      String(row.passcode ?? ''),
      String(row.thirdColumn ?? ''),
      STATE_LABELS[String(row._state)] ?? '未检测',
      String(row.newName ?? ''),
    ])
  }
  return BOM + lines.map((line) => line.map(quotedField).join(',')).join('\r\n')
}
