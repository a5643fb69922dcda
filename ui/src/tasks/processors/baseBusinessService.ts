// The shared walk, scan and execute of every business processor: paged
// (through the paging rule), breadth-first folder walking, a stream of scanned batches and per-item
// results, and a random delay between items.
import { taskDrive, type NativeItem } from '../driveFacts'
import type { DiskType } from '../../config/driveIds'
import { sleepUnlessAborted } from '../frame'
import { getRandomProcessingDelay } from '../retry/randomDelay'
import type {
  ErrorStreamItem,
  ExecuteStream,
  OperationResult,
  ScanOptions,
  ScanStream,
  ScannedStreamItem,
  TargetItem,
} from './types'
import { ListingCut, failureText, messageOf } from '../../bridge/errors'
import { pagesOf, type Page } from '../../paging/pages'

export const SCAN_CANCELLED = '扫描已取消'
export const UNLIMITED_DEPTH = 1000
export const MAX_QUEUED_FOLDERS = 10000
export const PAGE_PAUSE_MS = 50

/** One listed page of a folder, as the walk yields it. */
export interface WalkPage {
  items: TargetItem[]
  /** The folder's walk path ("" for the root; no leading slash). */
  path: string
  depth: number
}

/** What the walk reports when it enters a folder below the root. */
export interface WalkProgress {
  currentPath: string
  scannedCount: number
}

export interface WalkOptions extends ScanOptions {
  pageSize?: number
  onFolder?: (progress: WalkProgress) => void
}

/** The item as the drive's mapping reads it. */
function record(item: TargetItem): NativeItem {
  return item as unknown as NativeItem
}

function checkAbort(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(SCAN_CANCELLED)
}

export abstract class BaseBusinessService {
  constructor(
    readonly diskType: DiskType,
    readonly credentials: string,
  ) {}

  /**
   * One page (1-based) of a folder's items, with the drive's total or its
   * "more follow" when it says them. A failed page throws.
   */
  abstract fetchPage(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[] | Page<TargetItem>>

  /** Applies the feature's operation to one item. */
  abstract processFile(item: TargetItem, options: ScanOptions): Promise<OperationResult>

  /** Whether an item is one the feature acts on (unless `batchIsTarget` is given). */
  isTarget(_item: TargetItem, _options: ScanOptions): boolean | Promise<boolean> {
    return false
  }

  /** Picks the targets of a whole page at once; overrides `isTarget` when a processor supplies it. */
  batchIsTarget?(items: TargetItem[], options: ScanOptions): TargetItem[] | Promise<TargetItem[]>

  getOptimalPageSize(): number {
    return 30
  }

  /** Milliseconds to wait between two items of a run with `options`. */
  getProcessingDelay(_options?: ScanOptions): number | Promise<number> {
    return getRandomProcessingDelay()
  }

  /**
   * What a thrown processing counts as: a failed result, recorded like any
   * other; or null, a bare failure without its path and without the delay.
   */
  failedResult(_error: unknown): OperationResult | null {
    return null
  }

  // The drive module says how an item reads: its neutral fields, or a native record a listing gave as it is.
  isDirectory(item: TargetItem): boolean {
    return taskDrive(this.diskType).items.isDirectory(record(item))
  }

  /** Walk identity: what the drive lists a folder by. */
  getItemId(item: TargetItem): string {
    return taskDrive(this.diskType).items.itemId(record(item))
  }

  getItemName(item: TargetItem): string {
    return taskDrive(this.diskType).items.itemName(record(item))
  }

  /**
   * Walks a folder breadth first, page by page. A processor that is given a
   * path overrides this to resolve it to a folder id and then calls it.
   */
  async *scanFolder(rootId: string, options: WalkOptions = {}): AsyncGenerator<WalkPage, void, undefined> {
    const { signal, filter, onFolder } = options
    const recursive = options.recursive !== false
    const maxDepth = options.maxDepth ?? UNLIMITED_DEPTH
    const limited = maxDepth < UNLIMITED_DEPTH
    const pageSize = options.pageSize ?? this.getOptimalPageSize()
    const queue: { id: string; path: string; depth: number }[] = [{ id: rootId, path: '', depth: 0 }]
    const visited = new Set<string>()
    let scanned = 0

    while (queue.length > 0) {
      const folder = queue.shift()!
      checkAbort(signal)
      const mark = `${folder.id}_${folder.depth}`
      if (visited.has(mark) || (limited && folder.depth > maxDepth)) continue
      visited.add(mark)
      if (folder.depth > 0) onFolder?.({ currentPath: folder.path, scannedCount: scanned })

      // Every page through the paging rule: a folder or sub-folder listed only in part (a repeated
      // page, an empty page that promises more, a failed page) fails the walk, a cut with
      // `ListingCut`, since what is missing would go unprocessed unsaid.
      const pages = pagesOf<TargetItem>(
        async (page) => {
          checkAbort(signal)
          const answer = (await this.fetchPage(folder.id, page, options)) ?? []
          return Array.isArray(answer) ? { items: answer } : answer
        },
        {
          pageSize,
          keyOf: (item) => this.getItemId(item),
          signal,
          pause: async () => {
            await sleepUnlessAborted(PAGE_PAUSE_MS, signal)
            checkAbort(signal)
          },
          failure: (error) => failureText(error, '扫描文件夹失败'),
        },
      )
      try {
        for await (const listed of pages) {
          checkAbort(signal)
          for (const item of listed) {
            if (!item.path) item.path = folder.path === '' ? `/${this.getItemName(item)}` : `${folder.path}/${this.getItemName(item)}`
          }
          const items = filter ? listed.filter(filter) : listed
          if (items.length === 0) continue
          scanned += items.length
          yield { items, path: folder.path, depth: folder.depth }
          if (!recursive) continue
          const depth = folder.depth + 1
          for (const item of items) {
            if (!this.isDirectory(item)) continue
            const id = this.getItemId(item)
            if (limited && depth > maxDepth) continue
            if (visited.has(`${id}_${depth}`) || queue.length >= MAX_QUEUED_FOLDERS) continue
            const name = this.getItemName(item)
            queue.push({ id, path: folder.path === '' ? name : `${folder.path}/${name}`, depth })
          }
        }
      } catch (error) {
        checkAbort(signal)
        // The root that cannot be listed at all leaves nothing to scan: its failure is the scan's.
        if (folder.depth === 0) throw error
        // A sub-folder not read whole says which folder it is: the scan is cut.
        throw new ListingCut(`扫描文件夹失败: ${folder.path}: ${messageOf(error, '未知错误')}`)
      }
    }
  }

  /** The targets of every listed page, as "scanned" batches; a failure ends with one "error" item. */
  async *scanTargets(root: string, options: ScanOptions = {}): ScanStream {
    const onProgress = options.onProgress
    let scanned = 0
    let found = 0
    try {
      const walk = this.scanFolder(root, {
        ...options,
        recursive: options.recursive !== false,
        pageSize: this.getOptimalPageSize(),
        maxDepth: options.maxDepth ?? UNLIMITED_DEPTH,
        onFolder: (progress) => onProgress?.(`扫描进度: ${progress.currentPath} - ${progress.scannedCount} 个文件`, 'info'),
      })
      for await (const page of walk) {
        checkAbort(options.signal)
        scanned += page.items.length
        const targets = this.batchIsTarget
          ? await this.batchIsTarget(page.items, options)
          : await this.pickTargets(page.items, options)
        if (targets.length > 0) {
          found += targets.length
          const batch: ScannedStreamItem = {
            type: 'scanned',
            items: targets,
            progress: { scannedCount: scanned, currentPath: page.path },
          }
          yield batch
        }
        onProgress?.(`已扫描 ${scanned} 个文件，发现 ${found} 个目标文件`, 'info')
      }
      onProgress?.(`扫描完成：总计扫描 ${scanned} 个文件，发现 ${found} 个目标文件`, found > 0 ? 'success' : 'warning')
    } catch (error) {
      const message = messageOf(error, '')
      onProgress?.(message, 'error')
      const failure: ErrorStreamItem = { type: 'error', error: message || '扫描失败', ...(error instanceof ListingCut ? { cut: true } : {}) }
      yield failure
    }
  }

  /** One "result" per item, the processing delay between them; a stop ends the stream quietly. */
  async *executeTargets(root: string, options: ScanOptions = {}, preScanned: TargetItem[] = []): ExecuteStream {
    let items: TargetItem[] = preScanned
    if (items.length === 0) {
      items = []
      for await (const entry of this.scanTargets(root, options)) {
        if (entry.type === 'error') {
          yield entry
          return
        }
        items.push(...entry.items)
      }
    }
    const signal = options.signal
    for (let index = 0; index < items.length; index++) {
      if (signal?.aborted) return
      const item = items[index]
      const fileId = String(item.id ?? this.getItemId(item))
      let result: OperationResult
      options.onItemStart?.(fileId, item.path)
      // An item's operation is its write: its first request changes the drive.
      options.onItemSent?.(fileId, item.path)
      try {
        result = await this.processFile(item, options)
      } catch (error) {
        const failed = this.failedResult(error)
        if (!failed) {
          yield { type: 'result', fileId, success: false, result: null, error: messageOf(error, '处理失败') }
          continue
        }
        result = failed
      }
      yield { type: 'result', fileId, filePath: item.path, success: Boolean(result?.success), result, error: result?.error }
      if (index < items.length - 1 && !signal?.aborted) await sleepUnlessAborted(await this.getProcessingDelay(options), signal)
    }
  }

  private async pickTargets(items: TargetItem[], options: ScanOptions): Promise<TargetItem[]> {
    const targets: TargetItem[] = []
    for (const item of items) if (await this.isTarget(item, options)) targets.push(item)
    return targets
  }
}
