// What the cross-drive engine works with: migration items and the run
// context the page gives, the source adapters and upload sessions the
// drives give, and the local disk it fetches files to. The engine knows
// nothing of any drive beyond these interfaces.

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
  /** "cancelled": a stop caught the row; what landed stays counted. */
  status?: 'processing' | 'success' | 'warning' | 'error' | 'cancelled'
  subStatus?: string
  error?: string
  /** Files that have reached this target so far (uploaded, or already there). */
  landed?: number
}

/** What an upload does when its target folder already holds the name: leave it, or upload under a copy's name. */
export type NameConflict = 'skip' | 'copy'

export interface RunContext {
  updateTask(id: string, patch: RowPatch): void
  addLog(text: string, level?: CrossDiskLogLevel): void
  signal?: AbortSignal | null
  /** Awaited at pause points; returns when the run may go on. */
  checkPause?: () => Promise<void>
  /** "skip" when absent. */
  conflict?: NameConflict
}

export interface MigrationTotals {
  /** File deliveries that reached their target. */
  success: number
  /** File deliveries that did not (download or upload failed, target given up, source unreadable). */
  failed: number
}

export type {
  SourceFile,
  FolderStats,
  PreparedSource,
  SourceLink,
  PhaseFn,
  PrepareRequest,
  DownloadRequest,
  SourceAdapter,
  InstantCheck,
  UploadOutcome,
  UploadSession,
} from '../../drives/crossDrive'
import type { SourceAdapter } from '../../drives/crossDrive'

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
