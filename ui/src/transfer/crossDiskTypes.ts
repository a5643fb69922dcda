// What the cross-drive engine works with: migration items and the run
// context the page gives, the source adapters and upload sessions the
// drives give, and the local disk it fetches files to. The engine knows
// nothing of any drive beyond these interfaces.
import type { RangedSource } from '../drives/contract'

export type CrossDiskLogLevel = 'info' | 'success' | 'warning' | 'error'

/** One source folder copied to one target folder. */
export interface MigrationItem {
  /** Task row id. */
  id: string
  sourceDisk: string
  /** A path, or a folder id on drives addressed by id. */
  sourceFolder: string
  targetDisk: string
  /** A path, or a folder id; "" or "/" is the root. */
  targetFolder: string
  /** The local folder the user chose; the engine works in a fresh sub-folder of it. */
  downloadDir?: string
}

export interface RowPatch {
  status?: 'processing' | 'success' | 'warning' | 'error'
  subStatus?: string
  error?: string
}

export interface RunContext {
  updateTask(id: string, patch: RowPatch): void
  addLog(text: string, level?: CrossDiskLogLevel): void
  signal?: AbortSignal | null
  /** Awaited at pause points; returns when the run may go on. */
  checkPause?: () => Promise<void>
}

export interface MigrationTotals {
  /** File deliveries that reached their target. */
  success: number
  /** File deliveries that did not (download or upload failed, target given up, source unreadable). */
  failed: number
}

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
  uploadOne(localPath: string, relPath: string, size: number, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<UploadOutcome | void>
  preCheckInstantUpload?(localPath: string, relPath: string, size: number, signal?: AbortSignal | null): Promise<InstantCheck>
  uploadOneStreamed?(link: SourceLink, relPath: string, localDir: string, signal?: AbortSignal | null, onPhase?: PhaseFn): Promise<void>
}

/** The local disk: free space, folders and files the engine made. */
export interface LocalDisk {
  /** Free bytes of the volume holding `path`. */
  freeSpace(path: string): Promise<number>
  makeDir(path: string): Promise<void>
  exists(path: string): Promise<boolean>
  /** Removes a file, or a folder with its contents. */
  remove(path: string, recursive?: boolean): Promise<void>
  /** The folder that holds the engine's folders when the user chose none. */
  cacheDir(): Promise<string>
}

export type AdapterFactory = (drive: string) => SourceAdapter
