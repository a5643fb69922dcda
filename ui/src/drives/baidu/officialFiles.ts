// The open platform's file interface (token-based): listing with back-off,
// the file manager, folder creation, search and quota. Every request carries
// the slot's access token and is sent once more with a refreshed token when
// the platform answers errno -6.
import { getConfigService } from '../../config/access'
import { NativeHttpClient } from '../../bridge/http'
import { httpStatus } from '../../bridge/errors'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import type { SlotStore } from '../types'
import { baiduContext, errnoOf, FORM_TYPE, JSON_ACCEPT, OPEN_USER_AGENT, panUrl, sleep, type BaiduClientOptions, type BaiduContext } from './common'
import { getBaiduOfficialToken, refreshBaiduOfficialToken } from './credentials'
import { errorToText, formatBaiduErrno } from './errno'

export const NEEDS_OPEN_PLATFORM = '请先在「账户管理」对该百度账号完成「开放平台授权」'
export const AUTHORISATION_EXPIRED = '授权已过期，请在「账户管理」重新完成「开放平台授权」'
export const LISTING_STOPPED = '任务已停止'

/** A refused listing in the drive's words; an access token refused after renewal is an expired authorisation. */
function listingRefusal(errno: number | null | undefined, reply: Json): string {
  if (errno === -6) return AUTHORISATION_EXPIRED
  return formatBaiduErrno(errno, { fallbackMsg: text(reply.show_msg) || text(reply.errmsg) || undefined })
}

/** Where the access token of a slot comes from and how it is renewed. */
export interface BaiduTokenSource {
  accessToken(slotId?: number): string | null
  /** A new access token (stored in the slot), or null. */
  refresh(slotId?: number): Promise<string | null>
}

/** The configuration store's tokens. */
export function storeTokenSource(store: () => SlotStore = getConfigService): BaiduTokenSource {
  return {
    accessToken: (slotId) => getBaiduOfficialToken(store(), slotId)?.accessToken ?? null,
    refresh: (slotId) => refreshBaiduOfficialToken(store(), slotId),
  }
}

export interface OfficialFileOptions extends BaiduClientOptions {
  tokens?: BaiduTokenSource
}

export interface BaiduQuota {
  total: number
  used: number
  free: number
}

export type FileManagerOperation = 'rename' | 'delete' | 'copy' | 'move'

const RETRYABLE_STATUSES: readonly number[] = [500, 502, 503, 504]
const RETRYABLE = [
  /timed out|timeout/i,
  /unexpected EOF during handshake|error trying to connect|connection reset|broken pipe|dns error|could not connect/i,
]
const LIST_ATTEMPTS = 6
const BUSY_REPEATS = 3
const WORK_DONE_ON_MISSING: readonly string[] = ['rename', 'move', 'delete']

/** URI-encoding: letters, digits and - _ . ! ~ * ' ( ) stay. */
const uri = encodeURIComponent

export class BaiduOfficialFileService {
  private readonly http = new NativeHttpClient({ 'User-Agent': OPEN_USER_AGENT, Accept: JSON_ACCEPT, 'Content-Type': FORM_TYPE })
  private readonly tokens: BaiduTokenSource
  private readonly context: BaiduContext

  constructor(
    private slotId?: number,
    options: OfficialFileOptions = {},
  ) {
    this.tokens = options.tokens ?? storeTokenSource()
    this.context = baiduContext(options)
  }

  setSlotId(slotId?: number): void {
    this.slotId = slotId
  }

  getToken(): string {
    const token = this.tokens.accessToken(this.slotId)
    if (!token) throw new Error(NEEDS_OPEN_PLATFORM)
    return token
  }

  async refresh(): Promise<string> {
    const token = await this.tokens.refresh(this.slotId)
    if (!token) throw new Error(AUTHORISATION_EXPIRED)
    return token
  }

  async getJson(url: string, params: (token: string) => Record<string, unknown>, abortSignal?: AbortSignal, timeout?: number): Promise<Json> {
    const send = async (token: string) => asRecord(await this.http.get(url, { params: params(token), abortSignal, timeout }))
    const reply = await send(this.getToken())
    return errnoOf(reply) === -6 ? send(await this.refresh()) : reply
  }

  async postForm(url: (token: string) => string, body: string, abortSignal?: AbortSignal): Promise<Json | null> {
    const send = async (token: string) =>
      (await this.http.post(url(token), { body, abortSignal, headers: { 'Content-Type': FORM_TYPE } })) as Json | null
    const reply = await send(this.getToken())
    return errnoOf(reply) === -6 ? send(await this.refresh()) : reply
  }

  private fileUrl(): string {
    return panUrl('/rest/2.0/xpan/file')
  }

  /** One page of a folder's entries as the platform gives them; a missing folder is empty. */
  async list(dir: string, page = 1, pageSize = 1000, order = 'name', desc = '0', abortSignal?: AbortSignal): Promise<Json[]> {
    const start = Math.max(0, (page - 1) * pageSize)
    for (let attempt = 0; ; attempt++) {
      if (abortSignal?.aborted) throw new Error(LISTING_STOPPED)
      try {
        const reply = await this.getJson(
          this.fileUrl(),
          (token) => ({ method: 'list', access_token: token, dir, order, desc, start, limit: pageSize, showempty: '0', web: '1' }),
          abortSignal,
          60000,
        )
        const errno = errnoOf(reply)
        if (errno === 0) return Array.isArray(reply.list) ? asList(reply.list) : []
        if (errno === -9) return []
        throw new Error(listingRefusal(errno, reply))
      } catch (error) {
        const message = errorToText(error)
        if (message === LISTING_STOPPED) throw error
        const retryable = RETRYABLE_STATUSES.includes(httpStatus(error) ?? 0) || RETRYABLE.some((pattern) => pattern.test(message))
        if (attempt < LIST_ATTEMPTS - 1 && retryable) {
          const delay = this.context.timings.listRetryBaseMs * 2 ** attempt
          console.warn(`[BaiduOfficialFileService.list] ${dir} 第 ${attempt + 1} 次遇到可重试错误，${delay}ms 后重试:`, message)
          await sleep(delay)
          continue
        }
        throw new Error(`列目录失败 [${dir}]：${message}`)
      }
    }
  }

  /**
   * One file-manager call. While the platform answers errno 111 (another task
   * running) the call is repeated up to three times; a reply still 111 after
   * that comes back as it is, marked `retryable`, for the caller to fail and
   * retry later.
   */
  async filemanager(opera: FileManagerOperation | string, filelist: unknown[], abortSignal?: AbortSignal): Promise<Json> {
    const send = async () =>
      (await this.postForm(
        (token) => `${this.fileUrl()}?method=filemanager&opera=${opera}&access_token=${uri(token)}`,
        `async=0&filelist=${uri(JSON.stringify(filelist))}`,
        abortSignal,
      )) ?? { errno: -999 }
    let reply = await send()
    for (let repeat = 0; errnoOf(reply) === 111 && repeat < BUSY_REPEATS; repeat++) {
      await sleep(this.context.timings.busyRepeatMs * (repeat + 1))
      reply = await send()
      // The busy call did the work already: the entry is gone from its old place.
      if (errnoOf(reply) === -9 && WORK_DONE_ON_MISSING.includes(opera)) return { errno: 0, info: [] }
    }
    if (errnoOf(reply) === 111) {
      console.warn(`[filemanager] ${opera} 持续 errno=111（异步任务繁忙），稍后可重试`)
      return { ...reply, retryable: true }
    }
    return reply
  }

  rename(path: string, newname: string, abortSignal?: AbortSignal): Promise<Json> {
    return this.filemanager('rename', [{ path, newname }], abortSignal)
  }

  deleteFiles(filelist: unknown[], abortSignal?: AbortSignal): Promise<Json> {
    return this.filemanager('delete', filelist, abortSignal)
  }

  copy(filelist: unknown[], abortSignal?: AbortSignal): Promise<Json> {
    return this.filemanager('copy', filelist, abortSignal)
  }

  move(filelist: unknown[], abortSignal?: AbortSignal): Promise<Json> {
    return this.filemanager('move', filelist, abortSignal)
  }

  /** True when the folder exists afterwards (made now, or there already). */
  async createFolder(path: string, abortSignal?: AbortSignal): Promise<boolean> {
    const reply = await this.postForm(
      (token) => `${this.fileUrl()}?method=create&access_token=${uri(token)}`,
      `path=${uri(path)}&isdir=1&block_list=%5B%5D`,
      abortSignal,
    )
    const errno = errnoOf(reply)
    return errno === 0 || errno === -8
  }

  async search(key: string, dir = '/', recursion = '1', abortSignal?: AbortSignal): Promise<Json[]> {
    const reply = await this.getJson(
      this.fileUrl(),
      (token) => ({ method: 'search', access_token: token, key, dir, recursion, web: '1', page: '1', num: '1000' }),
      abortSignal,
    )
    return errnoOf(reply) === 0 && Array.isArray(reply.list) ? asList(reply.list) : []
  }

  async quota(): Promise<BaiduQuota | null> {
    const reply = await this.getJson(panUrl('/api/quota'), (token) => ({ access_token: token, checkfree: '1', checkexpire: '1' }))
    if (errnoOf(reply) !== 0) return null
    const total = num(reply.total)
    const used = num(reply.used)
    return { total, used, free: Math.max(0, total - used) }
  }
}

// ---- page and rename for the batch features -----------------------------------

export interface BaiduPageOptions {
  pageSize?: number
  sortByTime?: boolean
}

export interface BaiduPageEntry {
  fs_id: string
  server_filename: string
  isdir: number
  size: number
  path: string
  parent_path: string
  server_ctime: unknown
  server_mtime: unknown
  category: unknown
}

/** One page of a folder for the batch features; a refused listing throws in the drive's words, never reads as empty. */
export async function getBaiduFolderPage(
  official: BaiduOfficialFileService,
  folder: string,
  page: number,
  options: BaiduPageOptions = {},
): Promise<BaiduPageEntry[]> {
  try {
    const list = await official.list(folder, page, options.pageSize ?? 50, options.sortByTime ? 'time' : 'name', options.sortByTime ? '1' : '0')
    return list.map((raw) => ({
      fs_id: text(raw.fs_id),
      server_filename: text(raw.server_filename),
      isdir: num(raw.isdir),
      size: num(raw.size),
      path: text(raw.path),
      parent_path: folder === '/' ? '' : folder,
      server_ctime: raw.server_ctime,
      server_mtime: raw.server_mtime,
      category: raw.category,
    }))
  } catch (error) {
    console.error(`💥 [BaiduRename] ${folder} 请求异常:`, errorToText(error))
    throw error
  }
}

export type BaiduRenameAnswer =
  | { success: true; message: string; data: { originalName: string; newName: string; response: unknown } }
  | { success: false; message: string; error: string; data: { originalName: string; newName: string; response?: unknown } }

export async function renameBaiduFile(
  official: BaiduOfficialFileService,
  file: { path: string; filename: string },
  newName: string,
): Promise<BaiduRenameAnswer> {
  const data = { originalName: file.filename, newName }
  try {
    const response = await official.rename(file.path, newName)
    const errno = errnoOf(response)
    if (errno === 0) return { success: true, message: '重命名成功', data: { ...data, response } }
    const detail = errnoOf(asList(response.info)[0])
    return {
      success: false,
      message: formatBaiduErrno(errno, { action: '重命名', detailErrno: detail, fallbackMsg: text(response.show_msg) || undefined }),
      error: `errno: ${errno ?? ''}`,
      data: { ...data, response },
    }
  } catch (error) {
    const message = errorToText(error)
    return { success: false, message: message || '重命名失败', error: message || '未知错误', data }
  }
}
