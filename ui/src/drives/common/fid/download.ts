// The download service of the drives that speak the fid protocol (Quark,
// UC): direct links with the signed-in cookie, the folder export task and
// its walk, and the transfer itself through the native chunked download.
import { getConfigService } from '../../../config/access'
import { command } from './commands'
import { NativeHttpClient, type HttpRequestOptions } from '../../../bridge/http'
import type { DirectLink, DownloadService, FolderProgress, RangedSource } from '../../contract'
import type { DiskType } from '../../../config/driveIds'
import { apiUrl, asList, asRecord, failureReply, num, replyMessage, text, webOrigin, type FidDriveProfile, type Json } from './protocol'
import { DistinctLocalPaths, joinInside, replaceForbiddenChars, safeLocalName, safeRelativePath } from '../localPaths'
import {
  cancelDownload,
  formatSize,
  formatSpeed,
  newDownloadId,
  runChunkedDownload,
  type FileProgressFn,
  type FolderProgressFn,
} from '../nativeDownload'
import { httpStatus } from '../../../bridge/errors'
import { interruptibleDelay, messageOf } from '../wait'

/** What differs between the Quark and UC download services. */
export interface FidDownloadProfile {
  drive: DiskType
  protocol: FidDriveProfile
  /** Log tag, "QuarkDownload" or "UcDownload". */
  tag: string
  /** User agent of the API calls and of the downloads. */
  userAgent: string
}

export interface FidDownloadTimings {
  /** Between two polls of the folder task. */
  pollGapMs: number
  maxPolls: number
  /** Files of a folder downloaded at the same time. */
  batchSize: number
}

export const DEFAULT_FID_DOWNLOAD_TIMINGS: FidDownloadTimings = Object.freeze({ pollGapMs: 1000, maxPolls: 30, batchSize: 5 })

/** One file of a folder export. */
export interface FolderEntry {
  filename: string
  /** Empty when the export gave none: `filename` then carries a file id. */
  url: string
  /** Folder path relative to the downloaded folder; empty for its top level. */
  path: string
}

export interface ListingItem {
  fid: string
  file_name: string
  type: number
  size: number
  is_folder: boolean
}

export interface FidDirectLink extends DirectLink {
  extraData: Json
}

const CLIENT_VERSION = { sys: 'win32', ve: '3.18.0' }

/** The headers the drive's link servers expect, after the cookie. */
export function fidDownloadHeaders(profile: FidDownloadProfile): Record<string, string> {
  const origin = webOrigin(profile.protocol)
  return {
    Referer: `${origin}/`,
    Origin: origin,
    'User-Agent': profile.userAgent,
    Accept: '*/*',
    'Accept-Language': 'zh-CN',
    Connection: 'keep-alive',
    'Sec-Fetch-Dest': 'empty',
    'Sec-Fetch-Mode': 'cors',
    'Sec-Fetch-Site': 'cross-site',
  }
}

/** A link record's `size` when it is a number, else 0. */
export function resolveExtraSize(record: unknown): number {
  const size = asRecord(record).size
  return typeof size === 'number' && Number.isFinite(size) ? size : 0
}

/**
 * A folder export that is not JSON: pieces "<folder>:<item>,<item>" split at
 * ";". A piece without exactly one ":" is skipped, a later piece of the same
 * folder replaces the earlier list, blank items are skipped.
 */
export function parseFolderStructure(exported: string): FolderEntry[] {
  const folders = new Map<string, string[]>()
  for (const piece of exported.split(';')) {
    if (piece.trim() === '') continue
    const parts = piece.split(':')
    if (parts.length !== 2) continue
    folders.set(parts[0].trim(), parts[1].trim().split(','))
  }
  const entries: FolderEntry[] = []
  for (const [folder, items] of folders) {
    const path = replaceForbiddenChars(folder.replace(/^\/+/, ''))
    for (const item of items) {
      const filename = item.trim()
      if (filename !== '') entries.push({ filename, url: '', path })
    }
  }
  return entries
}

/** The folder export: a JSON array of {file_name, download_url, path}, else the text form. */
export function parseDownloadInfo(exported: string): FolderEntry[] {
  let parsed: unknown
  try {
    parsed = JSON.parse(exported)
  } catch {
    return parseFolderStructure(exported)
  }
  if (!Array.isArray(parsed)) return []
  return asList(parsed)
    .filter((item) => item.download_url && item.file_name)
    .map((item) => ({ filename: text(item.file_name), url: text(item.download_url), path: text(item.path ?? '') }))
}

function needsLogin(reply: Json | null): boolean {
  if (!reply) return false
  return reply.status === 401 || replyMessage(reply).toLowerCase().includes('require login')
}

export class FidDownloadService implements DownloadService {
  readonly diskType: DiskType
  protected readonly http = new NativeHttpClient()
  protected cookie = ''
  protected readonly timings: FidDownloadTimings

  constructor(
    protected readonly profile: FidDownloadProfile,
    cookie = '',
    timings: Partial<FidDownloadTimings> = {},
  ) {
    this.diskType = profile.drive
    this.timings = { ...DEFAULT_FID_DOWNLOAD_TIMINGS, ...timings }
    if (cookie) this.updateCookie(cookie)
    else void this.loadCookie()
  }

  // Without a credential of its own, the instance takes the drive's active
  // slot, else the older one-account record.
  private async loadCookie(): Promise<void> {
    try {
      const found = getConfigService().getActiveSlotCredentials(this.diskType)?.cookie || this.storedCookie()
      if (found && !this.cookie) this.updateCookie(found)
      else if (!found) console.warn(`⚠️ [${this.profile.tag}] 未找到有效的Cookie，需要重新登录`)
    } catch (error) {
      console.warn(`[${this.profile.tag}] 读取Cookie失败:`, messageOf(error))
    }
  }

  private storedCookie(): string {
    try {
      return getConfigService().getDiskCredentials(this.diskType)?.cookie || ''
    } catch (error) {
      console.warn(`[${this.profile.tag}] 读取旧版凭据失败:`, messageOf(error))
      return ''
    }
  }

  updateCookie(cookie: string): void {
    this.cookie = cookie
    const origin = webOrigin(this.profile.protocol)
    this.http.setDefaultHeaders({
      Host: new URL(apiUrl(this.profile.protocol, '/')).host,
      accept: 'application/json, text/plain, */*',
      'accept-language': 'zh-CN',
      'content-type': 'application/json;charset=UTF-8',
      origin,
      referer: `${origin}/`,
      'user-agent': this.profile.userAgent,
      Cookie: cookie,
    })
  }

  /** The client's cookie, renewed by the replies; it becomes the service's own. */
  freshDownloadCookie(): string {
    const current = this.http.getCookie()
    if (typeof current === 'string' && current !== '') this.cookie = current
    return this.cookie
  }

  async reloadCookie(): Promise<boolean> {
    try {
      await getConfigService().waitForInitialization()
      const cookie = this.storedCookie()
      if (!cookie) return false
      this.updateCookie(cookie)
      return true
    } catch {
      return false
    }
  }

  private keys(withVersion = false): Record<string, string> {
    return { pr: this.profile.protocol.pr, fr: 'pc', ...(withVersion ? CLIENT_VERSION : {}) }
  }

  private url(path: string): string {
    return apiUrl(this.profile.protocol, path)
  }

  private async get(path: string, params: Record<string, unknown>, options: HttpRequestOptions = {}): Promise<Json> {
    return asRecord(await this.http.get(this.url(path), { ...options, params, preserveRawCookie: true }))
  }

  /** A reply, or the JSON body of a refusal the client turned into a failure. */
  private async getOrRefusal(path: string, params: Record<string, unknown>): Promise<Json> {
    try {
      return await this.get(path, params)
    } catch (error) {
      const refusal = failureReply(error)
      if (refusal) return refusal
      throw error
    }
  }

  private async post(path: string, query: Record<string, string>, body: unknown, headers: Record<string, string> = {}): Promise<Json> {
    return asRecord(
      await this.http.post(this.url(path), { params: query, body: JSON.stringify(body), headers, preserveRawCookie: true }),
    )
  }

  async checkCookie(): Promise<boolean> {
    try {
      if (!this.cookie && !(await this.reloadCookie())) return false
      const probe = () => this.getOrRefusal('/1/clouddrive/file/sort', { ...this.keys(), pdir_fid: '0', limit: 1 })
      if (!needsLogin(await probe())) return true
      if (!(await this.reloadCookie())) return false
      return !needsLogin(await probe())
    } catch {
      return false
    }
  }

  async getFileInfo(fid: string, fetchFullPath = false): Promise<Json> {
    const reply = await this.get('/1/clouddrive/file/info', { ...this.keys(), fid, ...(fetchFullPath ? { _fetch_full_path: '1' } : {}) })
    if (reply.data === undefined || reply.data === null) throw new Error('获取文件信息失败')
    return asRecord(reply.data)
  }

  /** Which of the entries are folders (`type` 0), asked one by one; entries whose facts fail are left out. */
  async getDirFlags(fids: string[]): Promise<Map<string, boolean>> {
    const flags = new Map<string, boolean>()
    for (const fid of fids) {
      try {
        const info = await this.getFileInfo(fid)
        flags.set(fid, typeof info.dir === 'boolean' ? info.dir : num(info.type ?? info.file_type) === 0)
      } catch {
        // Unknown stays unknown: the item runs as a file.
      }
    }
    return flags
  }

  async getDownloadUrl(fid: string, fileName?: string): Promise<FidDirectLink> {
    const reply = await this.post(
      '/1/clouddrive/file/download',
      this.keys(true),
      { fids: [fid], cn_sw: 'open', ab_tag: '_' },
      {
        'sec-fetch-dest': 'empty',
        'sec-fetch-mode': 'cors',
        'sec-fetch-site': 'cross-site',
        'sec-ch-ua': '"Not:A-Brand";v="99", "Chromium";v="112"',
        'sec-ch-ua-mobile': '?0',
        'sec-ch-ua-platform': '"Windows"',
        Cookie: this.cookie,
      },
    )
    const first = Array.isArray(reply.data) && reply.data.length > 0 ? asRecord(reply.data[0]) : null
    if (reply.status === 200 && first && text(first.download_url) !== '') {
      return { url: text(first.download_url), filename: fileName || text(first.file_name) || `download_${fid}`, extraData: first }
    }
    throw new Error(`获取下载链接失败: ${replyMessage(reply) || '未知错误'}`)
  }

  private headersForDownload(): Record<string, string> {
    return { Cookie: this.freshDownloadCookie(), ...fidDownloadHeaders(this.profile) }
  }

  private sizeOf(info: Json, link: FidDirectLink): number {
    const size = asRecord(info.data).size ?? info.size ?? resolveExtraSize(link.extraData)
    return typeof size === 'number' && Number.isFinite(size) ? size : 0
  }

  async getRangeDownload(fid: string): Promise<RangedSource> {
    const info = await this.getFileInfo(fid)
    const link = await this.getDownloadUrl(fid, text(info.file_name) || `download_${fid}`)
    if (!link.url) throw new Error('无法获取夸克下载直链')
    return { url: link.url, headers: this.headersForDownload(), size: this.sizeOf(info, link) }
  }

  resolveExtraSize(record: unknown): number {
    return resolveExtraSize(record)
  }

  async downloadFile(fid: string, localFolder: string, onProgress?: FileProgressFn, abortSignal?: AbortSignal): Promise<boolean> {
    if (abortSignal?.aborted) return false
    try {
      const info = await this.getFileInfo(fid)
      const name = text(info.file_name) || `download_${fid}`
      const link = await this.getDownloadUrl(fid, name)
      if (!link.url) throw new Error('无法获取下载链接')
      const target = joinInside(localFolder, safeLocalName(name))
      return await runChunkedDownload(
        {
          url: link.url,
          filePath: target,
          headers: this.headersForDownload(),
          expectedSize: resolveExtraSize(link.extraData),
          downloadId: newDownloadId(`${this.diskType}_dl`),
        },
        { onProgress, signal: abortSignal },
      )
    } catch (error) {
      // A stop is no failure.
      if (!abortSignal?.aborted) console.error('下载失败:', messageOf(error))
      throw error
    }
  }

  cancelDownload(downloadId: string): Promise<boolean> {
    return cancelDownload(downloadId)
  }

  async createFolderDownloadTask(fid: string): Promise<string> {
    const reply = await this.post('/1/clouddrive/download/list', this.keys(true), {
      include_fids: [fid],
      download_type: 'folder',
      pdir_fid: '0',
      force: '0',
    })
    const taskId = asRecord(reply.data).task_id
    if (reply.status === 200 && taskId !== undefined && taskId !== null && taskId !== '') return text(taskId)
    throw new Error(`创建下载任务失败: ${replyMessage(reply) || '未知错误'}`)
  }

  async queryDownloadTaskStatus(taskId: string, retryIndex = 0): Promise<Json> {
    const reply = await this.get('/1/clouddrive/download/list', { ...this.keys(true), task_id: taskId, retry_index: String(retryIndex) })
    if (reply.status === 200 && reply.data) return asRecord(reply.data)
    throw new Error(`查询任务状态失败: ${replyMessage(reply) || '未知错误'}`)
  }

  async exportFolderDownloadInfo(taskId: string): Promise<string> {
    let reply: unknown
    try {
      reply = await this.http.get(this.url('/1/clouddrive/download/list/export'), {
        params: { ...this.keys(true), task_id: taskId, force: '0' },
        preserveRawCookie: true,
      })
    } catch (error) {
      const status = httpStatus(error)
      if (status !== null) throw new Error(`导出下载信息失败: HTTP ${status}`)
      throw error
    }
    const record = asRecord(reply)
    // A body that is not JSON comes back as {status, headers, body, data}.
    if (typeof record.status === 'number' && typeof record.body === 'string' && 'headers' in record) {
      if (record.status !== 200) throw new Error(`导出下载信息失败: HTTP ${record.status}`)
      return record.body
    }
    const data = record.data
    if (typeof data === 'string') return data
    return data === undefined || data === null ? '' : JSON.stringify(data)
  }

  parseDownloadInfo(exported: string): FolderEntry[] {
    return parseDownloadInfo(exported)
  }

  parseFolderStructure(exported: string): FolderEntry[] {
    return parseFolderStructure(exported)
  }

  // Folder task → export text, polling with a pause between polls.
  private async exportFolder(taskId: string, report: (progress: FolderProgress) => void, signal?: AbortSignal): Promise<string> {
    const { maxPolls, pollGapMs } = this.timings
    for (let index = 0; index < maxPolls; index++) {
      report({ status: `正在查询任务状态 (第${index + 1}次)`, completed: index, total: maxPolls })
      const task = await this.queryDownloadTaskStatus(taskId, index)
      if (task.status === 2) return this.exportFolderDownloadInfo(taskId)
      if (index < maxPolls - 1) await interruptibleDelay(pollGapMs, signal)
    }
    throw new Error('获取下载信息超时')
  }

  async downloadFolder(fid: string, localFolder: string, onProgress?: FolderProgressFn, abortSignal?: AbortSignal): Promise<boolean> {
    if (abortSignal?.aborted) return false
    const report = (progress: FolderProgress) => onProgress?.(progress)
    let entries: FolderEntry[]
    let base: string
    try {
      report({ status: '正在准备下载文件夹...', completed: 0, total: 0 })
      const info = await this.getFileInfo(fid)
      const name = text(info.file_name) || `folder_${fid}`
      if (info.type !== 0 && num(info.size) !== 0) throw new Error('指定的ID不是文件夹')
      report({ status: `文件夹名称: ${name}`, completed: 0, total: 0 })
      const taskId = await this.createFolderDownloadTask(fid)
      report({ status: `获取到任务ID: ${taskId}`, completed: 0, total: 0 })
      const exported = await this.exportFolder(taskId, report, abortSignal)
      report({ status: '解析文件夹结构...', completed: 0, total: 0 })
      entries = parseDownloadInfo(exported)
      if (entries.length === 0) throw new Error('文件夹中没有可下载的文件')
      report({ status: `找到 ${entries.length} 个文件，开始并发下载（最大并发数: ${this.timings.batchSize}）...`, completed: 0, total: entries.length })
      base = joinInside(localFolder, safeLocalName(name))
      await command('create_dir_all', { path: base })
    } catch (error) {
      console.error('下载文件夹时出错:', messageOf(error))
      throw error
    }

    const total = entries.length
    let done = 0
    let failed = 0
    const paths = new DistinctLocalPaths()
    const job = async (entry: FolderEntry): Promise<boolean> => {
      try {
        if (abortSignal?.aborted) return false
        const folder = safeRelativePath(entry.path)
        if (folder) await command('create_dir_all', { path: joinInside(base, folder) })
        let url = entry.url
        let name = entry.filename
        let size = 0
        if (!url.startsWith('http')) {
          const info = await this.getFileInfo(entry.filename)
          name = replaceForbiddenChars(text(info.file_name) || `file_${entry.filename}`)
          const link = await this.getDownloadUrl(entry.filename, name).catch(() => null)
          if (!link?.url) throw new Error(`无法获取文件 ${name} 的下载链接`)
          url = link.url
          size = this.sizeOf(info, link)
        }
        const target = paths.claim(joinInside(base, folder, safeLocalName(name)))
        await runChunkedDownload(
          { url, filePath: target, headers: this.headersForDownload(), expectedSize: size, downloadId: newDownloadId(`${this.diskType}_dl`) },
          {
            signal: abortSignal,
            onProgress: (file) =>
              report({
                status: `下载中: ${name}`,
                currentFile: name,
                completed: done,
                ...(failed > 0 ? { failed } : {}),
                total,
                fileProgress: { downloaded: file.downloaded, total: file.total, percentage: file.percentage, speed: file.speedText },
              }),
          },
        )
        done++
        report({ status: `已完成 ${done}/${total}`, completed: done, ...(failed > 0 ? { failed } : {}), total })
        return true
      } catch (error) {
        console.error(`下载文件 ${entry.filename} 失败:`, messageOf(error))
        failed++
        report({ status: `下载失败: ${entry.filename}`, completed: done, ...(failed > 0 ? { failed } : {}), total })
        return false
      }
    }

    let ok = 0
    for (let start = 0; start < total && !abortSignal?.aborted; start += this.timings.batchSize) {
      const results = await Promise.all(entries.slice(start, start + this.timings.batchSize).map(job))
      ok += results.filter(Boolean).length
    }
    report({ status: `文件夹下载完成，成功: ${ok}，失败: ${total - ok}`, completed: total, ...(total > ok ? { failed: total - ok } : {}), total })
    return ok > 0
  }

  async listFolder(fid = '0'): Promise<ListingItem[]> {
    const reply = await this.get('/1/clouddrive/file/sort', {
      ...this.keys(),
      pdir_fid: fid,
      limit: 100,
      start: 0,
      order_by: 'file_type',
      order_asc: 'true',
    })
    if (reply.status !== 200 || !reply.data) throw new Error(`获取文件夹内容失败: ${replyMessage(reply) || '未知错误'}`)
    return asList(asRecord(reply.data).list).map((item) => this.listingItem(item, item.type === 0))
  }

  private listingItem(item: Json, isFolder: boolean): ListingItem {
    return {
      fid: text(item.fid),
      file_name: text(item.file_name),
      type: typeof item.type === 'number' ? item.type : 1,
      size: num(item.size),
      is_folder: isFolder,
    }
  }

  async searchFiles(keyword: string): Promise<{ files: ListingItem[]; total: number }> {
    if (!this.cookie && !(await this.checkCookie())) throw new Error('Cookie无效，无法搜索文件。请重新登录。')
    const params = {
      ...this.keys(),
      q: keyword,
      _page: 1,
      _size: 50,
      _fetch_total: 1,
      _sort: 'file_type:desc,updated_at:desc',
      _is_hl: 1,
    }
    let reply = await this.getOrRefusal('/1/clouddrive/file/search', params)
    if (needsLogin(reply)) {
      if (!(await this.reloadCookie())) throw new Error('无法重新加载Cookie，请重新登录')
      reply = await this.getOrRefusal('/1/clouddrive/file/search', params)
      if (reply.status !== 200 || !reply.data) throw new Error(`重试搜索失败: ${replyMessage(reply) || '未知错误'}`)
    }
    if (reply.status !== 200 || !reply.data) throw new Error(`搜索失败: ${replyMessage(reply) || '未知错误'}`)
    const files = asList(asRecord(reply.data).list).map((item) => this.listingItem(item, item.type === 0 || num(item.size) === 0))
    return { files, total: files.length }
  }

  formatSpeed(bytesPerSecond: number): string {
    return formatSpeed(bytesPerSecond)
  }

  formatSize(bytes: number): string {
    return formatSize(bytes)
  }
}
