// A drive processor over an in-memory folder tree, for tests of the walk and
// the standard run. Folders are listed page by page; an item whose name
// contains "fail" fails its operation, one containing "dup" reports a duplicate.
import type { DiskType } from '../../config/driveIds'
import { BaseBusinessService } from '../processors/baseBusinessService'
import type { OperationResult, ScanOptions, TargetItem } from '../processors/types'

export interface MemoryEntry {
  name: string
  children?: MemoryEntry[]
}

export class MemoryDrive extends BaseBusinessService {
  readonly folders = new Map<string, TargetItem[]>()
  readonly listed: string[] = []
  readonly processed: string[] = []
  failingFolders = new Set<string>()
  pageSize = 30
  delayMs = 0

  constructor(diskType: DiskType, credentials: string, tree: MemoryEntry[]) {
    super(diskType, credentials)
    this.add('root', tree)
  }

  private add(folderId: string, entries: MemoryEntry[]): void {
    const items = entries.map((entry) => {
      const id = `${folderId}/${entry.name}`
      if (entry.children) this.add(id, entry.children)
      return { id, name: entry.name, isDirectory: Boolean(entry.children), size: 10 }
    })
    this.folders.set(folderId, items)
  }

  override getOptimalPageSize(): number {
    return this.pageSize
  }

  override getProcessingDelay(): number {
    return this.delayMs
  }

  async fetchPage(folderId: string, page: number): Promise<TargetItem[]> {
    this.listed.push(`${folderId}#${page}`)
    if (this.failingFolders.has(folderId)) throw new Error(`列出失败: ${folderId}`)
    const items = this.folders.get(folderId) ?? []
    return items.slice((page - 1) * this.pageSize, page * this.pageSize).map((item) => ({ ...item }))
  }

  override isTarget(item: TargetItem): boolean {
    return !item.isDirectory
  }

  async processFile(item: TargetItem, _options: ScanOptions): Promise<OperationResult> {
    this.processed.push(`${item.name}@${this.credentials}`)
    if (item.name.includes('throw')) throw new Error('连接被重置')
    if (item.name.includes('fail')) return { success: false, message: '重命名失败', error: '重命名失败: 文件被锁定' }
    return {
      success: true,
      message: '已重命名',
      data: { originalName: item.name, newName: `new-${item.name}` },
      duplicated: item.name.includes('dup'),
    }
  }
}

/** A flat folder of files named `prefix1 … prefixN`. */
export function files(count: number, prefix = 'file'): MemoryEntry[] {
  return Array.from({ length: count }, (_, index) => ({ name: `${prefix}${index + 1}.txt` }))
}

/** A small xorshift generator, so a failing random sequence can be replayed. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0 || 1
  return () => {
    state ^= state << 13
    state >>>= 0
    state ^= state >>> 17
    state ^= state << 5
    state >>>= 0
    return state / 0x100000000
  }
}
