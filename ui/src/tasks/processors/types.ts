// What batch processors list, take as options and yield.
import type { DiskType } from '../../config/driveIds'

/** An item a processor scans and acts on; `original` is the drive's own record, read only by its module. */
export interface TargetItem {
  id: string
  name: string
  isDirectory: boolean
  path?: string
  size?: number
  original?: unknown
}

export type ProgressLevel = 'info' | 'success' | 'warning' | 'error'

export interface ScanOptions {
  /** Default true. */
  recursive?: boolean
  /** Default 1000; 1000 or more, or absent, means unlimited. */
  maxDepth?: number
  signal?: AbortSignal | null
  onProgress?: (message: string, level?: ProgressLevel) => void
  /** Called as the operation on an item begins (its id and path). */
  onItemStart?: (fileId: string, filePath?: string) => void
  /** Called as the item's first write leaves for the drive (the reads before it do not count). */
  onItemSent?: (fileId: string, filePath?: string) => void
  /** The ids of items a cut run sent without seeing the answer, handed to a processor that `checksSentUnknown`. */
  sentUnknown?: ReadonlySet<string>
  filter?: (item: TargetItem) => boolean
  failFastOnFolderError?: boolean
  sortByTime?: boolean
  // What each kind of processor reads of a run's options, as its page hands
  // them (each checks the value itself):
  /** The requested kind, for a processor built for several. */
  serviceType?: unknown
  /** Cleaner and rename: whether folders are targets too. */
  includeFolders?: unknown
  /** Rename: the rules; cleaner: the enabled keyword texts, or one keyword with its size and type limits. */
  rules?: unknown
  adKeywords?: unknown
  keywords?: unknown
  fileSize?: unknown
  fileSizeUnit?: unknown
  fileType?: unknown
  /** Insertion: the files to copy, where and how. */
  sourceFiles?: unknown
  insertMode?: unknown
  batchInsertMode?: unknown
  fullTraverseMode?: unknown
  targetFolderId?: unknown
  targetFolderPath?: unknown
  targetPath?: unknown
  /** Share: the chosen items, the pass code and validity, the wait between shares. */
  selectedFiles?: unknown
  password?: unknown
  passcodeMode?: unknown
  period?: unknown
  shareGroupDelayMs?: unknown
  /** Link conversion: the pasted text and the share options of the new links. */
  inputText?: unknown
  shareOptions?: unknown
}

/** Outcome of one operation. */
export interface OperationResult {
  success: boolean
  message?: string
  error?: string
  data?: { originalName?: string; newName?: string }
  duplicated?: boolean
  shareUrl?: string
  sharePassword?: string
  /** A link conversion's source link and its new share. */
  originalUrl?: string
  shareResult?: unknown
  /** A stop cut the item short; `sent`: after its write went out (the drive may hold it). */
  cancelled?: boolean
  sent?: boolean
  /** What the row notes beside its outcome (an item sent before, found done on the drive). */
  note?: string
}

export interface ScannedStreamItem {
  type: 'scanned'
  items: TargetItem[]
  progress: { scannedCount: number; currentPath: string }
}

export interface ResultStreamItem {
  type: 'result'
  fileId: string
  /** Missing when the operation threw. */
  filePath?: string
  success: boolean
  result: OperationResult | null
  error?: string
}

export interface ErrorStreamItem {
  type: 'error'
  error: string
  /** A folder was listed only in part: nothing found may be acted on. */
  cut?: boolean
}

export interface ProgressStreamItem {
  type: 'progress'
  message: string
  level?: ProgressLevel | string
}

export type StreamItem = ScannedStreamItem | ResultStreamItem | ErrorStreamItem | ProgressStreamItem
export type ScanStream = AsyncGenerator<ScannedStreamItem | ErrorStreamItem, void, undefined>
export type ExecuteStream = AsyncGenerator<StreamItem, void, undefined>

export type ProcessorType = 'cleaner' | 'rename' | 'share' | 'randomInsert' | 'targetedInsert' | 'linkConvert' | string

/** A processor of one kind of batch work on one drive: the factory hands it out, the batch binding drives it. */
export interface BatchProcessor {
  type: ProcessorType
  diskType: DiskType
  scanTargets(root: string, options?: ScanOptions): AsyncIterable<StreamItem>
  executeTargets(root: string, options?: ScanOptions, preScanned?: TargetItem[]): AsyncIterable<StreamItem>
  stop(): void
  getInternalService(): unknown
  /**
   * Takes items a cut run sent without seeing the answer (`ScanOptions.sentUnknown`) and checks each on the
   * drive before writing it again; without it such a row keeps its outcome until the user's retry.
   */
  checksSentUnknown?: boolean
  // Insertion processors.
  generatePlan?(options?: ScanOptions): unknown
  generateCompleteInsertPlan?(options?: ScanOptions): unknown
  getDisplayInfo?(folderId: string): string | undefined | null
  getStatsInfo?(folderId: string): string | undefined | null
}
