// The engine's planning pieces: size text, working-folder key, the
// partition of a large source into processing units, the disk budget that
// admits units while they fit, and a lock per target.
import type { SourceFile } from './crossDiskTypes'

/** Local disk space always left free. */
export const SAFETY_BUFFER = 512 * 1024 * 1024

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

/** "-" for 0 or no size; else two decimals, a blank and the unit: 1572864 → "1.50 MB". */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '-'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(2)} ${SIZE_UNITS[unit]}`
}

/** A count with the locale's digit grouping. */
export function formatCount(n: number): string {
  return n.toLocaleString()
}

/** The source folder as a folder-name key: only A–Z, a–z, 0–9, "_" and "-", at most 60 characters. */
export function workingFolderKey(sourceFolder: string, now: number = Date.now()): string {
  const key = String(sourceFolder).replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 60)
  return key === '' ? `t${now}` : key
}

// ---- partition ---------------------------------------------------------------

export interface ProcessingUnit {
  label: string
  files: SourceFile[]
  sumSize: number
  /** True for a whole subtree. */
  batch: boolean
}

interface FolderNode {
  dir: string
  files: SourceFile[]
  children: Map<string, FolderNode>
}

const sizeOf = (files: readonly SourceFile[]) => files.reduce((sum, file) => sum + (file.size || 0), 0)

function buildTree(files: readonly SourceFile[]): FolderNode {
  const root: FolderNode = { dir: '', files: [], children: new Map() }
  for (const file of files) {
    // The first segment is the top folder, the last the file's own name.
    const folders = file.relPath.split('/').filter((part) => part !== '').slice(1, -1)
    let node = root
    for (const name of folders) {
      let child = node.children.get(name)
      if (!child) node.children.set(name, (child = { dir: `${node.dir}/${name}`, files: [], children: new Map() }))
      node = child
    }
    node.files.push(file)
  }
  return root
}

function subtreeFiles(node: FolderNode): SourceFile[] {
  return [...node.files, ...[...node.children.values()].flatMap(subtreeFiles)]
}

/**
 * Units no larger than `bound` where possible: a folder whose whole subtree
 * fits is one unit; otherwise its sub-folders are visited first and its own
 * files packed into chunks "{dir}·块{k}". The top level is labelled "(根)".
 */
export function partitionFiles(files: readonly SourceFile[], bound: number): ProcessingUnit[] {
  const units: ProcessingUnit[] = []
  const visit = (node: FolderNode) => {
    if (node.files.length === 0 && node.children.size === 0) return
    const all = subtreeFiles(node)
    const total = sizeOf(all)
    const label = node.dir || '(根)'
    if (total <= bound) {
      units.push({ label, files: all, sumSize: total, batch: true })
      return
    }
    for (const child of node.children.values()) visit(child)
    let chunk: SourceFile[] = []
    let chunkSize = 0
    let k = 0
    const close = () => {
      if (chunk.length === 0) return
      units.push({ label: `${label}·块${++k}`, files: chunk, sumSize: chunkSize, batch: false })
      chunk = []
      chunkSize = 0
    }
    for (const file of node.files) {
      if (chunk.length > 0 && chunkSize + (file.size || 0) > bound) close()
      chunk.push(file)
      chunkSize += file.size || 0
    }
    close()
  }
  visit(buildTree(files))
  return units
}

// ---- disk budget -------------------------------------------------------------

export { STOPPED } from '../../drives/crossDrive'
import { STOPPED } from '../../drives/crossDrive'

/** The text of a reservation that can never be granted. */
export function budgetRefusal(free: number, bytes: number): string {
  return `磁盘空间不足：可用 ${formatSize(free)}，本组需 ${formatSize(bytes)}（外加安全缓冲），无法一次容纳。请清理磁盘后重试。`
}

/**
 * Bytes the running units may fill: a reservation is granted while all
 * reservations together stay within the free space minus the buffer, and
 * waits for a release otherwise. One that could not be granted even with
 * nothing else reserved fails at once instead of waiting for ever.
 */
export class DiskBudget {
  private reserved = 0
  private waiters: (() => void)[] = []

  constructor(
    private readonly freeSpace: () => Promise<number>,
    private readonly signal?: AbortSignal | null,
    private readonly buffer = SAFETY_BUFFER,
  ) {}

  get reservedBytes(): number {
    return this.reserved
  }

  async reserve(bytes: number): Promise<void> {
    for (;;) {
      if (this.signal?.aborted) throw new Error(STOPPED)
      const free = await this.freeSpace()
      if (this.signal?.aborted) throw new Error(STOPPED)
      if (this.reserved + bytes <= free - this.buffer) {
        this.reserved += bytes
        return
      }
      if (this.reserved === 0) throw new Error(budgetRefusal(free, bytes))
      await new Promise<void>((wake) => {
        const onAbort = () => wake()
        this.signal?.addEventListener('abort', onAbort, { once: true })
        this.waiters.push(() => {
          this.signal?.removeEventListener('abort', onAbort)
          wake()
        })
      })
    }
  }

  release(bytes: number): void {
    this.reserved = Math.max(0, this.reserved - bytes)
    const waiting = this.waiters
    this.waiters = []
    for (const wake of waiting) wake()
  }
}

/** One holder at a time, in the order they asked. */
export class Mutex {
  private tail: Promise<void> = Promise.resolve()

  async run<T>(work: () => Promise<T>): Promise<T> {
    const before = this.tail
    let done!: () => void
    this.tail = new Promise<void>((resolve) => (done = resolve))
    await before
    try {
      return await work()
    } finally {
      done()
    }
  }
}

/** Runs `work` over `items` with at most `limit` at once. */
export async function runPool<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++]
      await work(item)
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker))
}
