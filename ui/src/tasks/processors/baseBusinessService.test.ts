import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService } from '../../config/access'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { MemoryDrive, files, type MemoryEntry } from '../testing/memoryDrive'
import { BaseBusinessService } from './baseBusinessService'
import type { OperationResult, StreamItem, TargetItem } from './types'

const tree: MemoryEntry[] = [
  { name: 'top.txt' },
  {
    name: 'A',
    children: [{ name: 'a.txt' }, { name: 'B', children: [{ name: 'b.txt' }, { name: 'C', children: [{ name: 'c.txt' }] }] }],
  },
]

async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const items: StreamItem[] = []
  for await (const item of stream) items.push(item)
  return items
}

function scannedPaths(items: StreamItem[]): string[] {
  return items.flatMap((item) => (item.type === 'scanned' ? item.items.map((entry) => entry.path!) : []))
}

beforeEach(() => {
  vi.useFakeTimers()
  installConfigService(new MemoryConfig({ document: batchPageDocument() }))
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function drain<T>(promise: Promise<T>): Promise<T> {
  await vi.runAllTimersAsync()
  return promise
}

describe('walking and scanning', () => {
  it('walks breadth first, giving paths to unnamed items, and reports each step', async () => {
    const drive = new MemoryDrive('quark', 'c', tree)
    const lines: string[] = []
    const items = await drain(collect(drive.scanTargets('root', { onProgress: (message, level) => lines.push(`${level}: ${message}`) })))
    expect(scannedPaths(items)).toEqual(['/top.txt', 'A/a.txt', 'A/B/b.txt', 'A/B/C/c.txt'])
    expect(drive.listed).toEqual(['root#1', 'root/A#1', 'root/A/B#1', 'root/A/B/C#1'])
    expect(lines.at(-1)).toBe('success: 扫描完成：总计扫描 7 个文件，发现 4 个目标文件')
    expect(lines).toContain('info: 扫描进度: A/B - 4 个文件')
  })

  it.each([
    [2, ['/top.txt', 'A/a.txt', 'A/B/b.txt']],
    [0, ['/top.txt']],
  ])('stops at depth %i', async (maxDepth, paths) => {
    const drive = new MemoryDrive('quark', 'c', tree)
    expect(scannedPaths(await drain(collect(drive.scanTargets('root', { maxDepth }))))).toEqual(paths)
  })

  it('lists the root only when not recursive, page by page until a short page', async () => {
    const drive = new MemoryDrive('quark', 'c', [...files(4), { name: 'D', children: files(1) }])
    drive.pageSize = 2
    const items = await drain(collect(drive.scanTargets('root', { recursive: false })))
    expect(scannedPaths(items)).toHaveLength(4)
    expect(drive.listed).toEqual(['root#1', 'root#2', 'root#3'])
  })

  // A folder the scan was asked to cover and could not read is no finished scan:
  // what it holds would go unprocessed unsaid.
  it('fails the scan as cut, naming the folder, when a subfolder cannot be listed, and as unreadable when the root cannot', async () => {
    const drive = new MemoryDrive('quark', 'c', tree)
    drive.failingFolders.add('root/A')
    const lines: string[] = []
    const items = await drain(collect(drive.scanTargets('root', { onProgress: (m, level) => lines.push(`${level}: ${m}`) })))
    expect(scannedPaths(items)).toEqual(['/top.txt'])
    expect(items.at(-1)).toEqual({ type: 'error', error: '扫描文件夹失败: A: 列出失败: root/A', cut: true })
    expect(lines).toContain('error: 扫描文件夹失败: A: 列出失败: root/A')

    // A root that cannot be listed is a failed scan with the listing's message, never a finished empty one.
    const dead = new MemoryDrive('quark', 'c', tree)
    dead.failingFolders.add('root')
    lines.length = 0
    expect(await drain(collect(dead.scanTargets('root', { onProgress: (m, level) => lines.push(`${level}: ${m}`) })))).toEqual([
      { type: 'error', error: '列出失败: root' },
    ])
    expect(lines).toEqual(['error: 列出失败: root'])
  })

  it('ends with one error item when stopped', async () => {
    const drive = new MemoryDrive('quark', 'c', tree)
    const controller = new AbortController()
    controller.abort()
    expect(await drain(collect(drive.scanTargets('root', { signal: controller.signal })))).toEqual([
      { type: 'error', error: '扫描已取消' },
    ])
  })
})

describe('drive item fields', () => {
  // A listing in Baidu's own fields: folders are listed by path, `isdir` may be a text.
  class BaiduListing extends BaseBusinessService {
    readonly listed: string[] = []
    constructor(private readonly folders: Record<string, TargetItem[]>) {
      super('baidu', 'c')
    }
    async fetchPage(folderId: string, page: number): Promise<TargetItem[]> {
      if (page > 1) return []
      this.listed.push(folderId)
      return (this.folders[folderId] ?? []).map((item) => ({ ...item }))
    }
    override isTarget(item: TargetItem): boolean {
      return !this.isDirectory(item)
    }
    async processFile(): Promise<OperationResult> {
      return { success: true }
    }
  }
  const native = (fields: Record<string, unknown>) => fields as unknown as TargetItem

  it('walks a Baidu listing by path, reading its native folder flag and name', async () => {
    const drive = new BaiduListing({
      '/': [
        native({ fs_id: 1, server_filename: '资料', isdir: '1', path: '/资料' }),
        native({ fs_id: 2, server_filename: 'a.txt', isdir: 0, path: '/a.txt' }),
      ],
      '/资料': [native({ fs_id: 3, server_filename: 'b.txt', isdir: 0, path: '/资料/b.txt' })],
    })
    const items = await drain(collect(drive.scanTargets('/')))
    expect(drive.listed).toEqual(['/', '/资料'])
    expect(items.flatMap((item) => (item.type === 'scanned' ? item.items.map((entry) => drive.getItemName(entry)) : []))).toEqual(['a.txt', 'b.txt'])
  })
})

describe('executing', () => {
  it('processes pre-scanned items without a scan, waiting the processing delay between items only', async () => {
    const drive = new MemoryDrive('quark', 'c', tree)
    drive.delayMs = 700
    const items = [
      { id: '1', name: 'one.txt', isDirectory: false, path: '/one.txt' },
      { id: '2', name: 'throw.txt', isDirectory: false, path: '/throw.txt' },
      { id: '3', name: 'fail.txt', isDirectory: false, path: '/fail.txt' },
    ]
    const started = Date.now()
    const results = await drain(collect(drive.executeTargets('root', {}, items)))
    expect(drive.listed).toEqual([])
    expect(results).toEqual([
      expect.objectContaining({ type: 'result', fileId: '1', filePath: '/one.txt', success: true }),
      { type: 'result', fileId: '2', success: false, result: null, error: '连接被重置' },
      expect.objectContaining({ fileId: '3', filePath: '/fail.txt', success: false, error: '重命名失败: 文件被锁定' }),
    ])
    // One delay after the first item; none after a throw, none after the last.
    expect(Date.now() - started).toBe(700)
  })

  it('scans first without pre-scanned items and ends quietly once the signal is aborted', async () => {
    const drive = new MemoryDrive('quark', 'c', [{ name: 'x.txt' }, { name: 'y.txt' }])
    drive.delayMs = 1000
    const controller = new AbortController()
    const seen: StreamItem[] = []
    const run = (async () => {
      for await (const item of drive.executeTargets('root', { signal: controller.signal })) {
        seen.push(item)
        controller.abort()
      }
    })()
    await drain(run)
    expect(seen).toHaveLength(1)
    expect(drive.processed).toEqual(['x.txt@c'])
  })
})
