// The drive-service contract: the records every drive client answers with
// and the small interfaces callers reach drives through. A service kind is
// one interface; optional capabilities are separate small interfaces that
// the capability table (serviceFactory.ts) names per drive.
import type { FileProgressFn, FolderProgressFn, UploadFailure, UploadSuccess } from './common/upload'

/** A listing entry, the same shape on every drive. */
export interface DriveFileEntry {
  fid: string
  file_name: string
  size: number
  dir: boolean
  created_at?: unknown
  updated_at?: unknown
  file_type?: unknown
  thumbnail?: unknown
  path?: string
  pdir_fid?: string
  [field: string]: unknown
}

export interface FolderPage {
  files: DriveFileEntry[]
  hasMore: boolean
  total: number
}

export type SortBy = 'name' | 'name_desc' | 'time' | 'time_asc' | 'size' | 'size_desc'

export interface FolderContentOptions {
  sortBy?: SortBy | string
  timeout?: number
  abortSignal?: AbortSignal
}

export interface SearchPage {
  files: DriveFileEntry[]
  total: number
  hasMore: boolean
  page: number
}

/** Kind "fileBrowser": every drive. */
export interface FileBrowserService {
  getFolderContent(folder?: string, page?: number, pageSize?: number, options?: FolderContentOptions): Promise<FolderPage>
  getAllFolderContent(folder?: string, recursive?: boolean, abortSignal?: AbortSignal, maxDepth?: number): Promise<DriveFileEntry[]>
  getFolderFidByPath(path: string): Promise<string>
  formatFileSize(bytes: number): string
  updateCookie?(cookie: string): void
}

/** Browsers that search by keyword inside a folder. */
export interface SearchCapability {
  searchFiles(keyword: string, folder?: string, page?: number, pageSize?: number): Promise<SearchPage>
}

/** One entry of a parsed share. */
export interface ShareFileRef {
  fid: string
  file_name: string
  share_fid_token: string
  dir: boolean
  size: number
  [field: string]: unknown
}

export interface ShareInfo {
  title: string
  size: number
  fileCount: number
  pwd_id: string
  stoken: string
  first_fid: string
  fid_token: string
  is_owner?: number
  fidTokenMap?: Record<string, unknown>
  fileList: ShareFileRef[]
}

export interface ParsedShareLink {
  shareUrl: string
  pwdId: string
  sharePwd: string
}

export type ResolvedBy = 'transferred_files' | 'task_fids'

export type TransferResult =
  | {
      success: true
      fileName: string
      fileSize: string
      targetPath: string
      taskId?: string
      transferredFiles: ShareFileRef[]
      reusedExisting: boolean
      resolvedBy: ResolvedBy
      resolvedFiles: ShareFileRef[]
      createdNewCopy: boolean
      finalName: string
      finalFid: string
    }
  | { success: false; error: string; cancelled?: boolean }

export interface BatchTransferSummary {
  success: number
  failed: number
  total: number
  results: TransferResult[]
}

export interface DelayRange {
  min: number
  max: number
}

export type LogLevel = 'info' | 'success' | 'warning' | 'error'
export type LogFn = (message: string, level?: LogLevel) => void

/** Kind "transfer": reading share links and saving them into the drive. */
export interface ShareTransferService {
  parseShareUrlAndPwd(url: string, pwd?: string): ParsedShareLink
  getShareInfo(url: string, pwd?: string): Promise<ShareInfo>
  transferFile(shareInfo: ShareInfo, targetFid?: string, abortSignal?: AbortSignal): Promise<TransferResult>
  batchTransfer(
    urls: string[],
    targetFid?: string,
    delayRange?: DelayRange,
    log?: LogFn,
    shouldStop?: () => boolean,
  ): Promise<BatchTransferSummary>
  getShareFolderChildren(shareInfo: ShareInfo, folderFid: string): Promise<ShareInfo>
  createFolder(parentFid: string, name: string): Promise<string>
  createFolderPath(path: string): Promise<string>
  findFolderByName(parentFid: string, name: string): Promise<string | null>
  validateShareUrl(url: string): { valid: boolean; error?: string }
  updateCookie?(cookie: string): void
}

export type SyncType = 'incremental' | 'ultra_simple_incremental' | 'official_incremental' | 'no_update'

export interface SyncResult {
  success: boolean
  syncedFiles: number
  syncType: SyncType
  message: string
  newFileList?: Record<string, unknown>[]
  targetFolderFid?: string
  shareTitle?: string
  /** True when the failure is passing and the next run may succeed. */
  retryable?: boolean
}

/** File events: (text, kind); a text starting with "📫 " names a saved file. */
export type FileEventFn = (text: string, kind: 'success' | 'skipped' | 'failed' | 'info') => void

export interface SyncOptions {
  sourceFolderFid?: string
  shouldCancel?: () => boolean
}

/** Kind "sync": keeping a folder in step with a share. */
export interface IncrementalSyncService {
  syncFolderSimple(shareUrl: string, targetPath: string, onProgress?: FileEventFn, log?: LogFn, options?: SyncOptions): Promise<SyncResult>
  getShareBasicInfo(url: string): Promise<{ title: string; [field: string]: unknown }>
}

export interface ShareCreateOptions {
  /** "none", "random" or "custom"; without it "custom" when a password is given, else "none". */
  passcodeMode?: 'none' | 'random' | 'custom'
  password?: string
  period?: number
  signal?: AbortSignal
}

export type ShareAnswer =
  | { success: true; shareUrl: string; sharePassword: string; message: string }
  | { success: false; error: string; message: string }

/** Capability "shareCreate": share links for the user's own files. */
export interface ShareCreationCapability {
  createShareLink(fids: string[], title: string, options?: ShareCreateOptions): Promise<ShareAnswer>
}

export type OperationAnswer<T extends object = object> = ({ success: true } & T) | { success: false; error: string }

/** Capability "fileOps": changing the user's own files. */
export interface FileOperationsCapability {
  createFolder(parentFid: string, name: string): Promise<OperationAnswer<{ fid: string }>>
  renameFile(fid: string, name: string): Promise<OperationAnswer>
  deleteFiles(fids: string[]): Promise<OperationAnswer<{ taskId: string }>>
  moveFiles(fids: string[], targetFid: string): Promise<OperationAnswer<{ taskId: string }>>
}

/** A file's progress as a download service reports it. */
export interface FileProgress {
  downloaded: number
  total: number
  percentage: number
  /** Bytes per second. */
  speed: number
  speedText: string
}

/** A folder download's progress; `fileProgress.speed` is the speed text. */
export interface FolderProgress {
  status: string
  completed: number
  total: number
  currentFile?: string
  fileProgress?: { downloaded: number; total: number; percentage: number; speed: string }
}

/** A file's direct link with what a ranged reader must send. */
export interface RangedSource {
  url: string
  headers: Record<string, string>
  /** Bytes; 0 when the drive gave none. */
  size: number
}

export interface DirectLink {
  url: string
  filename: string
  [field: string]: unknown
}

/**
 * Kind "download": drive files and whole folders to a local folder through
 * the native chunked download. Aborting the signal cancels the running file.
 */
export interface DownloadService {
  getDownloadUrl(fileId: string, fileName?: string): Promise<DirectLink>
  getRangeDownload(fileId: string): Promise<RangedSource>
  /** The native result (true); false when the signal was aborted before anything began. */
  downloadFile(fileId: string, localFolder: string, onProgress?: (progress: FileProgress) => void, abortSignal?: AbortSignal): Promise<boolean>
  /** True when at least one file was downloaded. */
  downloadFolder(folderId: string, localFolder: string, onProgress?: (progress: FolderProgress) => void, abortSignal?: AbortSignal): Promise<boolean>
  cancelDownload(downloadId: string): Promise<boolean>
  updateCookie?(cookie: string): void
}

/** Kind "upload": local files and folders into a drive folder (a folder id, or a path on path-addressed drives). */
export interface UploadService {
  uploadFile(
    localPath: string,
    targetFolder: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
    subFolder?: string,
  ): Promise<UploadSuccess>
  uploadFolder(
    localDir: string,
    targetFolder: string,
    onProgress?: FolderProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<(UploadSuccess | UploadFailure)[]>
  updateCookie?(cookie: string): void
}
