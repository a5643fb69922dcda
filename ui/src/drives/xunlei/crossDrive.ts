// The Xunlei drive as a cross-drive source and target: folders by id (a
// path beginning with "/" is resolved to one), each listed whole; files
// fetched by the download service; uploads into folders the session
// creates below the target.
import type { CrossDriveAccess, PhaseFn, PrepareRequest, PreparedSource, SourceAdapter, SourceFile, UploadOutcome, UploadSession } from '../crossDrive'
import { EMPTY_SOURCE, FolderNames, RelativeFolders, baseNameOf, collectFiles, downloadSide, folderOfRelPath, wholeFolders } from '../common/crossDrive'
import { xunleiParentId, type XunleiFileBrowserService } from './client'
import { XUNLEI } from './constants'
import { xunleiLocalName } from './download'
import { unfinishedAmong } from './unfinishedUploads'

export const XUNLEI_NOT_SIGNED_IN = '迅雷云盘未登录'
export const XUNLEI_DOWNLOAD_MISSING = '迅雷下载服务不可用'
export const XUNLEI_UPLOAD_MISSING = '迅雷云盘未登录或上传服务不可用'

async function browserOf(access: CrossDriveAccess): Promise<XunleiFileBrowserService> {
  const browser = (await access.fileBrowser(XUNLEI)) as XunleiFileBrowserService | null
  if (!browser) throw new Error(XUNLEI_NOT_SIGNED_IN)
  return browser
}

/** A folder id as the core takes it ("" for the root); a "/"-path is resolved by name. */
async function resolveFolder(browser: XunleiFileBrowserService, folder: string): Promise<string> {
  const id = xunleiParentId(folder)
  return id.startsWith('/') ? xunleiParentId(await browser.getFolderFidByPath(id)) : id
}

export function xunleiAdapter(access: CrossDriveAccess): SourceAdapter {
  return {
    async prepareSourceFromFolder(request: PrepareRequest): Promise<PreparedSource> {
      const browser = await browserOf(access)
      const folder = await resolveFolder(browser, request.folderPath)
      const title = baseNameOf(request.folderPath) || '迅雷云盘'
      request.onPhase?.('正在枚举迅雷文件夹...')
      const files: SourceFile[] = []
      await collectFiles(wholeFolders(browser), folder, title, request, files)
      if (files.length === 0) throw new Error(EMPTY_SOURCE)
      return { title, files, sourceFolderId: folder, stats: null }
    },
    ...downloadSide(async () => {
      const downloads = await access.download(XUNLEI)
      if (!downloads) throw new Error(XUNLEI_DOWNLOAD_MISSING)
      return downloads
    }, xunleiLocalName),
    async createUploadSession(targetFolder: string, title: string): Promise<UploadSession> {
      const session = new XunleiUploadSession(access, targetFolder, title)
      await session.init()
      return session
    },
  }
}

/** Uploads into folders created below the target folder, one cached id per relative folder. */
export class XunleiUploadSession implements UploadSession {
  readonly supportsStreaming = false
  private browser!: XunleiFileBrowserService
  private root = ''
  private readonly made = new RelativeFolders(
    () => this.root,
    async (parent, name) => {
      const found = (await this.browser.listFolder(parent)).find((entry) => entry.isDirectory && entry.name === name)
      if (found) return found.id
      const created = await this.browser.createFolder(parent, name)
      if (!created.success) throw new Error(created.error)
      return created.fid
    },
  )
  // A file whose upload was announced but never finished (a placeholder) is not one already there.
  private readonly names = new FolderNames(async (relFolder) => {
    const folder = await this.folderId(relFolder)
    const entries = await this.browser.listFolder(folder)
    const unfinished = unfinishedAmong(folder, entries)
    return entries.filter((entry) => !unfinished.has(entry.id)).map((entry) => entry.name)
  })

  constructor(
    private readonly access: CrossDriveAccess,
    private readonly targetFolder: string,
    readonly title: string,
  ) {}

  async init(): Promise<void> {
    const upload = await this.access.upload(XUNLEI)
    if (!upload) throw new Error(XUNLEI_UPLOAD_MISSING)
    this.browser = await browserOf(this.access)
    this.root = await resolveFolder(this.browser, this.targetFolder)
  }

  /** The id of the relative folder "a/b" below the root, created where missing. */
  folderId(relFolder: string): Promise<string> {
    return this.made.folderId(relFolder)
  }

  namesIn(relFolder: string): Promise<Set<string>> {
    return this.names.namesIn(relFolder)
  }

  async uploadOne(localPath: string, relPath: string, _size: number, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<UploadOutcome> {
    onPhase?.(`上传中：${relPath}`)
    const folder = await this.folderId(folderOfRelPath(relPath))
    const upload = await this.access.upload(XUNLEI)
    if (!upload) throw new Error(XUNLEI_UPLOAD_MISSING)
    // The drive's own name: the local copy's may be cleaned.
    const answer = await upload.uploadFile(localPath, folder, undefined, signal ?? undefined, '', { fileName: baseNameOf(relPath) })
    if (!answer?.success) throw new Error(`上传失败：${relPath}`)
    return { instant: answer.instantUpload === true }
  }
}
