// Saving an export: the shell's save dialog, the write, then the folder of
// the saved file opened in the system file manager.
import { command } from '../bridge/commands'
import { save } from '../bridge/dialog'
import { writeFile } from '../bridge/fs'
import { openPath } from '../bridge/opener'
import { csvRowsToWorkbook } from './xlsx'
import { parseCsv } from './csv'
import { messageOf } from '../bridge/errors'

export type ExportFileType = 'txt' | 'json' | 'csv' | 'xlsx'

export interface FileTypeInfo {
  filterName: string
  extension: string
  mediaType: string
}

export const FILE_TYPES: Readonly<Record<ExportFileType, FileTypeInfo>> = Object.freeze({
  txt: { filterName: '文本文件', extension: 'txt', mediaType: 'text/plain;charset=utf-8' },
  json: { filterName: 'JSON 文件', extension: 'json', mediaType: 'application/json;charset=utf-8' },
  csv: { filterName: 'CSV 文件', extension: 'csv', mediaType: 'text/csv;charset=utf-8' },
  xlsx: { filterName: 'Excel 文件', extension: 'xlsx', mediaType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' },
})

export const SAVE_CANCELLED = '用户取消了保存操作'

export type SaveResult = { success: true; filePath: string } | { success: false; error: string }

export interface SaveTextRequest {
  defaultFileName: string
  content: string
  fileType: ExportFileType
  /** The dialog's filter name, when it differs from the type's. */
  filterName?: string
}

export interface SaveBinaryRequest {
  defaultFileName: string
  data: Uint8Array
  fileType: ExportFileType
  filterName?: string
}

/** The folder part of a saved path ("\" read as "/"), up to its last "/". */
export function folderOf(path: string): string {
  const slashed = path.replace(/\\/g, '/')
  const at = slashed.lastIndexOf('/')
  return at > 0 ? slashed.slice(0, at) : at === 0 ? '/' : slashed
}

async function revealFolder(path: string): Promise<void> {
  try {
    await openPath(folderOf(path))
  } catch (error) {
    console.warn('[fileExporter] reveal saved directory failed:', messageOf(error))
  }
}

async function pickPath(defaultFileName: string, fileType: ExportFileType, filterName?: string): Promise<string | null> {
  const type = FILE_TYPES[fileType]
  return save({
    defaultPath: `${defaultFileName}.${type.extension}`,
    filters: [{ name: filterName ?? type.filterName, extensions: [type.extension] }],
  })
}

export async function saveTextFileWithDialog(request: SaveTextRequest): Promise<SaveResult> {
  try {
    const path = await pickPath(request.defaultFileName, request.fileType, request.filterName)
    if (!path) return { success: false, error: SAVE_CANCELLED }
    await command('write_text_file', { path, content: request.content })
    await revealFolder(path)
    return { success: true, filePath: path }
  } catch (error) {
    return { success: false, error: messageOf(error, '保存失败') }
  }
}

export async function saveBinaryFileWithDialog(request: SaveBinaryRequest): Promise<SaveResult> {
  try {
    const path = await pickPath(request.defaultFileName, request.fileType, request.filterName)
    if (!path) return { success: false, error: SAVE_CANCELLED }
    await writeFile(path, request.data)
    await revealFolder(path)
    return { success: true, filePath: path }
  } catch (error) {
    return { success: false, error: messageOf(error, '保存失败') }
  }
}

/**
 * Saves `content` as a file of `fileType`. For "xlsx" the content is CSV
 * text, read field by field into one sheet "结果"; other types save the text.
 */
export async function exportFile(request: SaveTextRequest): Promise<SaveResult> {
  if (request.fileType !== 'xlsx') return saveTextFileWithDialog(request)
  try {
    const rows = parseCsv(request.content)
    const data = await csvRowsToWorkbook(rows)
    return saveBinaryFileWithDialog({ defaultFileName: request.defaultFileName, data, fileType: 'xlsx', filterName: request.filterName })
  } catch (error) {
    return { success: false, error: messageOf(error, 'Excel 导出失败') }
  }
}
