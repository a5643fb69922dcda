// The insertion page's choices kept per drive in local storage: the chosen
// advertising files and the target folder. Older shapes are still read;
// anything unreadable is removed and read as empty.
import type { DiskType } from '../../config/driveIds'
import { isDiskType } from '../../config/driveIds'
import { pageStorage, readStoredText, storeText } from '../../bridge/storage'
import { isPlainObject as isObject } from '../../bridge/json'

export const FILES_KEY = 'lumdra-ad-insert-files'
export const TARGET_KEY = 'lumdra-ad-insert-target'
export const STORAGE_VERSION = '1.0.0'

/** A chosen advertising file, normalised from a picked item. */
export interface SourceFile {
  fid: string
  fs_id: string
  id: unknown
  file_name: string
  filename: string
  name: string
  path: string
  dir: boolean
  diskType: DiskType
  _diskType: DiskType
  [field: string]: unknown
}

export interface InsertTarget {
  path: string
  fid: string
}

type Record_ = Record<string, unknown>

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

/** The picked item as a source file, or null when it carries no id. */
export function normalizeSourceFile(item: unknown, currentDisk: DiskType): SourceFile | null {
  if (!isObject(item)) return null
  const fid = text(item.fid ?? item.fs_id ?? item.id)
  if (!fid) return null
  const fileName = text(item.file_name) || text(item.filename) || text(item.name)
  const filename = text(item.filename) || text(item.file_name) || text(item.name)
  const name = text(item.name) || text(item.file_name) || text(item.filename)
  const disk = isDiskType(item._diskType) ? item._diskType : isDiskType(item.diskType) ? item.diskType : currentDisk
  return {
    ...item,
    fid,
    fs_id: text(item.fs_id) || fid,
    id: item.id,
    file_name: fileName,
    filename,
    name,
    path: text(item.path) || text(item.parent_path),
    dir: item.dir !== undefined ? Boolean(item.dir) : item.isdir === 1 || item.isdir === '1',
    diskType: disk,
    _diskType: disk,
  }
}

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

/** The stored files of every drive; a bare list (or a versioned list) belongs to `currentDisk`. */
export function readFilesRecord(currentDisk: DiskType): Partial<Record<DiskType, unknown[]>> {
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

function readTarget(value: unknown): InsertTarget | null {
  return isObject(value) && (value.fid !== undefined || value.path !== undefined) ? { path: text(value.path), fid: text(value.fid) } : null
}

/** The stored targets of every drive; a bare {path, fid} belongs to `currentDisk`. */
export function readTargetsRecord(currentDisk: DiskType): Partial<Record<DiskType, InsertTarget>> {
  const value = readJson(TARGET_KEY)
  if (value === undefined) return {}
  if (isObject(value) && isObject(value.data) && value.version !== undefined) {
    const out: Partial<Record<DiskType, InsertTarget>> = {}
    for (const [disk, target] of Object.entries(value.data)) {
      const read = readTarget(target)
      if (isDiskType(disk) && read) out[disk] = read
    }
    return out
  }
  const bare = readTarget(value)
  if (bare) return { [currentDisk]: bare }
  removeKey(TARGET_KEY)
  return {}
}

/** Replaces the drive's entries in both keys, keeping the other drives'. */
export function saveDriveChoices(disk: DiskType, files: SourceFile[], target: InsertTarget): void {
  const allFiles = { ...readFilesRecord(disk), [disk]: files }
  const targets = { ...readTargetsRecord(disk), [disk]: target }
  const timestamp = Date.now()
  storeText(FILES_KEY, JSON.stringify({ version: STORAGE_VERSION, data: allFiles, timestamp }))
  storeText(TARGET_KEY, JSON.stringify({ version: STORAGE_VERSION, data: targets, timestamp }))
}

export function clearInsertStorage(): void {
  removeKey(FILES_KEY)
  removeKey(TARGET_KEY)
}
