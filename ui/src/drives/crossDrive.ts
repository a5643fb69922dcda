// What a drive gives the cross-drive engine: a source adapter (walk, direct
// links, one-file downloads) and upload sessions, over the one small access
// interface to the drives' services that the engine hands in. What only one
// drive needs (its listing, its folder statistics) its adapter brings itself.
import type { UploadOptions } from './common/upload'
import type { DownloadService, FileBrowserService, RangedSource } from './contract'
import type { DiskType } from '../config/driveIds'
import type { PagedListing } from './types'

/** The text a stopped run fails its open steps with. */
export const STOPPED = '任务已停止'

export interface SourceFile {
  fileId: string
  /** "/"-separated below the source's title; the first segment is the top folder or the file itself. */
  relPath: string
  size: number
  md5?: string
}

export interface FolderStats {
  totalSize: number
  fileCount: number
}

export interface PreparedSource {
  title: string
  files: SourceFile[]
  sourceFolderId?: string
  stats?: FolderStats | null
}

/** A direct link the target reads by ranges. */
export type SourceLink = RangedSource

export type PhaseFn = (text: string) => void

export interface PrepareRequest {
  folderPath: string
  signal?: AbortSignal | null
  onPhase?: PhaseFn
  onProgress?: (found: number, total?: number) => void
  /** Each file as the walk finds it; awaited. */
  onFile?: (file: SourceFile) => void | Promise<void>
}

export interface DownloadRequest {
  file: SourceFile
  localDir: string
  signal?: AbortSignal | null
  onPhase?: PhaseFn
}

export interface SourceAdapter {
  prepareSourceFromFolder(request: PrepareRequest): Promise<PreparedSource>
  /** Null when the drive cannot tell. */
  getFolderStats?(folder: string): Promise<FolderStats | null>
  getFileDirectLink(file: SourceFile, signal?: AbortSignal | null): Promise<SourceLink>
  /** The local path of the downloaded file. */
  downloadOne(request: DownloadRequest): Promise<string>
  createUploadSession(targetFolder: string, title: string): Promise<UploadSession>
}

export interface InstantCheck {
  hit: boolean
  fileId?: string
}

/** What an upload may tell beyond success. */
export interface UploadOutcome {
  /** The drive already held the content. */
  instant?: boolean
}

export interface UploadSession {
  readonly supportsStreaming: boolean
  /**
   * The names already in the relative folder "a/b" below the target (the
   * same set on every ask, for the session's life); absent when the drive
   * keeps both files of one name itself.
   */
  namesIn?(relFolder: string, signal?: AbortSignal | null): Promise<Set<string>>
  uploadOne(localPath: string, relPath: string, size: number, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<UploadOutcome | void>
  preCheckInstantUpload?(localPath: string, relPath: string, size: number, signal?: AbortSignal | null): Promise<InstantCheck>
  uploadOneStreamed?(link: SourceLink, relPath: string, localDir: string, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<void>
}

/** The result of one upload, as every drive's upload service answers it. */
export interface UploadAnswer {
  success: boolean
  fid?: string
  instantUpload?: boolean
  message?: string
}

/** What an upload session calls on a drive's upload service. */
export interface FileUploadClient {
  uploadFile(
    localPath: string,
    targetFolder: string,
    onProgress?: undefined,
    abortSignal?: AbortSignal,
    subFolder?: string,
    options?: UploadOptions,
  ): Promise<UploadAnswer>
  /** Only on drives that can move a remote file in by ranges. */
  uploadFileStreamed?(
    source: RangedSource,
    targetFolder: string,
    fileName: string,
    tempDir: string,
    onProgress?: undefined,
    abortSignal?: AbortSignal,
  ): Promise<UploadAnswer>
}

/** Folder creation on drives addressed by folder id. */
export interface FolderMaker {
  createFolder(parentFid: string, name: string): Promise<string>
  findFolderByName(parentFid: string, name: string): Promise<string | null>
}

/** One page of a path-addressed folder, entries as the drive gives them. */
export type PagedLister = PagedListing

export interface CrossDriveAccess {
  fileBrowser(drive: DiskType): Promise<FileBrowserService | null>
  download(drive: DiskType): Promise<DownloadService | null>
  upload(drive: DiskType): Promise<FileUploadClient | null>
  folders(drive: DiskType): Promise<FolderMaker | null>
  /** The active slot's cookie, "" when none. */
  cookie(drive: DiskType): string
  sleep(ms: number): Promise<void>
}

