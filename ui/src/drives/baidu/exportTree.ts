// The Baidu folder-tree exports: the drive's own export-directory feature
// (three folder levels at most), a four-worker crawler for anything deeper,
// and the selector that estimates the depth and picks one of them.
import { NativeHttpClient } from '../../bridge/http'
import { AdaptiveSemaphore, RequestPacer, realSleep, type Sleep } from '../common/exportPacing'
import {
  buildTreeText,
  CANCELLED,
  failureRecord,
  isRootRef,
  rootDisplayName,
  sanitizeExportFileName,
  WorkQueues,
  yieldOnce,
  type ScanRecord,
} from '../common/exportTree'
import { asList, asRecord, num, text, type Json } from '../../bridge/json'
import { messageOf } from '../common/wait'
import type { DriveFileEntry, ExportProgressFn, ExportTreeOptions, ExportTreeResult, ExportTreeService, FolderPage } from '../contract'
import { ListingCut } from '../../bridge/errors'
import { PageJudge } from '../../paging/pages'
import { APP_ID, errnoOf, FORM_TYPE, panOrigin, panUrl } from './common'
import { BaiduTransferService } from './shareTransfer'
import { BaiduFileBrowserService } from './webBrowser'

/** The drive folder the drive's own export writes into. */
export const EXPORT_FOLDER_NAME = 'Lumdra目录树'
export const EXPORT_FOLDER = `/${EXPORT_FOLDER_NAME}`
const OFFICIAL_MAX_DEPTH = 3

export interface BaiduExportOptions {
  now?: () => number
  sleep?: Sleep
  random?: () => number
  /** Between two status polls of the drive's export. */
  pollGapMs?: number
  /** Between two folders of the depth estimate. */
  estimateGapMs?: number
  workers?: number
  browser?: Pick<BaiduFileBrowserService, 'getFolderContent'>
}

/** "/" for the root; otherwise one leading "/" and no trailing one. */
export function normaliseBaiduRoot(path: string): string {
  const value = (path ?? '').trim()
  if (isRootRef(value)) return '/'
  return `/${value.replace(/^\/+/, '').replace(/\/+$/, '')}`
}

function childPath(parent: string, name: string): string {
  return parent === '/' ? `/${name}` : `${parent}/${name}`
}

// ---- the drive's own export ------------------------------------------------

export class BaiduOfficialExportTree implements ExportTreeService {
  private readonly http: NativeHttpClient
  private readonly now: () => number
  private readonly sleep: Sleep
  private readonly pollGapMs: number

  constructor(cookie: string, options: BaiduExportOptions = {}) {
    this.now = options.now ?? Date.now
    this.sleep = options.sleep ?? realSleep
    this.pollGapMs = options.pollGapMs ?? 2000
    this.http = new NativeHttpClient({
      Cookie: cookie,
      Accept: 'application/json, text/plain, */*',
      'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8',
      'Cache-Control': 'no-cache',
      Connection: 'keep-alive',
      Pragma: 'no-cache',
      'Sec-Fetch-Dest': 'empty',
      'Sec-Fetch-Mode': 'cors',
      'Sec-Fetch-Site': 'same-origin',
      'User-Agent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Safari/537.36',
      'X-Requested-With': 'XMLHttpRequest',
    })
  }

  sanitizeExportFileName(name: string): string {
    return sanitizeExportFileName(name)
  }

  private keys(): Record<string, string> {
    return { clienttype: '0', app_id: APP_ID, web: '1' }
  }

  private dpLogid(): string {
    return `69467800335664240${String(this.now() % 1000).padStart(3, '0')}`
  }

  async checkTasks(): Promise<Json> {
    const reply = asRecord(
      await this.http.post(panUrl('/aisearch/conversation/tasklist'), {
        params: { ...this.keys(), channel: 'chunlei', version: String(this.now()) },
        body: '',
        headers: { 'Content-Length': '0', 'Content-Type': FORM_TYPE, Origin: panOrigin(), Referer: panUrl('/aipan/search?from=knowledge') },
      }),
    )
    if (errnoOf(reply) !== 0) throw new Error(`任务检查失败: ${text(reply.errmsg) || '未知错误'}`)
    return reply
  }

  /** Starts the export; answers its id. */
  async exportDirectory(path: string, saveName: string, savePath: string): Promise<string> {
    const body = new URLSearchParams({ path, save_name: sanitizeExportFileName(saveName), save_path: savePath, type: '1' }).toString()
    const reply = asRecord(
      await this.http.post(panUrl('/api/exportdir'), {
        params: { ...this.keys(), channel: 'chunlei', version: String(this.now()) },
        body,
        headers: { 'Content-Type': FORM_TYPE, Origin: panOrigin(), Referer: panUrl('/embed/exportdirectory') },
      }),
    )
    if (errnoOf(reply) !== 0) throw new Error(`导出请求失败: ${text(reply.errmsg)}`)
    return text(asRecord(reply.data).export_id)
  }

  async checkExportStatus(exportId: string): Promise<Json> {
    const reply = asRecord(
      await this.http.get(panUrl('/api/exportstatus'), {
        params: { ...this.keys(), 'dp-logid': this.dpLogid(), export_id: exportId },
        headers: { Referer: panUrl('/disk/main?_at_=1694654780804') },
      }),
    )
    if (errnoOf(reply) !== 0) throw new Error(`状态检查失败: ${text(reply.errmsg)}`)
    return asRecord(reply.data)
  }

  /** Polls until the export is done; answers the finished status. */
  async pollExportStatus(exportId: string, onProgress: ExportProgressFn = () => {}, signal?: AbortSignal): Promise<Json> {
    let idle = 0
    for (let poll = 1; poll <= 30; poll++) {
      if (signal?.aborted) throw new Error(CANCELLED)
      let data: Json
      try {
        data = await this.checkExportStatus(exportId)
      } catch (error) {
        if (poll === 30) throw error
        await this.sleep(this.pollGapMs)
        continue
      }
      if (num(data.status) === 1) return data
      const progress = num(data.process)
      onProgress(text(data.message) || `正在导出中... (${progress}%)`, progress)
      idle = progress === 0 ? idle + 1 : 0
      if (idle > 10) throw new Error('导出进程可能卡住，请重试')
      if (poll < 30) await this.sleep(this.pollGapMs)
    }
    throw new Error('导出超时，请检查网络连接后重试')
  }

  async getFileMetadata(filePath: string): Promise<Json> {
    const reply = asRecord(
      await this.http.get(panUrl('/api/filemetas'), {
        params: { ...this.keys(), 'dp-logid': this.dpLogid(), dlink: '0', target: JSON.stringify([filePath]), text: '1' },
      }),
    )
    if (errnoOf(reply) !== 0) throw new Error(`获取文件元数据失败: ${text(reply.errmsg)}`)
    const [info] = asList(reply.info)
    if (!info) throw new Error('未获取到文件元数据')
    return info
  }

  async getFileContent(meta: Json): Promise<string> {
    const address = text(meta.picdocpreview)
    if (!address) throw new Error('文件不支持预览')
    const reply = await this.http.get(address, {
      headers: { Accept: 'text/plain', Origin: panOrigin(), Referer: `${panOrigin()}/`, 'Sec-Fetch-Site': 'same-site' },
    })
    if (typeof reply === 'string') return reply
    const record = asRecord(reply)
    if (typeof record.data === 'string') return record.data
    throw new Error('获取文件内容失败：响应格式不正确')
  }

  async exportTree(path: string, saveName: string, savePath: string, onProgress: ExportProgressFn = () => {}, options: ExportTreeOptions = {}): Promise<ExportTreeResult> {
    try {
      if (options.signal?.aborted) throw new Error(CANCELLED)
      onProgress('检查任务状态...', 0)
      await this.checkTasks()
      onProgress('开始导出目录树...', 0)
      const exportId = await this.exportDirectory(normaliseBaiduRoot(path), saveName, savePath)
      onProgress('正在生成目录树文件...', 0)
      const finished = await this.pollExportStatus(exportId, onProgress, options.signal)
      const file = asRecord(finished.file)
      if (!finished.file || typeof finished.file !== 'object') throw new Error('导出完成但未获取到文件信息')
      onProgress('正在获取文件内容...', 100)
      let content = ''
      try {
        content = await this.getFileContent(await this.getFileMetadata(text(file.path)))
        onProgress('文件内容获取成功', 100)
      } catch {
        onProgress('文件内容获取失败，但导出成功', 100)
      }
      return { filePath: text(file.path), size: num(file.size), content, method: 'official' }
    } catch (error) {
      throw new Error(messageOf(error, '导出过程发生未知错误'))
    }
  }
}

// ---- the crawler ----------------------------------------------------------

interface CrawlItem {
  path: string
  /** The folder's id: its entry id, the root path for the root. */
  id: string
  display: string
  depth: number
}

function baiduFailureKind(error: unknown): string {
  const errno = (error as { errno?: unknown } | null)?.errno
  const message = messageOf(error)
  const lower = message.toLowerCase()
  if (errno === -6 || errno === 31034 || message.includes('31034') || lower.includes('rate limit') || lower.includes('too many')) return 'ratelimit'
  if (lower.includes('timeout') || lower.includes('timed out')) return 'timeout'
  if (lower.includes('connection') || lower.includes('connect')) return 'connection'
  return message.slice(0, 60) || 'unknown'
}

export interface DepthEstimate {
  estimatedDepth: number
  estimatedCount: number
  recommendedMethod: 'custom' | 'official'
  reason: string
}

export class BaiduExportTree implements ExportTreeService {
  private readonly browser: NonNullable<BaiduExportOptions['browser']>
  private readonly now: () => number
  private readonly sleep: Sleep
  private readonly random: () => number

  constructor(
    cookie: string,
    private readonly options: BaiduExportOptions = {},
  ) {
    this.browser = options.browser ?? new BaiduFileBrowserService(cookie)
    this.now = options.now ?? Date.now
    this.sleep = options.sleep ?? realSleep
    this.random = options.random ?? Math.random
  }

  /** How deep the folder goes, read level by level (30 folders a level, the first 50 entries each) down to four levels. */
  async estimateDirectoryStats(path: string, signal?: AbortSignal): Promise<DepthEstimate> {
    const gap = this.options.estimateGapMs ?? 30
    let level: { path: string; depth: number }[] = [{ path: normaliseBaiduRoot(path), depth: 0 }]
    let deepest = 0
    let crowded = false
    const decide = (depth: number, method: 'custom' | 'official'): DepthEstimate => ({
      estimatedDepth: depth,
      estimatedCount: -1,
      recommendedMethod: method,
      reason: method === 'custom' ? `目录深度为${depth}层，超过官方API限制的${OFFICIAL_MAX_DEPTH}层` : `目录深度${depth}层，可使用官方API快速导出`,
    })
    while (level.length > 0 && deepest <= OFFICIAL_MAX_DEPTH) {
      crowded = level.length > 30
      const next: { path: string; depth: number }[] = []
      for (const [index, folder] of level.slice(0, 30).entries()) {
        if (signal?.aborted) throw new Error(CANCELLED)
        if (index > 0) await this.sleep(gap)
        let page: FolderPage
        try {
          page = await this.browser.getFolderContent(folder.path, 1, 50, { abortSignal: signal })
        } catch {
          continue
        }
        deepest = Math.max(deepest, folder.depth)
        for (const entry of page.files) {
          if (!entry.isDirectory) continue
          const depth = folder.depth + 1
          if (depth > OFFICIAL_MAX_DEPTH) return decide(depth, 'custom')
          next.push({ path: entry.path || childPath(folder.path, entry.name), depth })
        }
      }
      level = next
    }
    return decide(deepest, crowded ? 'custom' : 'official')
  }

  async exportTree(path: string, fileName: string, _savePath: string, onProgress: ExportProgressFn = () => {}, options: ExportTreeOptions = {}): Promise<ExportTreeResult> {
    const { signal, maxDepth } = options
    if (signal?.aborted) throw new Error(CANCELLED)
    onProgress('正在扫描目录...', 0)
    const root = normaliseBaiduRoot(path)
    const rootName = rootDisplayName(root, fileName)
    const workers = this.options.workers ?? 4
    const queues = new WorkQueues<CrawlItem>(workers)
    const semaphore = new AdaptiveSemaphore(3, 1, 6, { thresholdMs: 1500, severeKind: 'ratelimit', coolDownMs: 3000, now: this.now, sleep: this.sleep })
    const pacers = Array.from({ length: workers }, () => new RequestPacer({ minDelayMs: 50, maxDelayMs: 150, now: this.now, sleep: this.sleep, random: this.random }))
    const records: ScanRecord[] = []
    const failed = new Set<string>()
    const seen = new Set<string>()
    const stats = { requests: 0, ok: 0, failures: 0, folders: 0 }
    let lastProgressAt = 0
    // A root that cannot be listed leaves nothing to export.
    let rootFailure: unknown = null

    const readPage = async (item: CrawlItem, page: number, worker: number): Promise<FolderPage | null> => {
      if (failed.has(item.display)) return null
      await semaphore.acquire()
      await pacers[worker].beforeRequest()
      const started = this.now()
      stats.requests++
      try {
        const answer = await this.browser.getFolderContent(item.path, page, 100, { sortBy: 'name', abortSignal: signal })
        stats.ok++
        pacers[worker].onSuccess()
        semaphore.release()
        semaphore.onSuccess(this.now() - started)
        return answer
      } catch (error) {
        semaphore.release()
        if (signal?.aborted) throw new Error(CANCELLED)
        stats.failures++
        pacers[worker].onFailure()
        const kind = baiduFailureKind(error)
        semaphore.onFailure(kind)
        if (item.depth === 0 && page === 1) rootFailure = error
        failed.add(item.display)
        records.push(failureRecord(item.display, item.id, kind))
        return null
      }
    }

    const append = async (item: CrawlItem, answer: FolderPage, worker: number) => {
      for (const [index, entry] of answer.files.entries()) {
        if (index > 0 && index % 200 === 0) await yieldOnce()
        const display = `${item.display}/${entry.name}`
        records.push({ fid: entry.id, parent: item.id, path: display, dir: entry.isDirectory, size: entry.size })
        if (!entry.isDirectory || seen.has(display)) continue
        seen.add(display)
        stats.folders++
        const depth = item.depth + 1
        if (maxDepth !== undefined && maxDepth > 0 && depth >= maxDepth) continue
        const next = { path: entry.path || childPath(item.path, entry.name), id: entry.id, display, depth }
        if (this.random() < 0.8) queues.pushShared(next)
        else queues.pushLocalFront(worker, next)
      }
      if (this.now() - lastProgressAt >= 1000) {
        lastProgressAt = this.now()
        onProgress(`已扫描: ${stats.folders} 个文件夹 / ${records.length} 个项目`, 0)
      }
    }

    // Each folder's pages through the paging rule's judge: a repeated page or an
    // empty one that promises more cuts the folder, which stands as a failure record.
    const process = async (item: CrawlItem, worker: number) => {
      const judge = new PageJudge<DriveFileEntry>((entry) => entry.id)
      for (let page = 1; !failed.has(item.display); page++) {
        const answer = await readPage(item, page, worker)
        if (!answer) return
        const listed = { items: answer.files, more: answer.hasMore }
        let files: DriveFileEntry[]
        try {
          files = judge.take(listed)
        } catch (error) {
          if (!(error instanceof ListingCut)) throw error
          failed.add(item.display)
          records.push(failureRecord(item.display, item.id, error.message))
          return
        }
        await append(item, { ...answer, files }, worker)
        if (judge.ends(listed, 100)) return
      }
    }

    queues.pushShared({ path: root, id: root, display: rootName, depth: 0 })
    await queues.run(workers, process, signal)
    if (rootFailure !== null) throw new Error(messageOf(rootFailure, '获取文件列表失败'))
    const folderCount = records.filter((record) => record.dir).length
    console.log(`[BaiduExportTree] 完成: 请求=${stats.requests} 成功=${stats.ok} 失败=${stats.failures} 文件夹=${folderCount} 项目=${records.length}`)
    const content = buildTreeText({ name: rootName, id: root }, records, 'as-listed')
    return { filePath: `${rootName}/${fileName}`, size: content.length, content, method: 'custom', itemCount: records.length, folderCount }
  }
}

// ---- the choice -----------------------------------------------------------

export class BaiduExportTreeSelector implements ExportTreeService {
  readonly crawler: BaiduExportTree
  readonly official: BaiduOfficialExportTree
  private readonly transfer: BaiduTransferService

  constructor(cookie: string, options: BaiduExportOptions & { official?: BaiduOfficialExportTree; crawler?: BaiduExportTree } = {}) {
    this.crawler = options.crawler ?? new BaiduExportTree(cookie, options)
    this.official = options.official ?? new BaiduOfficialExportTree(cookie, options)
    this.transfer = new BaiduTransferService(cookie)
  }

  estimateStats(path: string, signal?: AbortSignal): Promise<DepthEstimate> {
    return this.crawler.estimateDirectoryStats(path, signal)
  }

  async exportTree(path: string, fileName: string, savePath: string, onProgress: ExportProgressFn = () => {}, options: ExportTreeOptions = {}): Promise<ExportTreeResult> {
    if (options.forceCustomCrawler) return this.crawler.exportTree(path, fileName, savePath, onProgress, options)
    if (options.forceOfficialApi) return this.official.exportTree(path, fileName, savePath, onProgress, options)
    onProgress('正在分析目录结构...', 0)
    let estimate: DepthEstimate
    try {
      estimate = await this.estimateStats(path, options.signal)
    } catch (error) {
      if (options.signal?.aborted) throw new Error(CANCELLED)
      onProgress('目录分析失败，使用自定义爬虫模式...', 0)
      return this.crawler.exportTree(path, fileName, savePath, onProgress, options)
    }
    const depth = estimate.estimatedDepth
    if (estimate.recommendedMethod === 'custom') {
      onProgress(`目录深度为${depth}层，超过官方API限制(${OFFICIAL_MAX_DEPTH}层)，使用自定义爬虫模式...`, 0)
      return this.crawler.exportTree(path, fileName, savePath, onProgress, options)
    }
    onProgress(`目录深度${depth}层，符合官方API限制，使用快速导出模式...`, 0)
    return this.official.exportTree(path, fileName, savePath, onProgress, options)
  }

  /** Makes sure "/Lumdra目录树" exists in the drive (looked for on the root's first five pages of 200). */
  async prepareDriveSaveFolder(): Promise<string> {
    for (let page = 1; page <= 5; page++) {
      const entries = await this.transfer.getFileListSinglePage('/', page, 200)
      if (entries.some((entry) => num(entry.isdir) === 1 && text(entry.filename) === EXPORT_FOLDER_NAME)) return EXPORT_FOLDER
      if (entries.length < 200) break
    }
    const made = await this.transfer.createDirectory(EXPORT_FOLDER)
    if (!made.success) throw new Error('创建百度网盘导出目录失败')
    return EXPORT_FOLDER
  }
}
