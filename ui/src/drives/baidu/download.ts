// The Baidu drive's download service: direct links from the open platform
// with the active slot's access token, recursive folder listings, and the
// transfer through the native chunked download with four workers.
import { endpointHost } from '../../bridge/endpoints'
import { NativeHttpClient } from '../../bridge/http'
import { ListingCut } from '../../bridge/errors'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { DistinctLocalPaths, joinInside, safeLocalName, safeRelativeFilePath } from '../common/localPaths'
import {
  cancelDownload,
  newDownloadId,
  runChunkedDownload,
  type FileProgressFn,
  type FolderProgressFn,
} from '../common/nativeDownload'
import type { DirectLink, DownloadService, RangedSource } from '../contract'
import { errnoOf, JSON_ACCEPT, OPEN_USER_AGENT, panUrl } from './common'
import { AUTHORISATION_EXPIRED, NEEDS_OPEN_PLATFORM, storeTokenSource, type BaiduTokenSource } from './officialFiles'

export const NEEDS_TOKEN_FOR_DOWNLOAD = `${NEEDS_OPEN_PLATFORM}后再下载`

const WORKERS = 4
const LIST_LIMIT = 1000
/** A listing page that says more follow and holds none. */
export const MORE_WITHOUT_ENTRIES = '列表已截断: 服务表示还有更多但未返回任何项'
const METAS_BATCH = 100

export interface BaiduDirectLink extends DirectLink {
  size: number
}

/** One file below a downloaded folder. */
export interface BaiduFolderFile {
  fsId: string
  /** Path below the listed folder, with the file name. */
  relPath: string
  size: number
  md5: unknown
}

const SPEED_UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s']

/** "<value> <unit>", the value to two decimals without trailing zeros: 1536 → "1.5 KB/s", 0 → "0 B/s". */
export function baiduSpeedText(bytesPerSecond: number): string {
  const v = Number.isFinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0
  if (v === 0) return '0 B/s'
  const unit = Math.min(SPEED_UNITS.length - 1, Math.max(0, Math.floor(Math.log(v) / Math.log(1024))))
  return `${Number((v / 1024 ** unit).toFixed(2))} ${SPEED_UNITS[unit]}`
}

/** The last segment of a drive path ("/a/b/" → "b"); the whole text when that gives nothing. */
function lastSegment(path: string): string {
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/)
  return parts[parts.length - 1] || path
}

export class BaiduDownloadService implements DownloadService {
  readonly diskType = 'baidu'
  private readonly http = new NativeHttpClient({ 'User-Agent': OPEN_USER_AGENT, Accept: JSON_ACCEPT })
  private readonly tokens: BaiduTokenSource
  /** The slot whose tokens it reads; the active slot until one is given. */
  private slotId?: number

  constructor(_credential?: string, options: { tokens?: BaiduTokenSource } = {}) {
    this.tokens = options.tokens ?? storeTokenSource()
  }

  updateCookie(_cookie?: string): void {}

  setSlotId(slotId?: number): void {
    this.slotId = slotId
  }

  private token(): string {
    const token = this.tokens.accessToken(this.slotId)
    if (!token) throw new Error(NEEDS_TOKEN_FOR_DOWNLOAD)
    return token
  }

  private async refreshed(): Promise<string> {
    const token = await this.tokens.refresh(this.slotId)
    if (!token) throw new Error(AUTHORISATION_EXPIRED)
    return token
  }

  private async call(params: Record<string, string>, abortSignal?: AbortSignal): Promise<Json> {
    return asRecord(await this.http.get(panUrl('/rest/2.0/xpan/multimedia'), { params, abortSignal }))
  }

  /** The User-Agent the link servers want: the web host's name. */
  private downloadHeaders(): Record<string, string> {
    return { 'User-Agent': endpointHost('baidu_pan') }
  }

  fetchFileMetas(fsId: string, token: string, abortSignal?: AbortSignal): Promise<Json> {
    return this.call({ method: 'filemetas', access_token: token, fsids: `[${fsId}]`, dlink: '1' }, abortSignal)
  }

  private async directLink(fsId: string, fileName?: string, abortSignal?: AbortSignal): Promise<{ link: BaiduDirectLink; token: string }> {
    let token = this.token()
    let metas = await this.fetchFileMetas(fsId, token, abortSignal)
    if (errnoOf(metas) === -6) {
      token = await this.refreshed()
      metas = await this.fetchFileMetas(fsId, token, abortSignal)
    }
    const first = asList(metas.list)[0]
    const errno = errnoOf(metas)
    if (errno !== 0 || !first?.dlink) throw new Error(`获取下载链接失败，errno=${errno ?? 'n/a'}`)
    return {
      token,
      link: {
        url: `${text(first.dlink)}&access_token=${token}`,
        filename: fileName || text(first.filename) || `download_${fsId}`,
        size: num(first.size),
      },
    }
  }

  async getDownloadUrl(fsId: string, fileName?: string): Promise<BaiduDirectLink> {
    return (await this.directLink(fsId, fileName)).link
  }

  async getRangeDownload(fsId: string): Promise<RangedSource> {
    const link = await this.getDownloadUrl(fsId)
    return { url: link.url, headers: this.downloadHeaders(), size: link.size }
  }

  cancelDownload(downloadId: string): Promise<boolean> {
    return cancelDownload(downloadId)
  }

  async downloadFile(fsId: string, localFolder: string, onProgress?: FileProgressFn, abortSignal?: AbortSignal): Promise<boolean> {
    if (abortSignal?.aborted) return false
    const { link } = await this.directLink(fsId, undefined, abortSignal)
    const target = joinInside(localFolder, safeLocalName(link.filename))
    return runChunkedDownload(
      {
        url: link.url,
        filePath: target,
        headers: this.downloadHeaders(),
        expectedSize: link.size,
        maxWorkers: WORKERS,
        downloadId: newDownloadId('baidu_dl'),
      },
      { onProgress, speedText: baiduSpeedText, signal: abortSignal },
    )
  }

  async listFolderFiles(path: string, token: string, rootPath: string, abortSignal?: AbortSignal): Promise<BaiduFolderFile[]> {
    const prefix = `${rootPath.replace(/\/+$/, '')}/`
    const files: BaiduFolderFile[] = []
    let start = 0
    for (;;) {
      if (abortSignal?.aborted) throw new Error('已取消')
      const reply = await this.call(
        { method: 'listall', access_token: token, path, recursion: '1', order: 'name', start: String(start), limit: String(LIST_LIMIT), web: '1' },
        abortSignal,
      )
      const errno = errnoOf(reply)
      if (errno !== 0) throw new Error(`列目录失败，errno=${errno ?? 'n/a'}`)
      const list = asList(reply.list)
      for (const entry of list) {
        if (num(entry.isdir) === 1) continue
        const full = text(entry.path)
        const relPath = full.startsWith(prefix) ? full.slice(prefix.length) : text(entry.server_filename)
        files.push({ fsId: text(entry.fs_id), relPath, size: num(entry.size), md5: entry.md5 })
      }
      if (num(reply.has_more) !== 1) break
      // More announced but no page given, or a cursor that does not move on: the listing is cut, never whole.
      if (list.length === 0) throw new ListingCut(MORE_WITHOUT_ENTRIES)
      const next = typeof reply.cursor === 'number' ? reply.cursor : start + list.length
      if (next <= start) throw new ListingCut(ListingCut.REPEATED)
      start = next
    }
    return files
  }

  // The listing, once more with a refreshed token after a failure that is not a stop.
  private async listWithRefresh(path: string, abortSignal?: AbortSignal): Promise<BaiduFolderFile[]> {
    const token = this.token()
    try {
      return await this.listFolderFiles(path, token, path, abortSignal)
    } catch (error) {
      if (abortSignal?.aborted || error instanceof ListingCut) throw error
      return this.listFolderFiles(path, await this.refreshed(), path, abortSignal)
    }
  }

  listAllFiles(path: string, abortSignal?: AbortSignal): Promise<BaiduFolderFile[]> {
    return this.listWithRefresh(path, abortSignal)
  }

  async fetchDlinksBatch(fsIds: string[], token: string, abortSignal?: AbortSignal): Promise<Map<string, string>> {
    const links = new Map<string, string>()
    for (let at = 0; at < fsIds.length && !abortSignal?.aborted; at += METAS_BATCH) {
      const ids = fsIds.slice(at, at + METAS_BATCH)
      try {
        const reply = await this.call({ method: 'filemetas', access_token: token, fsids: `[${ids.join(',')}]`, dlink: '1' }, abortSignal)
        if (errnoOf(reply) !== 0) continue
        for (const entry of asList(reply.list)) {
          if (entry.fs_id !== undefined && entry.dlink) links.set(text(entry.fs_id), text(entry.dlink))
        }
      } catch (error) {
        if (abortSignal?.aborted) break
        console.warn('获取下载链接失败:', error instanceof Error ? error.message : error)
      }
    }
    return links
  }

  async getDirFlags(fsIds: string[]): Promise<Map<string, boolean>> {
    const flags = new Map<string, boolean>()
    let token = this.tokens.accessToken(this.slotId)
    if (fsIds.length === 0 || !token) return flags
    for (let at = 0; at < fsIds.length; at += METAS_BATCH) {
      const fsids = `[${fsIds.slice(at, at + METAS_BATCH).join(',')}]`
      let reply = await this.call({ method: 'filemetas', access_token: token, fsids })
      if (errnoOf(reply) === -6) {
        const renewed = await this.tokens.refresh(this.slotId)
        if (!renewed) break
        token = renewed
        reply = await this.call({ method: 'filemetas', access_token: token, fsids })
      }
      if (errnoOf(reply) !== 0 || !Array.isArray(reply.list)) continue
      for (const entry of asList(reply.list)) flags.set(text(entry.fs_id), entry.isdir === 1 || entry.isdir === '1')
    }
    return flags
  }

  async downloadFolder(path: string, localFolder: string, onProgress?: FolderProgressFn, abortSignal?: AbortSignal): Promise<boolean> {
    if (abortSignal?.aborted) return false
    const report: FolderProgressFn = (progress) => onProgress?.(progress)
    let token = this.token()
    const base = joinInside(localFolder, safeLocalName(lastSegment(path)))
    report({ status: '正在读取目录…', completed: 0, total: 0 })
    let files: BaiduFolderFile[]
    try {
      files = await this.listFolderFiles(path, token, path, abortSignal)
    } catch (error) {
      if (abortSignal?.aborted) return false
      if (error instanceof ListingCut) throw error
      token = await this.refreshed()
      files = await this.listFolderFiles(path, token, path, abortSignal)
    }
    if (abortSignal?.aborted) return false
    const n = files.length
    if (n === 0) {
      report({ status: '文件夹为空', completed: 0, total: 0 })
      return true
    }
    report({ status: `正在获取下载链接（${n} 个文件）…`, completed: 0, total: n })
    const links = await this.fetchDlinksBatch(
      files.map((file) => file.fsId),
      token,
      abortSignal,
    )
    const baseId = newDownloadId('baidu_dl')
    const paths = new DistinctLocalPaths()
    let ok = 0
    for (let k = 0; k < n && !abortSignal?.aborted; k++) {
      const file = files[k]
      const link = links.get(file.fsId)
      if (!link) continue
      const target = paths.claim(joinInside(base, safeRelativeFilePath(file.relPath)))
      report({ status: `下载中：${file.relPath}`, currentFile: file.relPath, completed: k, total: n })
      try {
        await runChunkedDownload(
          {
            url: `${link}&access_token=${token}`,
            filePath: target,
            headers: this.downloadHeaders(),
            expectedSize: file.size,
            maxWorkers: WORKERS,
            downloadId: `${baseId}_${k}`,
          },
          {
            signal: abortSignal,
            speedText: baiduSpeedText,
            onProgress: (progress) =>
              report({
                status: `下载中：${file.relPath}`,
                currentFile: file.relPath,
                completed: k,
                total: n,
                fileProgress: { downloaded: progress.downloaded, total: progress.total, percentage: progress.percentage, speed: progress.speedText },
              }),
          },
        )
        ok++
      } catch (error) {
        if (abortSignal?.aborted) break
        throw error
      }
    }
    report({ status: `完成 ${ok}/${n}`, completed: n, ...(n > ok ? { failed: n - ok } : {}), total: n })
    return ok > 0
  }
}
