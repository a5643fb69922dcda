// The Baidu drive as a cross-drive source and target: folders by path,
// walked through the open-platform listing with a pause every ten calls;
// files fetched by the download service; uploads by the upload service into
// the target path joined with each file's relative folder.
import type {
  FolderStats,
  PhaseFn,
  PrepareRequest,
  PreparedSource,
  SourceAdapter,
  SourceFile,
  UploadOutcome,
  UploadSession,
} from '../crossDrive'
import type { CrossDriveAccess as DriveAccess, FileUploadClient, PagedLister } from '../crossDrive'
import { command } from './commands'
import { pagesOf, readWhole } from '../../paging/pages'
import { BaiduOfficialFileService } from './officialFiles'
import { EMPTY_SOURCE, FolderNames, STOPPED, baseNameOf, downloadSide, folderOfRelPath, messageOf, throwIfStopped } from '../common/crossDrive'

const PAGE_SIZE = 1000
/** Every this many list calls of one walk the walk rests. */
const PACE_EVERY = 10
const PACE_MS = 1000
const PACE_NOTE_EVERY = 50
const PROGRESS_EVERY = 100

export const BAIDU_DOWNLOAD_MISSING = '百度下载服务不可用'
export const BAIDU_UPLOAD_MISSING = '百度网盘上传服务不可用'

/** "" and "/" are "/"; otherwise a leading "/" and no trailing ones. */
export function normalizeBaiduPath(path: string): string {
  if (!path || path === '/') return '/'
  const trimmed = `/${path.replace(/^\/+/, '')}`.replace(/\/+$/, '')
  return trimmed === '' ? '/' : trimmed
}

const isFolder = (entry: Record<string, unknown>) => entry.isdir === 1 || entry.isdir === '1' || entry.dir === true

function nameOf(entry: Record<string, unknown>): string {
  for (const key of ['server_filename', 'file_name', 'filename', 'name']) {
    const value = entry[key]
    if (typeof value === 'string' && value !== '') return value
  }
  return '未命名'
}

function idOf(entry: Record<string, unknown>): string {
  for (const key of ['fs_id', 'fid', 'file_id', 'id']) {
    const value = entry[key]
    if (value !== undefined && value !== null && value !== '') return String(value)
  }
  return ''
}

interface WalkState {
  calls: number
  found: number
  total?: number
}

export interface BaiduFolderStats {
  filenum: number
  size: number
}

/** What the Baidu adapter reaches beside the shared access: its listing and folder statistics. */
export interface BaiduCrossDriveOwn {
  /** The open-platform listing of the active slot. */
  files(): PagedLister
  folderStats(cookie: string, folderPath: string): Promise<BaiduFolderStats[]>
}

export const baiduCrossDriveOwn = (): BaiduCrossDriveOwn => ({
  files: () => new BaiduOfficialFileService(),
  folderStats: (cookie, folderPath) => command('baidu_get_folder_stats', { cookie, folderPath }),
})

export function baiduAdapter(access: DriveAccess, own: BaiduCrossDriveOwn = baiduCrossDriveOwn()): SourceAdapter {
  async function list(dir: string, page: number, state: WalkState, signal?: AbortSignal | null) {
    const call = ++state.calls
    if (call % PACE_EVERY === 0) {
      if (call % PACE_NOTE_EVERY === 0) console.log(`[recursiveListBaidu] 枚举进度：已调用 ${call} 次 list，暂停 1 秒`)
      await access.sleep(PACE_MS)
    }
    throwIfStopped(signal)
    try {
      return await own.files().list(dir, page, PAGE_SIZE, 'name', '0', signal ?? undefined)
    } catch (error) {
      if (signal?.aborted) throw new Error(STOPPED)
      throw new Error(`递归列目录失败 [${dir}]：${messageOf(error)}`)
    }
  }

  /**
   * Every file below `path`, relative paths starting with `prefix`; each
   * folder's pages through the paging rule, so a folder not read whole
   * (a repeated page, a failed one) fails the walk with `ListingCut`.
   */
  async function recursiveListBaidu(path: string, prefix: string, request: PrepareRequest, state: WalkState, files: SourceFile[]) {
    const pages = pagesOf<Record<string, unknown>>(async (page) => ({ items: await list(path, page, state, request.signal) }), {
      pageSize: PAGE_SIZE,
      keyOf: idOf,
      signal: request.signal,
      failure: (error) => messageOf(error),
    })
    for await (const listed of pages) {
      throwIfStopped(request.signal)
      for (const entry of listed) {
        throwIfStopped(request.signal)
        const name = nameOf(entry)
        const relPath = `${prefix}/${name}`
        if (isFolder(entry)) {
          const child = typeof entry.path === 'string' && entry.path !== '' ? entry.path : `${path === '/' ? '' : path}/${name}`
          await recursiveListBaidu(child, relPath, request, state, files)
          continue
        }
        const md5 = typeof entry.md5 === 'string' ? entry.md5 : undefined
        const file: SourceFile = { fileId: idOf(entry), relPath, size: Number(entry.size) || 0, ...(md5 ? { md5 } : {}) }
        files.push(file)
        await request.onFile?.(file)
        state.found++
        if (state.found === 1 || state.found % PROGRESS_EVERY === 0) request.onProgress?.(state.found, state.total)
      }
    }
  }

  async function downloadService() {
    const service = await access.download('baidu')
    if (!service) throw new Error(BAIDU_DOWNLOAD_MISSING)
    return service
  }

  const adapter: SourceAdapter = {
    async prepareSourceFromFolder(request: PrepareRequest): Promise<PreparedSource> {
      const path = normalizeBaiduPath(request.folderPath)
      const title = baseNameOf(path) || '百度资源'
      let stats: FolderStats | null = null
      try {
        stats = await adapter.getFolderStats!(path)
      } catch (error) {
        console.warn('[baiduAdapter] 获取文件夹统计失败:', messageOf(error))
      }
      request.onPhase?.('枚举文件…')
      const state: WalkState = { calls: 0, found: 0, total: stats?.fileCount || undefined }
      const files: SourceFile[] = []
      await recursiveListBaidu(path, title, request, state, files)
      request.onProgress?.(state.found, state.total)
      if (files.length === 0) throw new Error(EMPTY_SOURCE)
      return { title, files, stats }
    },

    async getFolderStats(folder: string): Promise<FolderStats | null> {
      const cookie = access.cookie('baidu')
      if (!cookie) return null
      try {
        const [first] = await own.folderStats(cookie, normalizeBaiduPath(folder))
        return first ? { totalSize: Number(first.size) || 0, fileCount: Number(first.filenum) || 0 } : null
      } catch (error) {
        console.warn('[baiduAdapter] 获取文件夹统计失败:', messageOf(error))
        return null
      }
    },

    ...downloadSide(downloadService),

    async createUploadSession(targetFolder: string, title: string): Promise<UploadSession> {
      const upload = await access.upload('baidu')
      if (!upload) throw new Error(BAIDU_UPLOAD_MISSING)
      return new BaiduUploadSession(upload, targetFolder, title, own.files())
    },
  }
  return adapter
}

/** Uploads by path; the upload service creates the folders. No streaming, no separate instant check. */
export class BaiduUploadSession implements UploadSession {
  readonly supportsStreaming = false
  readonly root: string
  private readonly names: FolderNames | null

  constructor(
    private readonly upload: FileUploadClient,
    targetFolder: string,
    readonly title: string,
    files?: PagedLister,
  ) {
    this.root = normalizeBaiduPath(targetFolder)
    // A folder the drive does not hold lists empty (the listing answers -9 with no entries); any
    // other listing not read whole is a cut: names already there would be taken for new ones.
    this.names = files
      ? new FolderNames(async (relFolder, signal) => {
          try {
            const entries = await readWhole<Record<string, unknown>>(
              async (page) => ({ items: await files.list(this.remoteOf(relFolder), page, PAGE_SIZE, 'name', '0', signal ?? undefined) }),
              { pageSize: PAGE_SIZE, keyOf: idOf, signal },
            )
            return entries.map(nameOf)
          } catch (error) {
            if (signal?.aborted) throw new Error(STOPPED)
            throw error
          }
        })
      : null
    if (this.names) this.namesIn = (relFolder, signal) => this.names!.namesIn(relFolder, signal)
  }

  namesIn?: (relFolder: string, signal?: AbortSignal | null) => Promise<Set<string>>

  private remoteOf(relFolder: string): string {
    return `${this.root}/${relFolder}`.replace(/\/{2,}/g, '/').replace(/(.)\/$/, '$1')
  }

  async uploadOne(localPath: string, relPath: string, _size: number, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<UploadOutcome> {
    const remote = this.remoteOf(folderOfRelPath(relPath))
    onPhase?.(`上传中：${relPath}`)
    let answer
    try {
      // The drive's own name (the local copy's may be cleaned); a file already there is never replaced.
      answer = await this.upload.uploadFile(localPath, remote, undefined, signal ?? undefined, '', { fileName: baseNameOf(relPath), keepExisting: true })
    } catch (error) {
      throw new Error(`上传失败：${relPath}（${messageOf(error)}）`)
    }
    if (!answer?.success) throw new Error(`上传失败：${relPath}（${answer?.message ?? '未知错误'}）`)
    return { instant: answer.instantUpload === true }
  }
}
