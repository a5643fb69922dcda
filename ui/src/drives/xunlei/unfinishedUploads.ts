// Xunlei uploads that were announced but never finished. The drive makes
// the file when the upload is created; a stop or a failure before the last
// byte leaves a file of that name in the folder that holds nothing. Each is
// recorded in the page's storage from its creation until it is done or
// removed, so a later upload of the name replaces it and a run that skips
// names already there does not take it for one.
import { command } from './commands'
import { messageOf } from '../../bridge/errors'
import { readStoredText, storeText } from '../../bridge/storage'
import type { XunleiTokens } from './client'

const STORAGE_KEY = 'lumdra-xunlei-unfinished-uploads'
// The oldest records go first past this many.
const KEPT = 500

export interface UnfinishedUpload {
  fileId: string
  /** The folder id as the core takes it ("" for the root). */
  parentId: string
  name: string
}

function isRecord(value: unknown): value is UnfinishedUpload {
  const entry = value as Partial<UnfinishedUpload> | null
  return typeof entry?.fileId === 'string' && entry.fileId !== '' && typeof entry.parentId === 'string' && typeof entry.name === 'string'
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

export function recordUnfinished(upload: UnfinishedUpload): void {
  write([...read().filter((entry) => entry.fileId !== upload.fileId), upload])
}

export function forgetUnfinished(fileId: string): void {
  write(read().filter((entry) => entry.fileId !== fileId))
}

/** The ids of the files of unfinished uploads: not files already there. */
export function unfinishedFileIds(): Set<string> {
  return new Set(read().map((entry) => entry.fileId))
}

/** Moves the file of an unfinished upload to the recycle bin; true (and forgotten) once it is gone. */
export async function discardUnfinished(tokens: XunleiTokens, upload: UnfinishedUpload): Promise<boolean> {
  try {
    if ((await command('xunlei_trash', { ...tokens, fileId: upload.fileId }))?.success === true) {
      forgetUnfinished(upload.fileId)
      return true
    }
  } catch {
    // still there, or unknown: looked up below
  }
  try {
    const listed = await command('xunlei_drive_list', { ...tokens, parentId: upload.parentId })
    if (listed?.success === true && !(listed.files ?? []).some((file) => String(file.id ?? '') === upload.fileId)) {
      forgetUnfinished(upload.fileId)
      return true
    }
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
  for (const upload of read().filter((entry) => entry.parentId === parentId && entry.name === name)) {
    if (!(await discardUnfinished(tokens, upload))) throw new Error(`上次未完成的上传未能清除：${name}`)
  }
}
