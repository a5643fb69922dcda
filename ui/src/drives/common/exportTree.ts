// What the folder-tree exports share: scan records, the root's display name,
// the tree text, export file names, and the work queues of the scanners
// (one shared queue, one per worker, stealing from the back of another's).

/**
 * One scanned entry; `path` is the display path (the root name, "/", the
 * names below it), `parent` the id of the folder whose listing held it.
 */
export interface ScanRecord {
  fid: string
  parent: string
  path: string
  dir: boolean
  size: number
}

/** The record standing for a folder (`folderId` at `folderPath`) that could not be listed. */
export function failureRecord(folderPath: string, folderId: string, reason: string): ScanRecord {
  return { fid: 'FAILED', parent: folderId, path: `${folderPath}/(获取失败: ${reason})`, dir: false, size: 0 }
}

export function isRootRef(value: string): boolean {
  return value === '' || value === '/' || value === '0'
}

/** "根目录" for the root, else the last path segment, else the file name, else "目录树". */
export function rootDisplayName(rootPathOrFid: string, fileName = ''): string {
  const value = (rootPathOrFid ?? '').trim()
  if (isRootRef(value)) return '根目录'
  const last = value.split('/').filter((segment) => segment !== '').at(-1)
  return last || fileName || '目录树'
}

export type TreeOrder = 'folders-first-collated' | 'as-listed'

const collator = new Intl.Collator('zh-CN')

/**
 * The tree drawn with box-drawing characters: the root name, then each
 * folder's children ("├── ", "└── " for the last, "/" after folder names),
 * a folder's own children right below it. Children are found by their
 * folder's id, so same-named sibling folders keep their own contents; a
 * folder id met twice is drawn once.
 */
export function buildTreeText(root: { name: string; id: string }, records: readonly ScanRecord[], order: TreeOrder): string {
  const children = new Map<string, ScanRecord[]>()
  for (const record of records) {
    let list = children.get(record.parent)
    if (!list) children.set(record.parent, (list = []))
    list.push(record)
  }
  const nameOf = (record: ScanRecord) => record.path.slice(record.path.lastIndexOf('/') + 1)
  const lines = [root.name]
  const drawn = new Set<string>()
  const draw = (parent: string, prefix: string) => {
    if (drawn.has(parent)) return
    drawn.add(parent)
    let kids = children.get(parent) ?? []
    if (order === 'folders-first-collated') {
      kids = [...kids].sort((a, b) => Number(b.dir) - Number(a.dir) || collator.compare(nameOf(a), nameOf(b)))
    }
    kids.forEach((kid, index) => {
      const last = index === kids.length - 1
      lines.push(`${prefix}${last ? '└── ' : '├── '}${nameOf(kid)}${kid.dir ? '/' : ''}`)
      if (kid.dir) draw(kid.fid, prefix + (last ? '    ' : '│   '))
    })
  }
  draw(root.id, '')
  return lines.join('\n')
}

/**
 * An export file name the drive accepts: white space removed, anything but
 * letters, digits, CJK ideographs, ".", "_" and "-" made "_", at most 40
 * characters, ".txt" at the end.
 */
export function sanitizeExportFileName(name: string): string {
  let value = (name ?? '').trim()
  if (value === '') return '目录树.txt'
  value = value
    .replace(/\.txt$/i, '')
    .replace(/\s+/g, '')
    .replace(/[\u0000-\u001f\u007f]/g, '_')
    .replace(/[^A-Za-z0-9\u4e00-\u9fa5._-]/g, '_')
    .replace(/_+/g, '_')
    .replace(/^[._]+|[._]+$/g, '')
  if (value === '') value = '目录树'
  return `${[...value].slice(0, 40).join('')}.txt`
}

/** Lets the page breathe during long appends. */
export function yieldOnce(): Promise<void> {
  return new Promise((done) => setTimeout(done, 0))
}

export const CANCELLED = '已取消'

/** The scanners' queues and their idle rule; workers wait for announced work. */
export class WorkQueues<T> {
  private readonly shared: T[] = []
  private readonly local: T[][]
  private busy = 0
  private waiters: (() => void)[] = []

  constructor(workers: number) {
    this.local = Array.from({ length: workers }, () => [])
  }

  get sharedEmpty(): boolean {
    return this.shared.length === 0
  }

  get queued(): number {
    return this.shared.length + this.local.reduce((sum, queue) => sum + queue.length, 0)
  }

  pushShared(item: T): void {
    this.shared.push(item)
    this.announce()
  }

  pushLocalFront(worker: number, item: T): void {
    this.local[worker].unshift(item)
    this.announce()
  }

  /** The front of the worker's queue, else of the shared one, else the back of another worker's. */
  take(worker: number): T | undefined {
    const own = this.local[worker].shift() ?? this.shared.shift()
    if (own !== undefined) return own
    for (let step = 1; step < this.local.length; step++) {
      const stolen = this.local[(worker + step) % this.local.length].pop()
      if (stolen !== undefined) return stolen
    }
    return undefined
  }

  announce(): void {
    const waiting = this.waiters
    this.waiters = []
    for (const wake of waiting) wake()
  }

  /**
   * Runs `count` workers until every queue is empty and nothing is being
   * processed; an aborted signal fails them with "已取消".
   */
  async run(count: number, process: (item: T, worker: number) => Promise<void>, signal?: AbortSignal): Promise<void> {
    const onAbort = () => this.announce()
    signal?.addEventListener('abort', onAbort)
    const worker = async (index: number) => {
      for (;;) {
        if (signal?.aborted) throw new Error(CANCELLED)
        const item = this.take(index)
        if (item === undefined) {
          if (this.busy === 0 && this.queued === 0) {
            this.announce()
            return
          }
          await new Promise<void>((wake) => this.waiters.push(wake))
          continue
        }
        this.busy++
        try {
          await process(item, index)
        } finally {
          this.busy--
          this.announce()
        }
      }
    }
    try {
      await Promise.all(Array.from({ length: count }, (_, index) => worker(index)))
    } finally {
      signal?.removeEventListener('abort', onAbort)
      this.announce()
    }
  }
}

/** The p-th percentile (0–100) of samples, 0 when there are none. */
export function percentile(samples: readonly number[], p: number): number {
  if (samples.length === 0) return 0
  const sorted = [...samples].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}
