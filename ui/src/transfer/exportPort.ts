// Saving files the user names, as the conversion pages need it. The
// exporters of the batch pages are installed over the small local saver
// below with `installTransferExporter`.
import { save } from '../shell/dialog'
import { writeFile, writeTextFile } from '../shell/fs'
import { splitCsvLine } from './excelRebuilder'

export type ExportFileType = 'txt' | 'json' | 'csv' | 'xlsx'

export interface SaveAnswer {
  success: boolean
  filePath?: string
  error?: string
}

export interface ExportRequest {
  data: Record<string, unknown>[]
  fileName?: string
  title?: string
  isPartialResults?: boolean
  currentResults?: number
  totalSelected?: number
  successCount?: number
  failedCount?: number
}

export interface TransferExporter {
  /** Saves `content` (CSV text for "xlsx", turned into a workbook) under a name the user picks. */
  exportFile(request: { defaultFileName: string; content: string; fileType: ExportFileType }): Promise<SaveAnswer>
  saveBinaryFileWithDialog(request: { defaultFileName: string; data: Uint8Array; fileType: ExportFileType }): Promise<SaveAnswer>
  /** A result table in a format ("excel"/"csv", "xlsx", "json", "txt"); absent until the exporters are installed. */
  exportData?(format: string, request: ExportRequest): Promise<{ success: boolean; cancelled: boolean }>
  prepareTransferExportData?(rows: unknown[], options?: { includeAll?: boolean; includeFailReason?: boolean }): Record<string, unknown>[]
}

export const CANCELLED_SAVE = '用户取消了保存操作'

const FILTERS: Record<ExportFileType, { name: string; extensions: string[] }> = {
  txt: { name: '文本文件', extensions: ['txt'] },
  json: { name: 'JSON 文件', extensions: ['json'] },
  csv: { name: 'CSV 文件', extensions: ['csv'] },
  xlsx: { name: 'Excel 文件', extensions: ['xlsx'] },
}

async function pickPath(defaultFileName: string, fileType: ExportFileType): Promise<string | null> {
  const extension = FILTERS[fileType].extensions[0]
  const name = defaultFileName.endsWith(`.${extension}`) ? defaultFileName : `${defaultFileName}.${extension}`
  return save({ defaultPath: name, filters: [FILTERS[fileType]] })
}

// The workbook library loads with the first spreadsheet saved.
async function csvToWorkbook(csv: string): Promise<Uint8Array> {
  const { default: ExcelJS } = await import('exceljs')
  const workbook = new ExcelJS.Workbook()
  const sheet = workbook.addWorksheet('Sheet1')
  for (const line of csv.replace(/^\uFEFF/, '').split(/\r?\n/)) if (line.trim() !== '') sheet.addRow(splitCsvLine(line))
  return new Uint8Array(await workbook.xlsx.writeBuffer())
}

/** The minimal saver: the save dialog, then the text or bytes written through the file commands. */
export const localExporter: TransferExporter = {
  async saveBinaryFileWithDialog({ defaultFileName, data, fileType }) {
    try {
      const path = await pickPath(defaultFileName, fileType)
      if (!path) return { success: false, error: CANCELLED_SAVE }
      await writeFile(path, data)
      return { success: true, filePath: path }
    } catch (error) {
      return { success: false, error: error instanceof Error ? error.message : String(error) }
    }
  },
  async exportFile({ defaultFileName, content, fileType }) {
    if (fileType === 'xlsx') return localExporter.saveBinaryFileWithDialog({ defaultFileName, data: await csvToWorkbook(content), fileType })
    try {
      const path = await pickPath(defaultFileName, fileType)
      if (!path) return { success: false, error: CANCELLED_SAVE }
      await writeTextFile(path, content)
      return { success: true, filePath: path }
    } catch (error) {
      return { success: false, error: error instanceof Error ? error.message : String(error) }
    }
  },
}

let installed: TransferExporter = localExporter

export function transferExporter(): TransferExporter {
  return installed
}

export function installTransferExporter(exporter: TransferExporter): void {
  installed = exporter
}

export function resetTransferExporter(): void {
  installed = localExporter
}
