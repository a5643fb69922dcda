// The Quark folder-tree export: ten workers list a folder tree page by
// page (2000 entries a page, smaller when the drive refuses or struggles),
// spread the later pages of big folders over each other, and adapt how many
// requests are in flight to the drive's answers.
import { failureReply } from '../common/fid/protocol'
import {
  buildTreeText,
  CANCELLED,
  failureRecord,
  isRootRef,
  percentile,
  rootDisplayName,
  WorkQueues,
  yieldOnce,
  type ScanRecord,
} from '../common/exportTree'
import { AdaptiveSemaphore, RequestPacer, realSleep, type Sleep } from '../common/exportPacing'
import { messageOf } from '../common/wait'
import { ListingCut, failureText } from '../../bridge/errors'
import { PageJudge } from '../../paging/pages'
import { WINDOW_INTERVAL } from '../../bridge/intervals'
import type { DriveFileEntry, ExportProgressFn, ExportTreeOptions, ExportTreeResult, ExportTreeService, FolderPage, ScanCounts } from '../contract'
import { QuarkFileBrowserService } from './client'

const FIRST_PAGE_SIZE = 2000
const FALLBACK_SIZES = [1000, 500, 200, 100]
const ATTEMPTS = 3
const WORKERS = 10
const LATENCY_SAMPLES = 4000
const PROGRESS_EVERY_MS = 1200
const DIAGNOSTIC_EVERY_MS = 10000
const WATCHDOG_EVERY_MS = 5000
const STALL_MS = 15000

export const ALL_SIZES_TIMED_OUT = '请求超时：目录条目过多或网络较慢，已自动降级分页仍失败，请稍后重试'
export const ALL_SIZES_DISCONNECTED = '网络连接不稳定：TLS 握手失败/连接被重置，已自动重试与降级分页仍失败，请稍后重试或降低并发'

type FailureKind = 'bad_size' | 'timeout' | 'handshake' | 'other'

/** A listing refused for its page size (code 14001, "Bad Parameter: [size]"). */
export function isBadSize(error: unknown): boolean {
  const coded = error as { code?: unknown; response?: { data?: { code?: unknown } }; data?: { code?: unknown } } | null
  const codes = [coded?.code, coded?.response?.data?.code, coded?.data?.code, failureReply(error)?.code]
  if (codes.some((code) => Number(code) === 14001)) return true
  const message = messageOf(error)
  return /Bad Parameter:\s*\[size\]/i.test(message) || message.includes('14001')
}

export function failureKind(error: unknown): FailureKind {
  if (isBadSize(error)) return 'bad_size'
  const message = messageOf(error).toLowerCase()
  if (['timed out', 'timeout', 'operation timed out', '请求超时'].some((word) => message.includes(word))) return 'timeout'
  const connection = ['unexpected eof during handshake', 'error trying to connect', 'connection reset', 'broken pipe', 'connection refused', '网络连接不稳定']
  if (connection.some((word) => message.includes(word))) return 'handshake'
  return 'other'
}

function timeoutFor(size: number): number {
  return size >= 2000 ? 60000 : size >= 1000 ? 45000 : 30000
}

export interface QuarkExportOptions {
  workers?: number
  /** The workers' pacing (default 0–40 ms). */
  workerDelayMs?: [number, number]
  sleep?: Sleep
  now?: () => number
  random?: () => number
  /** The folder listing (default: the Quark file browser with the cookie). */
  browser?: Pick<QuarkFileBrowserService, 'getFolderContent' | 'getFolderFidByPath'>
}

interface PageItem {
  kind: 'dir_page'
  fid: string
  path: string
  depth: number
  page: number
  pageSize: number
}

interface RangeItem {
  kind: 'page_range'
  fid: string
  path: string
  depth: number
  startPage: number
  endPage: number
  pageSize: number
}

type WorkItem = PageItem | RangeItem

export class QuarkExportTree implements ExportTreeService {
  private readonly browser: NonNullable<QuarkExportOptions['browser']>
  private readonly sleep: Sleep
  private readonly now: () => number
  private readonly random: () => number

  constructor(
    cookie: string,
    private readonly options: QuarkExportOptions = {},
  ) {
    this.browser = options.browser ?? new QuarkFileBrowserService(cookie)
    this.sleep = options.sleep ?? realSleep
    this.now = options.now ?? Date.now
    this.random = options.random ?? Math.random
  }

  /**
   * One page of a folder, falling back to smaller page sizes. For page 1
   * the answer says which size was used; a later page is always answered
   * whole at `pageSize` (a smaller size reads the same entries in parts).
   */
  async listWithFallback(
    fid: string,
    page: number,
    pageSize: number,
    pacer: RequestPacer,
    signal?: AbortSignal,
  ): Promise<{ page: FolderPage; usedSize: number }> {
    const sizes = [...new Set([pageSize, ...FALLBACK_SIZES])].filter(
      (size) => size > 0 && size <= pageSize && (page === 1 || pageSize % size === 0),
    )
    let lastError: unknown = new Error('unknown')
    let lastKind: FailureKind = 'other'
    for (const size of sizes) {
      const first = ((page - 1) * pageSize) / size + 1
      const once = (subPage: number) => this.attempts(fid, subPage, size, pacer, signal)
      try {
        const answer = await once(first)
        if (page === 1 || size === pageSize) return { page: answer, usedSize: size }
        const files = [...answer.files]
        for (let part = first + 1; part < first + pageSize / size && answer.total > (part - 1) * size; part++) {
          files.push(...(await once(part)).files)
        }
        return { page: { files, total: answer.total, hasMore: page * pageSize < answer.total }, usedSize: pageSize }
      } catch (error) {
        if (signal?.aborted) throw new Error(CANCELLED)
        lastError = error
        lastKind = failureKind(error)
        if (lastKind === 'other') throw error
      }
    }
    if (lastKind === 'timeout') throw new Error(ALL_SIZES_TIMED_OUT)
    if (lastKind === 'handshake') throw new Error(ALL_SIZES_DISCONNECTED)
    throw lastError
  }

  // Up to three tries of one size; a bad size gives up at once, other failures than time-outs and lost connections too.
  private async attempts(fid: string, page: number, size: number, pacer: RequestPacer, signal?: AbortSignal): Promise<FolderPage> {
    let lastError: unknown
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      await pacer.beforeRequest()
      if (signal?.aborted) throw new Error(CANCELLED)
      try {
        const answer = await this.browser.getFolderContent(fid, page, size, { sortBy: 'name', timeout: timeoutFor(size), abortSignal: signal })
        pacer.onSuccess()
        return answer
      } catch (error) {
        pacer.onFailure()
        lastError = error
        if (failureKind(error) === 'bad_size' || failureKind(error) === 'other') throw error
      }
    }
    throw lastError
  }

  async exportTree(
    pathOrFid: string,
    fileName: string,
    _savePath: string,
    onProgress: ExportProgressFn = () => {},
    options: ExportTreeOptions = {},
  ): Promise<ExportTreeResult> {
    const signal = options.signal
    if (signal?.aborted) throw new Error(CANCELLED)
    onProgress('正在扫描目录...', 0)
    const value = (pathOrFid ?? '').trim()
    const rootFid = isRootRef(value) ? '0' : /^[0-9a-f]+$/.test(value) ? value : await this.browser.getFolderFidByPath(value)
    // A folder id names nothing: the caller's name for it heads the tree.
    const given = options.rootName?.trim()
    const rootName = given && !isRootRef(value) && value === rootFid ? given : rootDisplayName(value, fileName)
    const records = await this.scan(rootFid, rootName, onProgress, options)
    onProgress('正在生成目录树文本...', 0)
    const text = buildTreeText({ name: rootName, id: rootFid }, records, 'folders-first-collated')
    onProgress('目录树生成完成', 100)
    return { filePath: `${rootName}/${fileName}`, size: text.length, content: text }
  }

  /** Every entry below the root folder as scan records (a folder that fails stands as one failure record). */
  async scan(rootFid: string, rootName: string, onProgress: ExportProgressFn, options: ExportTreeOptions = {}): Promise<ScanRecord[]> {
    const { signal, maxDepth } = options
    const runId = Array.from({ length: 6 }, () => Math.floor(this.random() * 36).toString(36)).join('')
    const log = (line: string) => onProgress(`[qe#${runId}] ${line}`, undefined, { runId, counts: { ...stats } })
    const workers = this.options.workers ?? WORKERS
    const [minDelay, maxDelay] = this.options.workerDelayMs ?? [0, 40]
    const pacers = Array.from(
      { length: workers },
      () => new RequestPacer({ minDelayMs: minDelay, maxDelayMs: maxDelay, now: this.now, sleep: this.sleep, random: this.random }),
    )
    const semaphore = new AdaptiveSemaphore(4, 1, 10, { thresholdMs: 1200, severeKind: 'handshake', coolDownMs: 2500, now: this.now, sleep: this.sleep })
    const queues = new WorkQueues<WorkItem>(workers)
    const records: ScanRecord[] = []
    const failed = new Set<string>()
    const fetched = new Set<string>()
    const planned = new Set<string>()
    const seenFolders = new Set<string>()
    // Each folder's pages, in whatever order they come, judged by the paging rule.
    const judges = new Map<string, PageJudge<DriveFileEntry>>()
    const latencies: number[] = []
    const stats: ScanCounts = { requests: 0, ok: 0, failures: 0, folders: 0, items: 0 }
    let lastRequestAt = this.now()
    let lastProgressAt = 0
    let lastDiagnosticAt = this.now()
    // A root that cannot be listed leaves nothing to export.
    let rootFailure: unknown = null

    const progress = () => {
      const at = this.now()
      if (at - lastProgressAt >= PROGRESS_EVERY_MS) {
        lastProgressAt = at
        onProgress(`已扫描: ${stats.folders} 个文件夹 / ${stats.items} 个项目`, 0)
      }
      if (at - lastDiagnosticAt >= DIAGNOSTIC_EVERY_MS) {
        lastDiagnosticAt = at
        log(`r=${stats.requests} ok=${stats.ok} f=${stats.failures} q=${queues.queued} permits=${semaphore.permits} inflight=${semaphore.active}`)
      }
    }

    const sample = (latency: number) => {
      if (latencies.length < LATENCY_SAMPLES) latencies.push(latency)
      else if (this.random() < 0.02) latencies[Math.floor(this.random() * latencies.length)] = latency
    }

    const fetchPage = async (item: { fid: string; path: string }, page: number, pageSize: number, worker: number) => {
      const key = `${item.fid}|${page}|${pageSize}`
      if (failed.has(item.fid) || fetched.has(key)) return null
      await semaphore.acquire()
      const started = this.now()
      stats.requests++
      lastRequestAt = started
      try {
        const answer = await this.listWithFallback(item.fid, page, pageSize, pacers[worker], signal)
        const latency = this.now() - started
        stats.ok++
        sample(latency)
        fetched.add(key)
        semaphore.release()
        semaphore.onSuccess(latency)
        return answer
      } catch (error) {
        semaphore.release()
        if (signal?.aborted) throw new Error(CANCELLED)
        stats.failures++
        const kind = failureKind(error)
        semaphore.onFailure(kind)
        if (item.path === rootName && page === 1) rootFailure ??= error
        if (!failed.has(item.fid)) {
          failed.add(item.fid)
          records.push(failureRecord(item.path, item.fid, kind === 'other' ? messageOf(error, '').slice(0, 60) || 'unknown' : kind))
        }
        log(`失败 ${item.path} p${page}: ${failureText(error, messageOf(error))}`)
        return null
      }
    }

    const append = async (item: { fid: string; path: string; depth: number }, files: DriveFileEntry[], worker: number) => {
      for (const [index, entry] of files.entries()) {
        if (index > 0 && index % 200 === 0) await yieldOnce()
        const path = `${item.path}/${entry.name}`
        records.push({ fid: entry.id, parent: item.fid, path, dir: entry.isDirectory, size: entry.size })
        stats.items++
        if (!entry.isDirectory) continue
        const seen = `${entry.id}|${path}`
        if (seenFolders.has(seen)) continue
        seenFolders.add(seen)
        stats.folders++
        const depth = item.depth + 1
        if (maxDepth !== undefined && maxDepth > 0 && depth >= maxDepth) continue
        const next: PageItem = { kind: 'dir_page', fid: entry.id, path, depth, page: 1, pageSize: FIRST_PAGE_SIZE }
        if (this.random() < 0.8) queues.pushShared(next)
        else queues.pushLocalFront(worker, next)
      }
      progress()
    }

    const plan = (item: PageItem, total: number, usedSize: number) => {
      const key = `${item.fid}|${usedSize}`
      if (planned.has(key)) return
      planned.add(key)
      const pages = Math.ceil(total / usedSize)
      if (pages <= 1) return
      const base = { fid: item.fid, path: item.path, depth: item.depth, pageSize: usedSize }
      if (pages <= 3) {
        for (let page = 2; page <= pages; page++) queues.pushShared({ kind: 'dir_page', ...base, page })
      } else {
        queues.pushShared({ kind: 'page_range', ...base, startPage: 2, endPage: pages })
      }
    }

    // The page's entries not seen before in its folder; a repeated page, or an
    // empty one the total promised, cuts the folder: it stands as a failure record.
    const fresh = (item: { fid: string; path: string }, page: number, answer: { page: FolderPage }): DriveFileEntry[] | null => {
      let judge = judges.get(item.fid)
      if (!judge) judges.set(item.fid, (judge = new PageJudge((entry) => entry.id)))
      try {
        return judge.take(page === 1 ? { items: answer.page.files, total: answer.page.total } : { items: answer.page.files, more: true })
      } catch (error) {
        if (!(error instanceof ListingCut)) throw error
        if (!failed.has(item.fid)) {
          failed.add(item.fid)
          records.push(failureRecord(item.path, item.fid, error.message))
        }
        log(`截断 ${item.path} p${page}: ${error.message}`)
        return null
      }
    }

    const process = async (item: WorkItem, worker: number) => {
      if (item.kind === 'dir_page') {
        const answer = await fetchPage(item, item.page, item.pageSize, worker)
        if (!answer) return
        const files = fresh(item, item.page, answer)
        if (!files) return
        await append(item, files, worker)
        if (item.page === 1) plan(item, answer.page.total, answer.usedSize)
        return
      }
      let { startPage, endPage } = item
      if (endPage - startPage + 1 > 2 && queues.sharedEmpty) {
        const middle = Math.floor((startPage + endPage) / 2)
        queues.pushShared({ ...item, startPage: middle + 1, endPage })
        endPage = middle
      }
      for (let page = startPage; page <= endPage && !failed.has(item.fid); page++) {
        const answer = await fetchPage(item, page, item.pageSize, worker)
        const files = answer && fresh(item, page, answer)
        if (files) await append(item, files, worker)
      }
    }

    const watchdog = WINDOW_INTERVAL.set(() => {
      if (queues.queued > 0 && this.now() - lastRequestAt >= STALL_MS) {
        log(`stall: ${Math.round((this.now() - lastRequestAt) / 1000)}s 无请求, q=${queues.queued}`)
      }
    }, WATCHDOG_EVERY_MS)
    try {
      queues.pushShared({ kind: 'dir_page', fid: rootFid, path: rootName, depth: 0, page: 1, pageSize: FIRST_PAGE_SIZE })
      await queues.run(workers, process, signal)
    } finally {
      WINDOW_INTERVAL.clear(watchdog)
    }
    if (rootFailure !== null) throw new Error(failureText(rootFailure, '获取文件列表失败'))
    onProgress(`已扫描: ${stats.folders} 个文件夹 / ${stats.items} 个项目`, 0)
    const mean = latencies.length ? Math.round(latencies.reduce((sum, value) => sum + value, 0) / latencies.length) : 0
    onProgress(
      `[qe-done#${runId}] r=${stats.requests} ok=${stats.ok} f=${stats.failures} fo=${stats.folders} it=${stats.items} l=${mean}ms ` +
        `p50=${percentile(latencies, 50)} p90=${percentile(latencies, 90)} p99=${percentile(latencies, 99)} n=${latencies.length}`,
      undefined,
      { runId, counts: { ...stats } },
    )
    return records
  }
}
