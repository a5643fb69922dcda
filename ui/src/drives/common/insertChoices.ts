// The insertion page's choices kept per drive in local storage: the chosen
// advertising files and the target folder. In memory they are drive-neutral
// items; stored they keep the keys older versions wrote and read (fid, fs_id,
// file_name, …), and a stored record is written back whole. Older shapes are
// still read; anything unreadable is removed and read as empty.
import type { DiskType } from '../../config/driveIds'
import { isDiskType } from '../../config/driveIds'
import { pageStorage, readStoredText, storeText } from '../../bridge/storage'
import { asRecord, isPlainObject as isObject, num, text, type Json } from '../../bridge/json'
import type { TargetItem } from '../../tasks/processors/types'

export const FILES_KEY = 'lumdra-ad-insert-files'
export const TARGET_KEY = 'lumdra-ad-insert-target'
export const STORAGE_VERSION = '1.0.0'

/**
 * A chosen advertising file of one drive. `original` is the drive's own
 * record of it: the listing's record for a picked file, the stored record
 * for one read back (written back whole with the source).
 */
export interface InsertSource extends TargetItem {
  path: string
  size: number
  diskType: DiskType
}

/** The folder the files go into: its id on the drive and its path. */
export interface InsertTarget {
  id: string
  path: string
}

export const NO_TARGET: Readonly<InsertTarget> = Object.freeze({ id: '', path: '' })

// ---- records ----------------------------------------------------------------

/** A stored record (any shape an older version wrote) as a source; null when it names no file. */
export function readInsertSource(record: unknown, currentDisk: DiskType): InsertSource | null {
  if (!isObject(record)) return null
  const id = text(record.fid ?? record.fs_id ?? record.id)
  if (!id) return null
  const disk = isDiskType(record._diskType) ? record._diskType : isDiskType(record.diskType) ? record.diskType : currentDisk
  return {
    id,
    name: text(record.file_name) || text(record.filename) || text(record.name),
    isDirectory: record.dir !== undefined ? Boolean(record.dir) : record.isdir === 1 || record.isdir === '1',
    size: num(record.size),
    path: text(record.path) || text(record.parent_path),
    diskType: disk,
    original: record,
  }
}

/** Whether a stored record names its file by the drive's own id field (what post-processing takes). */
function namesDriveFile(record: unknown): boolean {
  const { fid, fs_id } = asRecord(record)
  return (fid !== undefined && fid !== null && fid !== '') || (fs_id !== undefined && fs_id !== null && fs_id !== '')
}

/** The stored form of a source: its own record kept whole, with the keys older versions read. */
export function storedInsertSource(source: InsertSource): Json {
  const own = asRecord(source.original)
  return {
    ...own,
    fid: source.id,
    fs_id: text(own.fs_id) || source.id,
    id: own.id,
    file_name: source.name,
    filename: text(own.filename) || source.name,
    name: text(own.name) || source.name,
    path: source.path,
    dir: source.isDirectory,
    size: source.size,
    diskType: source.diskType,
    _diskType: source.diskType,
  }
}

/** A file picked in the file browser as a source; null when it carries no id. */
export function pickedInsertSource(item: TargetItem, disk: DiskType): InsertSource | null {
  if (!item.id) return null
  return {
    id: item.id,
    name: item.name,
    isDirectory: item.isDirectory,
    size: item.size ?? 0,
    path: item.path ?? '',
    diskType: disk,
    original: item.original,
  }
}

function readInsertTarget(value: unknown): InsertTarget | null {
  return isObject(value) && (value.fid !== undefined || value.path !== undefined) ? { id: text(value.fid), path: text(value.path) } : null
}

function storedInsertTarget(target: InsertTarget): Json {
  return { path: target.path, fid: target.id }
}

// ---- storage ----------------------------------------------------------------

function readJson(key: string): unknown {
  const stored = readStoredText(key)
  if (stored === null) return undefined
  try {
    return JSON.parse(stored)
  } catch {
    return null
  }
}

function removeKey(key: string): void {
  try {
    pageStorage()?.removeItem(key)
  } catch {
    // Unavailable storage: nothing to remove.
  }
}

/** The stored file records of every drive; a bare list (or a versioned list) belongs to `currentDisk`. */
function readFilesRecord(currentDisk: DiskType): Partial<Record<DiskType, unknown[]>> {
  const value = readJson(FILES_KEY)
  if (value === undefined) return {}
  if (Array.isArray(value)) return { [currentDisk]: value }
  if (isObject(value) && Array.isArray(value.data)) return { [currentDisk]: value.data }
  if (isObject(value) && isObject(value.data)) {
    const out: Partial<Record<DiskType, unknown[]>> = {}
    for (const [disk, list] of Object.entries(value.data)) if (isDiskType(disk) && Array.isArray(list)) out[disk] = list
    return out
  }
  removeKey(FILES_KEY)
  return {}
}

/** The stored targets of every drive; a bare {path, fid} belongs to `currentDisk`. */
function readTargetsRecord(currentDisk: DiskType): Partial<Record<DiskType, InsertTarget>> {
  const value = readJson(TARGET_KEY)
  if (value === undefined) return {}
  if (isObject(value) && isObject(value.data) && value.version !== undefined) {
    const out: Partial<Record<DiskType, InsertTarget>> = {}
    for (const [disk, target] of Object.entries(value.data)) {
      const read = readInsertTarget(target)
      if (isDiskType(disk) && read) out[disk] = read
    }
    return out
  }
  const bare = readInsertTarget(value)
  if (bare) return { [currentDisk]: bare }
  removeKey(TARGET_KEY)
  return {}
}

function readSources(records: readonly unknown[], disk: DiskType): InsertSource[] {
  return records.flatMap((record) => {
    const source = readInsertSource(record, disk)
    return source ? [source] : []
  })
}

export interface InsertChoices {
  sources: InsertSource[]
  target: InsertTarget
  /** Stored records that name no file (left out). */
  dropped: number
}

/** The drive's stored choices. */
export function loadInsertChoices(disk: DiskType): InsertChoices {
  const records = readFilesRecord(disk)[disk] ?? []
  const sources = readSources(records, disk)
  return { sources, target: readTargetsRecord(disk)[disk] ?? { ...NO_TARGET }, dropped: records.length - sources.length }
}

/** The drive's stored files as post-processing inserts them: the records naming the file by the drive's id field. */
export function storedInsertSources(disk: DiskType): InsertSource[] {
  return readSources((readFilesRecord(disk)[disk] ?? []).filter(namesDriveFile), disk)
}

/** Replaces the drive's entries in both keys, keeping the other drives'. */
export function saveInsertChoices(disk: DiskType, sources: readonly InsertSource[], target: InsertTarget): void {
  const files = { ...readFilesRecord(disk), [disk]: sources.map(storedInsertSource) }
  const targets = Object.fromEntries(
    Object.entries({ ...readTargetsRecord(disk), [disk]: target }).map(([own, stored]) => [own, storedInsertTarget(stored)]),
  )
  const timestamp = Date.now()
  storeText(FILES_KEY, JSON.stringify({ version: STORAGE_VERSION, data: files, timestamp }))
  storeText(TARGET_KEY, JSON.stringify({ version: STORAGE_VERSION, data: targets, timestamp }))
}

export function clearInsertChoices(): void {
  removeKey(FILES_KEY)
  removeKey(TARGET_KEY)
}
