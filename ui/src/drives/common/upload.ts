// What the drives' upload services share: their records, local path and
// content-type helpers, and the folder upload over the core's folder walk.
import { command } from '../../bridge/core'
import { messageOf } from '../../bridge/errors'

/** Progress of one file. */
export interface FileUploadProgress {
  fileName: string
  doneBytes: number
  totalBytes: number
  percentage: number
  /** True when the drive already held the content. */
  instantUpload?: true
}

/** Progress of a folder: "上传中" with the file being sent, then "完成". */
export interface FolderUploadProgress {
  status: '上传中' | '完成'
  currentFile?: string
  completed: number
  total: number
}

/** How one file upload names the new file and treats one already there. */
export interface UploadOptions {
  /** The name on the drive; the local file's name when absent. */
  fileName?: string
  /** A file of the same name stays as it is; the drive names the new one otherwise. */
  keepExisting?: boolean
}

export interface UploadSuccess {
  success: true
  /** The new file's id; absent when the drive did not say. */
  fid?: string
  fileName: string
  instantUpload?: true
  message: string
}

export interface UploadFailure {
  success: false
  fileName: string
  message: string
}

export type FileProgressFn = (progress: FileUploadProgress) => void
export type FolderProgressFn = (progress: FolderUploadProgress) => void

export const UPLOAD_CANCELLED = '已取消'

const MIME_TYPES: Readonly<Record<string, string>> = Object.freeze({
  txt: 'text/plain',
  md: 'text/markdown',
  json: 'application/json',
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  mp4: 'video/mp4',
  zip: 'application/zip',
  torrent: 'application/x-bittorrent',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
})

/** The content type of a file name by its last extension; "application/octet-stream" when unknown. */
export function mimeTypeOf(name: string): string {
  const dot = name.lastIndexOf('.')
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  return Object.prototype.hasOwnProperty.call(MIME_TYPES, extension) ? MIME_TYPES[extension] : 'application/octet-stream'
}

/** The last segment of a local path ("/" and "\" both separate; trailing ones ignored). */
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '')
  const last = trimmed.split(/[/\\]/).pop() ?? ''
  return last === '' ? path : last
}

/** Base64 of the bytes a hexadecimal text spells ("d41d…" → "1B2M…"). */
export function hexToBase64(hex: string): string {
  let binary = ''
  for (let at = 0; at + 1 < hex.length; at += 2) binary += String.fromCharCode(parseInt(hex.slice(at, at + 2), 16))
  return btoa(binary)
}

/** Base64 of a text taken one character per byte; throws on a character beyond U+00FF. */
export function latin1Base64(text: string): string {
  return btoa(text)
}

export function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(UPLOAD_CANCELLED)
}

/** The message of a thrown value. */
export { messageOf }

/**
 * Uploads every file of a local folder, in walk order, each into the
 * drive-side folder the walk names for it (the walked folder's own name
 * first). A failing file becomes a record; an abort stops before the next
 * file. "完成" is reported in every case.
 */
export async function uploadWalkedFolder<R>(
  localDir: string,
  uploadOne: (path: string, dirName: string) => Promise<R>,
  onProgress?: FolderProgressFn,
  abortSignal?: AbortSignal,
): Promise<(R | UploadFailure)[]> {
  const entries = await command('quark_walk_dir', { dir: localDir })
  const results: (R | UploadFailure)[] = []
  for (const [index, entry] of entries.entries()) {
    if (abortSignal?.aborted) break
    const fileName = baseName(entry.path)
    onProgress?.({ status: '上传中', currentFile: fileName, completed: index, total: entries.length })
    try {
      results.push(await uploadOne(entry.path, entry.dirName))
    } catch (error) {
      results.push({ success: false, fileName, message: messageOf(error) })
    }
  }
  onProgress?.({ status: '完成', completed: entries.length, total: entries.length })
  return results
}
