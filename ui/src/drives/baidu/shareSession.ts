// The session every Baidu share save works in (its cookie, bdstoken and
// share keys), the records and texts the save speaks in, and the share links.
import { NativeHttpClient } from '../../bridge/http'
import { createCodedError, TASK_CANCELLED, type CodedError } from '../../tasks/retry/retryPolicy'
import { text } from '../../bridge/json'
import { BdstokenCache, fetchBdstoken, type BdstokenSource } from './bdstoken'
import {
  ACCEPT_LANGUAGE,
  baiduContext,
  FORM_TYPE,
  JSON_ACCEPT,
  makeLogid,
  panOrigin,
  WEB_USER_AGENT,
  type BaiduClientOptions,
  type BaiduContext,
} from './common'
import {
  cleanLinks,
  countBaiduLinks,
  extractBaiduLinks,
  hasBaiduLinks,
  parseShareLinks,
  parseShareLinksLegacy,
  type BaiduLink,
} from './shareLinks'

export interface BaiduShareItem {
  fs_id: string
  server_filename: string
  isdir: number
  path: string
}

export interface BaiduShareInfo {
  shareid: string
  user_id: string
  uk: string
  /** The share link as given. */
  surl: string
  fs_id_list: string[]
  filename: string
  fileList: BaiduShareItem[]
}

export interface BaiduTransferredFile {
  fs_id: string
  fid: string
  filename: string
  server_filename: string
  file_name: string
  isdir: number
  dir: boolean
  size: number
  path: string
}

export type BaiduTransferResult =
  | { success: true; message: string; transferredFiles: BaiduTransferredFile[]; duplicated?: boolean; existingFile?: unknown }
  | { success: false; error: string }

export type TaskState = 'running' | 'completed' | 'failed' | 'unknown' | 'query_failed' | 'query_error'

export interface TaskQuery {
  status: TaskState
  progress?: unknown
  error?: string
}

/** How a wait for a save task ended. */
export type TaskOutcome =
  | { state: 'completed' }
  | { state: 'failed'; error: string }
  | { state: 'timeout' | 'unknown' | 'cancelled'; error: string }

export interface TransferOptions extends BaiduClientOptions {
  /** Where the bdstoken comes from (default: the template-variable call with this service's cookie). */
  bdstoken?: BdstokenSource
}

export const SAVE_ERRORS: Readonly<Record<number, string>> = Object.freeze({
  [-6]: '身份验证失败，请重新登录',
  [-7]: '文件或目录名错误',
  [-8]: '文件已存在',
  [-9]: '文件不存在',
  2: '转存请求参数异常',
  12: '批量操作失败',
  111: '有其他应用正在操作，请稍后再试',
  115: '请求受限，请稍后再试',
  120: '文件名包含敏感词',
  130: '转存失败，无权访问',
  31190: '文件已被和谐',
})

export const DELETE_ERRORS: Readonly<Record<number, string>> = Object.freeze({
  [-6]: SAVE_ERRORS[-6],
  [-7]: SAVE_ERRORS[-7],
  [-9]: SAVE_ERRORS[-9],
  111: SAVE_ERRORS[111],
  2: '参数错误',
})

export const PAGE_ACCEPT =
  'text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9'
export const MOBILE_USER_AGENT = 'netdisk;13.9.0;iPhone12ProMax;ios-iphone;17.1.1;zh_CN'
export const STOPPED = '任务已停止'
export const TASK_UNFINISHED = '转存任务未完成或失败'
export const ROOT_PAGE = 20
export const CHILD_PAGE = 200
export const OWN_PAGE = 100
export const FIRST_FOLDER_CHUNK = 5

export interface CountExceeded extends CodedError {
  fileCountExceeded: true
}

export function countExceeded(message: string): CountExceeded {
  const error = createCodedError(message, { errno: 12 }) as CountExceeded
  error.fileCountExceeded = true
  return error
}

export function isStop(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return message === TASK_CANCELLED || message === STOPPED
}

/** The errno an error carries, also through the retry policy's wrapping. */
export function errnoOfError(error: unknown): number | undefined {
  const own = (error as CodedError | null)?.errno
  if (typeof own === 'number') return own
  const cause = (error as { cause?: unknown } | null)?.cause
  return cause ? errnoOfError(cause) : undefined
}

/** "a=1&b=2" in the given order, each value form-encoded. */
export function query(pairs: [string, unknown][]): string {
  return new URLSearchParams(pairs.map(([name, value]) => [name, String(value)])).toString()
}

/** A signed-in session against the share pages: its cookie, bdstoken and share keys. */
export class BaiduShareSession {
  protected readonly http: NativeHttpClient
  protected readonly tokens: BdstokenCache
  protected readonly context: BaiduContext
  protected readonly sekeys = new Map<string, string>()

  constructor(cookie: string, options: TransferOptions = {}) {
    this.context = baiduContext(options)
    const origin = panOrigin()
    this.http = new NativeHttpClient({
      Cookie: cookie,
      Host: new URL(origin).host,
      Connection: 'keep-alive',
      'Upgrade-Insecure-Requests': '1',
      'User-Agent': WEB_USER_AGENT,
      Accept: JSON_ACCEPT,
      'Content-Type': FORM_TYPE,
      'Sec-Fetch-Site': 'same-site',
      'Sec-Fetch-Mode': 'navigate',
      Referer: origin,
      'Accept-Encoding': 'gzip, deflate, br',
      'Accept-Language': ACCEPT_LANGUAGE,
    })
    const source = options.bdstoken
    this.tokens = new BdstokenCache(() => (source ? source(this.cookie()) : fetchBdstoken(this.http)))
  }

  protected cookie(): string {
    return this.http.getCookie() ?? ''
  }

  updateCookie(cookie: string): void {
    this.http.setCookie(cookie)
    this.tokens.clear()
  }

  getBdsToken(): Promise<string> {
    return this.tokens.get()
  }

  getLogid(): string {
    return makeLogid(this.context.now())
  }

  // ---- links ----------------------------------------------------------------

  parseShareLinks(textValue: string): BaiduLink[] {
    return parseShareLinks(textValue)
  }
  parseShareLinksLegacy(textValue: string): BaiduLink[] {
    return parseShareLinksLegacy(textValue)
  }
  cleanLinks(textValue: string): string {
    return cleanLinks(textValue)
  }
  extractBaiduLinks(textValue: string): string[] {
    return extractBaiduLinks(textValue)
  }
  hasBaiduLinks(textValue: string): boolean {
    return hasBaiduLinks(textValue)
  }
  countBaiduLinks(textValue: string): number {
    return countBaiduLinks(textValue)
  }

  /** The pass code after "pwd=" in a link, up to "&"; empty when none. */
  extractPwd(url: string): string {
    const at = url.indexOf('pwd=')
    if (at < 0) return ''
    return url.slice(at + 4).split('&')[0]
  }
}
