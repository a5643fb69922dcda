// What post-processing of newly saved content asks of a drive: whether its
// "regex" rename rules take part, and how new entries are renamed and
// deleted. Each drive module fills in its own (drives/<drive>/postProcessing.ts);
// the shared service reaches them through `drivePostProcessing`.
import type { DiskType } from '../config/driveIds'
import { driveModule } from './registry'
import { text } from '../bridge/json'

/** A new entry as the caller hands it over; see the readers below. */
export type NewFileEntry = Record<string, unknown>

export type NewFileLogLevel = 'info' | 'success' | 'warning' | 'error'

/** What a drive's steps are given for one run. */
export interface NewFileContext {
  /** The slot's credential (its cookie field). */
  credential: string
  slotId: number
  log(message: string, level?: NewFileLogLevel): void
  /** The run's wait, so tests need not wait for real. */
  sleep(ms: number): Promise<void>
}

/** What one rename or delete answered; throwing is a failure too. */
export interface NewFileAnswer {
  success: boolean
  error?: string
}

/**
 * Entries renamed and deleted one at a time, after a plan of the entries
 * inside the base path.
 */
export interface PlannedNewFileSession {
  /** Completes the entries before planning (their ids in the drive, say); answers the list to work on. */
  prepare?(files: NewFileEntry[]): Promise<NewFileEntry[]>
  rename(entry: NewFileEntry, newName: string, fullPath: string): Promise<NewFileAnswer>
  remove(entry: NewFileEntry, fullPath: string): Promise<NewFileAnswer>
}

/** Entries named by their id, renamed and moved to the recycle bin one by one, with no plan. */
export interface DirectNewFileSession {
  rename(fileId: string, name: string): Promise<NewFileAnswer>
  trash(fileId: string): Promise<NewFileAnswer>
}

export type NewFileSteps =
  | { readonly kind: 'planned'; open(context: NewFileContext): PlannedNewFileSession }
  /** `open` answers null when the credential cannot sign the drive's calls. */
  | { readonly kind: 'direct'; open(context: NewFileContext): DirectNewFileSession | null }

export interface DrivePostProcessing {
  /** Post-processing leaves out the drive's "regex" rename rules. */
  readonly ignoresRegexRules: boolean
  /** How new entries are renamed and deleted; null: they are not (each one reports a failure). */
  readonly newFiles: NewFileSteps | null
}

const NONE: DrivePostProcessing = Object.freeze({ ignoresRegexRules: false, newFiles: null })

export function drivePostProcessing(disk: DiskType): DrivePostProcessing {
  return driveModule(disk).postProcessing ?? NONE
}

// ---- reading an entry -----------------------------------------------------


/** The first of `fileName`, `file_name`, `filename`, `name` that is present. */
export function newFileName(entry: NewFileEntry): string {
  for (const key of ['fileName', 'file_name', 'filename', 'name']) {
    const value = entry[key]
    if (value !== undefined && value !== null && value !== '') return String(value)
  }
  return ''
}

/** The first of `fid`, `fsId`, `fs_id`, `id`, `file_id` that is present. */
export function newFileId(entry: NewFileEntry): string {
  for (const key of ['fid', 'fsId', 'fs_id', 'id', 'file_id']) {
    const value = text(entry[key])
    if (value !== '') return value
  }
  return ''
}

const isFlag = (value: unknown) => value === true || value === 1 || value === '1'

/** A folder by `dir` or `isdir` (true, 1 or "1"). */
export function isNewFolder(entry: NewFileEntry): boolean {
  return isFlag(entry.dir) || isFlag(entry.isdir)
}

/** The entry's size in bytes, when it carries one. */
export function newFileSize(entry: NewFileEntry): number | undefined {
  const size = typeof entry.size === 'string' && entry.size.trim() !== '' ? Number(entry.size) : entry.size
  return typeof size === 'number' && Number.isFinite(size) ? size : undefined
}
