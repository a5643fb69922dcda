// In-memory doubles of what the cross-drive engine works with: a local disk
// whose free space shrinks as files land on it, a source drive with a file
// list, and upload sessions that record what reached them.
import type {
  DownloadRequest,
  FolderStats,
  InstantCheck,
  LocalDisk,
  PrepareRequest,
  PreparedSource,
  SourceAdapter,
  SourceFile,
  SourceLink,
  UploadSession,
} from '../crossDiskTypes'

const norm = (path: string) => path.replace(/\/+$/, '')

export class MemoryDisk implements LocalDisk {
  /** File path → content. */
  readonly files = new Map<string, string>()
  readonly sizes = new Map<string, number>()
  readonly dirs = new Set<string>()
  readonly removed: string[] = []
  /** Free bytes before any file landed; null makes the query fail. */
  capacity: number | null = 100 * 1024 ** 3
  cache = '/cache'

  async freeSpace(): Promise<number> {
    if (this.capacity === null) throw new Error('磁盘查询失败')
    let used = 0
    for (const size of this.sizes.values()) used += size
    return this.capacity - used
  }
  async makeDir(path: string): Promise<void> {
    const parts = norm(path).split('/')
    for (let k = 1; k <= parts.length; k++) this.dirs.add(parts.slice(0, k).join('/'))
  }
  async exists(path: string): Promise<boolean> {
    return this.files.has(norm(path)) || this.dirs.has(norm(path))
  }
  async remove(path: string, recursive = false): Promise<void> {
    const target = norm(path)
    this.removed.push(target)
    const below = (p: string) => p === target || p.startsWith(`${target}/`)
    if (!recursive && [...this.files.keys()].some((p) => p.startsWith(`${target}/`))) throw new Error('not empty')
    for (const p of [...this.files.keys()]) if (below(p)) (this.files.delete(p), this.sizes.delete(p))
    for (const p of [...this.dirs]) if (below(p)) this.dirs.delete(p)
  }
  async cacheDir(): Promise<string> {
    return this.cache
  }

  writeFile(path: string, content: string, size: number): void {
    const parent = path.slice(0, path.lastIndexOf('/'))
    if (!this.dirs.has(parent)) throw new Error(`no folder ${parent}`)
    this.files.set(path, content)
    this.sizes.set(path, size)
  }
  /** Files below `folder`. */
  filesBelow(folder: string): string[] {
    return [...this.files.keys()].filter((p) => p.startsWith(`${norm(folder)}/`))
  }
}

/** Source files from "relPath:size" texts; ids are "id:<relPath>". */
export function sourceFiles(...entries: string[]): SourceFile[] {
  return entries.map((entry) => {
    const at = entry.lastIndexOf(':')
    const relPath = entry.slice(0, at)
    return { fileId: `id:${relPath}`, relPath, size: Number(entry.slice(at + 1)) }
  })
}

export interface Delivery {
  relPath: string
  /** The content the local copy held when it was uploaded. */
  content?: string
  streamed?: boolean
}

export class FakeSession implements UploadSession {
  readonly delivered: Delivery[] = []
  attempts = 0
  /** Fails an upload when it answers true (attempt counts from 1). */
  failWhen: (relPath: string, attempt: number) => boolean = () => false
  instantHits = new Set<string>()
  /** Runs inside each upload, before it ends. */
  during: (relPath: string) => void | Promise<void> = () => {}
  preCheckInstantUpload?: (localPath: string, relPath: string, size: number) => Promise<InstantCheck>

  constructor(
    private readonly disk: MemoryDisk,
    readonly targetFolder: string,
    readonly title: string,
    readonly supportsStreaming = false,
    withInstantCheck = false,
  ) {
    if (withInstantCheck) this.preCheckInstantUpload = async (_path, relPath) => ({ hit: this.instantHits.has(relPath) })
  }

  async uploadOne(localPath: string, relPath: string): Promise<void> {
    const attempt = ++this.attempts
    await this.during(relPath)
    if (!this.disk.files.has(localPath)) throw new Error(`本地文件不存在: ${localPath}`)
    if (this.failWhen(relPath, attempt)) throw new Error(`上传失败：${relPath}`)
    this.delivered.push({ relPath, content: this.disk.files.get(localPath) })
  }

  uploadOneStreamed = async (link: SourceLink, relPath: string): Promise<void> => {
    const attempt = ++this.attempts
    await this.during(relPath)
    if (this.failWhen(relPath, attempt)) throw new Error(`流式上传失败：${relPath}`)
    this.delivered.push({ relPath, content: link.url, streamed: true })
  }
}

export interface FakeSourceOptions {
  title?: string
  stats?: FolderStats | null
  /** Whether the source gives direct links. */
  links?: boolean
  failWalk?: string
}

export class FakeSource implements SourceAdapter {
  walks = 0
  readonly downloads: string[] = []
  readonly failDownloads = new Set<string>()
  readonly sessions: FakeSession[] = []
  /** Called after each download lands; tests abort from here. */
  afterDownload: (file: SourceFile) => void = () => {}
  sessionStreams = false
  sessionInstantCheck = false
  failSessionFor = new Set<string>()

  constructor(
    private readonly disk: MemoryDisk,
    readonly files: SourceFile[],
    readonly options: FakeSourceOptions = {},
  ) {}

  async prepareSourceFromFolder(request: PrepareRequest): Promise<PreparedSource> {
    this.walks++
    request.onPhase?.('枚举文件…')
    if (this.options.failWalk) throw new Error(this.options.failWalk)
    let found = 0
    for (const file of this.files) {
      if (request.signal?.aborted) throw new Error('任务已停止')
      await request.onFile?.(file)
      request.onProgress?.(++found, this.options.stats?.fileCount)
    }
    return { title: this.options.title ?? 'Show', files: [...this.files] }
  }

  async getFolderStats(): Promise<FolderStats | null> {
    return this.options.stats ?? null
  }

  async getFileDirectLink(file: SourceFile): Promise<SourceLink> {
    if (!this.options.links) throw new Error('无直链')
    return { url: `link:${file.fileId}`, headers: {}, size: file.size }
  }

  async downloadOne({ file, localDir, onPhase }: DownloadRequest): Promise<string> {
    onPhase?.(`下载中：${file.relPath}`)
    if (this.failDownloads.has(file.relPath)) throw new Error(`下载出错：${file.relPath}`)
    const path = `${localDir}/${file.relPath.split('/').pop()}`
    this.disk.writeFile(path, file.fileId, file.size)
    this.downloads.push(file.relPath)
    this.afterDownload(file)
    return path
  }

  async createUploadSession(targetFolder: string, title: string): Promise<UploadSession> {
    if (this.failSessionFor.has(targetFolder)) throw new Error('夸克网盘未登录或上传服务不可用')
    const session = new FakeSession(this.disk, targetFolder, title, this.sessionStreams, this.sessionInstantCheck)
    this.sessions.push(session)
    return session
  }

  session(targetFolder: string): FakeSession {
    return this.sessions.find((session) => session.targetFolder === targetFolder)!
  }
}
