// Xunlei uploads that were announced but never finished. The drive makes
// the file when the upload is created: an empty placeholder of the announced
// size, listed with a pending phase, until the last byte arrives. A stop, a
// failure or a reload before then leaves it in the folder. Each upload is
// recorded in the page's storage before its creation is sent (its file id
// joins once the answer is back) until it is done or its placeholder
// removed, so a later upload of the name replaces the placeholder and a run
// that skips names already there never takes one for the user's file.
import { command } from './commands'
import { messageOf } from '../../bridge/errors'
import { readStoredText, storeText } from '../../bridge/storage'
import { isPlaceholder, type XunleiTokens } from './client'

const STORAGE_KEY = 'lumdra-xunlei-unfinished-uploads'
// The oldest records go first past this many.
const KEPT = 500

export interface UnfinishedUpload {
  /** "" while the creation's answer is not back: the drive may hold the file under an id not known here. */
  fileId: string
  /** The folder id as the core takes it ("" for the root). */
  parentId: string
  name: string
}

function isRecord(value: unknown): value is UnfinishedUpload {
  const entry = value as Partial<UnfinishedUpload> | null
  return typeof entry?.fileId === 'string' && typeof entry.parentId === 'string' && typeof entry.name === 'string' && entry.name !== ''
}

function read(): UnfinishedUpload[] {
  try {
    const parsed: unknown = JSON.parse(readStoredText(STORAGE_KEY) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter(isRecord) : []
  } catch {
    return []
  }
}

function write(list: UnfinishedUpload[]): void {
  storeText(STORAGE_KEY, JSON.stringify(list.slice(-KEPT)))
}

const sameRecord = (a: UnfinishedUpload, b: UnfinishedUpload) =>
  a.fileId !== '' || b.fileId !== '' ? a.fileId === b.fileId : a.parentId === b.parentId && a.name === b.name

/** Before an upload's creation is sent: the name it may make in `parentId`. */
export function recordIntent(parentId: string, name: string): UnfinishedUpload {
  const intent = { fileId: '', parentId, name }
  write([...read().filter((entry) => !sameRecord(entry, intent)), intent])
  return intent
}

/** The creation answered: the record of its intent takes the file id. */
export function recordUnfinished(upload: UnfinishedUpload): void {
  const intent = { ...upload, fileId: '' }
  write([...read().filter((entry) => !sameRecord(entry, upload) && !sameRecord(entry, intent)), upload])
}

export function forgetUnfinished(upload: UnfinishedUpload): void {
  write(read().filter((entry) => !sameRecord(entry, upload)))
}

/** The records of uploads into `parentId`. */
export function unfinishedIn(parentId: string): UnfinishedUpload[] {
  return read().filter((entry) => entry.parentId === parentId)
}

/**
 * The ids in a listing of `parentId` that are not the user's files: the
 * placeholders (pending, recorded or not) and the recorded files of
 * unfinished uploads.
 */
export function unfinishedAmong(parentId: string, entries: readonly { id: string; original?: unknown }[]): Set<string> {
  const unfinished = new Set(unfinishedIn(parentId).map((entry) => entry.fileId).filter((id) => id !== ''))
  for (const entry of entries) if (isPlaceholder(entry)) unfinished.add(entry.id)
  return unfinished
}

async function trash(tokens: XunleiTokens, fileId: string): Promise<boolean> {
  try {
    return (await command('xunlei_trash', { ...tokens, fileId }))?.success === true
  } catch {
    return false
  }
}

/**
 * Moves the file of an unfinished upload to the recycle bin; true (and
 * forgotten) once it is gone. For an intent with no file id, every
 * placeholder of its name in its folder is the one its creation made.
 */
export async function discardUnfinished(tokens: XunleiTokens, upload: UnfinishedUpload): Promise<boolean> {
  if (upload.fileId !== '' && (await trash(tokens, upload.fileId))) {
    forgetUnfinished(upload)
    return true
  }
  try {
    const listed = await command('xunlei_drive_list', { ...tokens, parentId: upload.parentId })
    if (listed?.success !== true || listed.message) return false
    const left = (listed.files ?? []).filter((file) =>
      upload.fileId !== '' ? String(file.id ?? '') === upload.fileId : file.name === upload.name && isPlaceholder({ original: file }),
    )
    for (const file of left) if (!(await trash(tokens, String(file.id ?? '')))) return false
    forgetUnfinished(upload)
    return true
  } catch (error) {
    console.warn('[xunlei] 未完成上传的文件查询失败:', messageOf(error))
  }
  return false
}

/**
 * Before `name` goes up into `parentId`: the files of its unfinished
 * uploads there are removed, or the upload fails saying so.
 */
export async function replaceUnfinished(tokens: XunleiTokens, parentId: string, name: string): Promise<void> {
  for (const upload of unfinishedIn(parentId).filter((entry) => entry.name === name)) {
    if (!(await discardUnfinished(tokens, upload))) throw new Error(`上次未完成的上传未能清除：${name}`)
  }
}
