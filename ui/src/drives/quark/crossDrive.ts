// The Quark drive as a cross-drive source and target: folders by id (or a
// path resolved to one), each listed whole; files fetched by the download
// service; uploads into folders the session creates below the target.
import type {
  FolderStats,
  PhaseFn,
  PrepareRequest,
  PreparedSource,
  SourceAdapter,
  SourceFile,
  SourceLink,
  UploadOutcome,
  UploadSession,
} from '../crossDrive'
import type { CrossDriveAccess as DriveAccess, FileUploadClient, FolderMaker } from '../crossDrive'
import { command } from './commands'
import { EMPTY_SOURCE, FolderNames, RelativeFolders, baseNameOf, collectFiles, downloadSide, folderOfRelPath, messageOf, wholeFolders } from '../common/crossDrive'

const HEX_ID = /^[0-9a-f]+$/

export const QUARK_NOT_SIGNED_IN = '夸克网盘未登录'
export const QUARK_DOWNLOAD_MISSING = '夸克下载服务不可用'
export const QUARK_UPLOAD_MISSING = '夸克网盘未登录或上传服务不可用'

async function resolveFolder(access: DriveAccess, folder: string): Promise<string> {
  if (HEX_ID.test(folder)) return folder
  const browser = await access.fileBrowser('quark')
  if (!browser) throw new Error(QUARK_NOT_SIGNED_IN)
  return browser.getFolderFidByPath(folder || '/')
}

export interface QuarkFolderStats {
  include_items: number
  include_items_size: number
}

/** What the Quark adapter reaches beside the shared access: its folder statistics. */
export interface QuarkCrossDriveOwn {
  folderStats(cookie: string, fid: string): Promise<QuarkFolderStats>
}

export const quarkCrossDriveOwn = (): QuarkCrossDriveOwn => ({
  folderStats: (cookie, fid) => command('quark_get_folder_stats', { cookie, fid }),
})

export function quarkAdapter(access: DriveAccess, own: QuarkCrossDriveOwn = quarkCrossDriveOwn()): SourceAdapter {
  const cookie = () => {
    const value = access.cookie('quark')
    if (!value) throw new Error(QUARK_NOT_SIGNED_IN)
    return value
  }

  async function downloadService() {
    const service = await access.download('quark')
    if (!service) throw new Error(QUARK_DOWNLOAD_MISSING)
    return service
  }

  return {
    async prepareSourceFromFolder(request: PrepareRequest): Promise<PreparedSource> {
      cookie()
      const browser = await access.fileBrowser('quark')
      if (!browser) throw new Error(QUARK_NOT_SIGNED_IN)
      const fid = HEX_ID.test(request.folderPath) ? request.folderPath : await browser.getFolderFidByPath(request.folderPath || '/')
      request.onPhase?.('枚举文件…')
      const title = baseNameOf(request.folderPath) || '夸克资源'
      const files: SourceFile[] = []
      await collectFiles(wholeFolders(browser), fid, title, request, files)
      if (files.length === 0) throw new Error(EMPTY_SOURCE)
      return { title, files, sourceFolderId: fid }
    },

    async getFolderStats(folder: string): Promise<FolderStats | null> {
      const value = access.cookie('quark')
      if (!value) return null
      try {
        const stats = await own.folderStats(value, await resolveFolder(access, folder))
        return { totalSize: Number(stats.include_items_size) || 0, fileCount: Number(stats.include_items) || 0 }
      } catch (error) {
        console.warn('[quarkAdapter] 获取文件夹统计失败:', messageOf(error))
        return null
      }
    },

    ...downloadSide(downloadService),

    async createUploadSession(targetFolder: string, title: string): Promise<UploadSession> {
      const session = new QuarkUploadSession(access, targetFolder, title)
      await session.init()
      return session
    },
  }
}

/** Uploads into folders created below the target folder, one cached id per relative folder. */
export class QuarkUploadSession implements UploadSession {
  readonly supportsStreaming = true
  private upload!: FileUploadClient
  private folders!: FolderMaker
  private root = '0'
  private readonly made = new RelativeFolders(
    () => this.root,
    async (parent, name) => (await this.folders.findFolderByName(parent, name)) ?? (await this.folders.createFolder(parent, name)),
  )
  private readonly names = new FolderNames(async (relFolder, signal) => {
    const browser = await this.access.fileBrowser('quark')
    if (!browser) throw new Error(QUARK_NOT_SIGNED_IN)
    const found: string[] = []
    for await (const entries of wholeFolders(browser)(await this.folderId(relFolder), signal)) found.push(...entries.map((entry) => entry.name))
    return found
  })

  constructor(
    private readonly access: DriveAccess,
    private readonly targetFolder: string,
    readonly title: string,
  ) {}

  async init(): Promise<void> {
    const [upload, folders] = await Promise.all([this.access.upload('quark'), this.access.folders('quark')])
    if (!upload || !folders) throw new Error(QUARK_UPLOAD_MISSING)
    this.upload = upload
    this.folders = folders
    const target = this.targetFolder
    if (target && target !== '/' && target !== '0') this.root = await resolveFolder(this.access, target)
  }

  /** The id of the relative folder "a/b" below the root, created where missing. */
  folderId(relFolder: string): Promise<string> {
    return this.made.folderId(relFolder)
  }

  namesIn(relFolder: string, signal?: AbortSignal | null): Promise<Set<string>> {
    return this.names.namesIn(relFolder, signal)
  }

  async uploadOne(localPath: string, relPath: string, _size: number, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<UploadOutcome> {
    onPhase?.(`上传中：${relPath}`)
    const folder = await this.folderId(folderOfRelPath(relPath))
    // The drive's own name: the local copy's may be cleaned.
    const answer = await this.upload.uploadFile(localPath, folder, undefined, signal ?? undefined, '', { fileName: baseNameOf(relPath), keepExisting: true })
    if (!answer?.success || !answer.fid) throw new Error(`上传失败：${relPath}`)
    return { instant: answer.instantUpload === true }
  }

  async uploadOneStreamed(link: SourceLink, relPath: string, localDir: string, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<void> {
    onPhase?.(`流式上传中：${relPath}`)
    const folder = await this.folderId(folderOfRelPath(relPath))
    if (!this.upload.uploadFileStreamed) throw new Error(`流式上传失败：${relPath}`)
    const answer = await this.upload.uploadFileStreamed(link, folder, baseNameOf(relPath), localDir, undefined, signal ?? undefined)
    if (!answer?.success || !answer.fid) throw new Error(`流式上传失败：${relPath}`)
  }
}
