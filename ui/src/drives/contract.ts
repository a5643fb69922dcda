// The drive-service contract: the records every drive client answers with
// and the small interfaces callers reach drives through. A service kind is
// one interface; optional capabilities are separate small interfaces that
// the capability table (serviceFactory.ts) names per drive.
import type { RunProgress } from '../tasks/runReports'
import type { FileProgressFn, FolderProgressFn, UploadFailure, UploadOptions, UploadSuccess } from './common/upload'

/**
 * A listing entry, the same shape on every drive. `id` is the drive's own id
 * of the entry (what its operations name it by); `original` is the drive's
 * own record, read only by its module.
 */
export interface DriveFileEntry {
  id: string
  name: string
  size: number
  isDirectory: boolean
  /** The entry's path, where the drive or the browser knows it. */
  path?: string
  /** The id of the folder holding it. */
  parentId?: string
  createdAt?: unknown
  updatedAt?: unknown
  fileType?: unknown
  thumbnail?: unknown
  original?: unknown
}

export interface FolderPage {
  files: DriveFileEntry[]
  hasMore: boolean
  total: number
  /** What the drive said about a listing it answered, such as that it was cut short. */
  notice?: string
}

/**
 * Every entry of one folder as the drive module hands it to shared code.
 * `complete` is false when the listing was cut short; `notice` then says so
 * in the drive's words. A listing that could not be read throws instead.
 */
export interface FolderListing {
  files: DriveFileEntry[]
  complete: boolean
  notice?: string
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
  /** What the drive said about the results, such as that they were cut short. */
  notice?: string
}

/** Kind "fileBrowser": every drive. */
export interface FileBrowserService {
  getFolderContent(folder?: string, page?: number, pageSize?: number, options?: FolderContentOptions): Promise<FolderPage>
  /** One folder, all pages: what the shared walk (common/folderWalk) reads. */
  listWholeFolder(folder: string, abortSignal?: AbortSignal): Promise<FolderListing>
  /** Through the shared walk: a cut listing fails it with the drive's words. */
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
export type ShareFileRef = {
  fid: string
  file_name: string
  share_fid_token: string
  dir: boolean
  size: number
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
      /** Set when the save is confirmed but what it produced could not be told. */
      note?: string
    }
  /** `sent`: a stop came after the save request went out; the drive may hold it. */
  | { success: false; error: string; cancelled?: boolean; sent?: boolean }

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

/** A share link read out of free text by a record-protocol drive. */
export interface RecordShareLink {
  url: string
  password: string
  isValid: boolean
  error?: string
}

/** A share as a record-protocol drive reads it: its title and its top entries (`isdir` 1 for a folder). */
export interface RecordShareInfo {
  filename: string
  fileList: { isdir: number }[]
}

export type RecordSaveResult = { success: true } | { success: false; error: string }

/**
 * Kind "recordTransfer": reading share links and saving them into a drive
 * path in the drive's own share records (drives with `ownShareRecords`).
 */
export interface ShareRecordTransferService<Info extends RecordShareInfo = RecordShareInfo> {
  parseShareLinks(text: string): RecordShareLink[]
  verifyShareLink(url: string, pwd?: string, attempt?: number, signal?: AbortSignal): Promise<Info>
  transferFiles(info: Info, targetPath: string, signal?: AbortSignal): Promise<RecordSaveResult>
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
  getShareBasicInfo(url: string): Promise<{ title: string }>
}

export interface ShareCreateOptions {
  /** "none", "random" or "custom"; without it "custom" when a password is given, else "none". */
  passcodeMode?: 'none' | 'random' | 'custom'
  password?: string
  period?: number
  /** The drive's own expiration text, where the drive takes one (see its share rules). */
  expirationDays?: string
  signal?: AbortSignal
}

export type ShareAnswer =
  | { success: true; shareUrl: string; sharePassword: string; message: string }
  | { success: false; error: string; message: string }

/** Share links for the user's own files (every drive's "share" client). */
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
  /** Files given up on so far; the last report of a folder carries the final count. */
  failed?: number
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
  /** Which of the entries (by id) are folders; entries it could not learn are absent. */
  getDirFlags?(fileIds: string[]): Promise<Map<string, boolean>>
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
    options?: UploadOptions,
  ): Promise<UploadSuccess>
  uploadFolder(
    localDir: string,
    targetFolder: string,
    onProgress?: FolderProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<(UploadSuccess | UploadFailure)[]>
  updateCookie?(cookie: string): void
}

/** What a directory-tree export produced. */
export interface ExportTreeResult {
  filePath: string
  /** Characters of the text, or the drive's file size for the drive's own export. */
  size: number
  /** The tree text; absent when the drive's exported file was not read. */
  content?: string
  method?: 'official' | 'custom'
  itemCount?: number
  folderCount?: number
}

export interface ExportTreeOptions {
  signal?: AbortSignal
  maxDepth?: number
  forceCustomCrawler?: boolean
  forceOfficialApi?: boolean
  /** The root folder's own name, for a root given by its id (which names nothing). */
  rootName?: string
}

/** What a folder scanner has done so far: requests sent, answered and failed, folders and entries found. */
export interface ScanCounts {
  requests: number
  ok: number
  failures: number
  folders: number
  items: number
}

/** `percent` is absent for a scanner's log line; a scanner's lines carry its run and counts. */
export type ExportProgressFn = (message: string, percent?: number, progress?: RunProgress<ScanCounts>) => void

/** Kind "exportTree": a drive folder's tree as text. */
export interface ExportTreeService {
  exportTree(
    rootPathOrFid: string,
    fileName: string,
    savePath: string,
    onProgress?: ExportProgressFn,
    options?: ExportTreeOptions,
  ): Promise<ExportTreeResult>
  /**
   * Where the drive keeps the exports it writes itself, made sure to exist;
   * absent when the export is written locally.
   */
  prepareDriveSaveFolder?(): Promise<string>
}

/**
 * One of the user's own shares, the same shape on every drive; `original`
 * is the drive's own record, read only by its module.
 */
export interface OwnShareRecord {
  /** The drive's id of the share, as `deleteShare` takes it. */
  id: string
  /** "未命名分享" when the share has none. */
  title: string
  /** The link as the user passes it on. */
  url: string
  /** The share code, or empty. */
  passcode: string
  /** False for a share that expires. */
  permanent: boolean
  /** Milliseconds; 0 when unknown. */
  createdAt: number
  fileCount: number
  valid: boolean
  /** "正常" for a valid share, else why it is not. */
  stateText: string
  /** −1 when the drive gives none. */
  viewCount: number
  saveCount: number
  downloadCount: number
  original?: unknown
}

/** One page of the user's own shares, as every drive's share list maps its reply. */
export interface OwnSharePage {
  list: OwnShareRecord[]
  /** Shares the drive reports in all (at least the page's). */
  total: number
}

/** Kind "shareList": listing and cancelling the user's own shares. */
export interface ShareListService {
  /** One page of shares, newest first; throws with the drive's text. */
  getShareListPage(page: number, size: number): Promise<OwnSharePage>
  /** Cancels the shares; throws with the drive's text. */
  deleteShare(ids: string[]): Promise<void>
  /** Ends a running multi-page read (or cancel) at its next step. */
  stopScan(): void
  /** Asks the user for what the service still lacks (`reason` names the page); false: nothing can load. */
  prepare?(reason: string): Promise<boolean>
  updateCookie?(cookie: string): void
}

/** What is copied: a file of the user's own drive. */
export interface CopySource {
  fid: string
  /** Drives that name files by path (Baidu) read it; else unused. */
  path?: string
  name?: string
}

/** Where it goes: a folder of the same drive, by id and path. */
export interface CopyTarget {
  fid: string
  path?: string
}

/** Copying one of the user's files into one of their folders (every drive's file browser). */
export interface FileCopyCapability {
  /**
   * Copies `source` into `folder`; a failure answers its text. A copy the
   * drive has not confirmed as done is a failure too.
   */
  copyIntoFolder(source: CopySource, folder: CopyTarget, signal?: AbortSignal): Promise<OperationAnswer>
}
