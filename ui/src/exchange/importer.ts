// What the importer control decides: reading a picked file by its kind,
// parsing it by the import type, exporting the entered links and saving
// the templates. The component (UnifiedImporter.vue) only wires buttons.
import { showMessage } from '../kit/notices'
import { getExportService, type ExportService } from './exportService'
import {
  importLinkConvert,
  importLinks,
  importTasks,
  findingDetector,
  type ImportKind,
  type LinkConvertRow,
  type LinkDetector,
  type LinkScope,
  type LinkStats,
  type TaskConfiguration,
} from './importers'
import { saveBinaryFileWithDialog, saveTextFileWithDialog, type SaveResult } from './saveFile'
import { csvTemplate, excelTemplate, jsonTemplate, TEMPLATE_BASE_NAME, txtTemplate, type ImportType } from './templates'
import { parseExcelToStructuredData } from './xlsx'
import { messageOf } from '../bridge/errors'

export type ImporterDiskType = LinkScope
export type ExportType = 'links' | 'transfer' | 'convert'

export interface OriginalFile {
  fileName: string
  fileExtension: string
  originalContent: string
  file?: File
}

export interface LinksImportResult {
  links: string[]
  stats: LinkStats
  originalFile: OriginalFile
}

export interface LinkConvertImportResult extends LinksImportResult {
  rows: LinkConvertRow[]
}

export type ImportOutcome =
  | { event: 'success'; payload: LinksImportResult | LinkConvertImportResult }
  | { event: 'successTasks'; payload: TaskConfiguration[] }
  | { event: 'error'; payload: string }

export const UNSUPPORTED_FORMAT = '不支持的文件格式，请选择 JSON、CSV、XLSX 或 TXT 文件'

/** The file's kind and content as text (an .xlsx as the JSON text {headers, rows}). */
export async function readImportFile(file: File): Promise<{ kind: ImportKind; extension: string; content: string }> {
  const name = file.name.toLowerCase()
  const dot = name.lastIndexOf('.')
  const extension = dot >= 0 ? name.slice(dot) : ''
  if (extension === '.json' || extension === '.csv' || extension === '.txt') {
    return { kind: extension.slice(1) as ImportKind, extension, content: await file.text() }
  }
  if (extension === '.xlsx') {
    const { headers, rows } = await parseExcelToStructuredData(new Uint8Array(await file.arrayBuffer()))
    return { kind: 'xlsx', extension, content: JSON.stringify({ headers, rows }) }
  }
  throw new Error(UNSUPPORTED_FORMAT)
}

export interface ImportSettings {
  diskType: ImporterDiskType
  importType: ImportType
  detector?: LinkDetector
}

/** Reads and parses a picked file; the outcome says which event to send and shows its toast. */
export async function importFile(file: File, settings: ImportSettings): Promise<ImportOutcome> {
  const detector = settings.detector ?? findingDetector
  try {
    const { kind, extension, content } = await readImportFile(file)
    const originalFile: OriginalFile = { fileName: file.name, fileExtension: extension, originalContent: content }
    if (settings.importType === 'tasks') {
      const tasks = importTasks(content, kind)
      showMessage.success(`成功导入 ${tasks.length} 个任务配置`)
      return { event: 'successTasks', payload: tasks }
    }
    if (settings.importType === 'linkConvert') {
      const result = importLinkConvert(content, kind, detector)
      showMessage.success(`成功导入 ${result.rows.length} 行`)
      return { event: 'success', payload: { ...result, originalFile: { ...originalFile, file } } }
    }
    const result = importLinks(content, kind, settings.diskType, detector)
    showMessage.success(`成功导入 ${result.links.length} 个链接`)
    return { event: 'success', payload: { ...result, originalFile } }
  } catch (error) {
    return { event: 'error', payload: messageOf(error, '文件导入失败') }
  }
}

/** The export records of the entered links by export type, with file name and title. */
export function linkExportRecords(lines: string[], exportType: ExportType) {
  if (exportType === 'transfer') {
    return {
      data: lines.map((link, index) => ({ 序号: index + 1, 分享链接: link, 转存路径: '待设置', 状态: '待转存' })),
      fileName: '转存链接',
      title: '转存链接导出',
    }
  }
  if (exportType === 'convert') {
    return {
      data: lines.map((link, index) => ({ 序号: index + 1, 原链接: link, 转换后链接: '待转换', 状态: '待转换' })),
      fileName: '转换链接',
      title: '链接转换导出',
    }
  }
  return {
    data: lines.map((link, index) => ({ 序号: index + 1, 分享链接: link, 状态: '输入内容' })),
    fileName: '链接导出',
    title: '输入链接导出',
  }
}

/** Exports the entered links (one per line) as JSON or CSV; answers an error text, or null. */
export async function exportEnteredLinks(
  content: string,
  format: 'json' | 'csv',
  exportType: ExportType,
  service: ExportService = getExportService(),
): Promise<string | null> {
  if (!content) return '没有可导出的内容'
  const lines = content.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '')
  if (lines.length === 0) return '没有可导出的链接'
  try {
    const records = linkExportRecords(lines, exportType)
    await service.exportData(format === 'csv' ? 'excel' : format, {
      ...records,
      isPartialResults: false,
      currentResults: lines.length,
      totalSelected: lines.length,
    })
    return null
  } catch {
    return '导出失败，请重试'
  }
}

export type TemplateFormat = 'json' | 'csv' | 'excel' | 'txt'

export interface TemplateSavers {
  saveText: typeof saveTextFileWithDialog
  saveBinary: typeof saveBinaryFileWithDialog
}

/** Saves a template; toasts "模板已保存" or "下载模板失败". A cancelled dialog shows nothing. */
export async function downloadTemplate(
  format: TemplateFormat,
  importType: ImportType,
  savers: TemplateSavers = { saveText: saveTextFileWithDialog, saveBinary: saveBinaryFileWithDialog },
): Promise<SaveResult> {
  let result: SaveResult
  try {
    if (format === 'excel') {
      result = await savers.saveBinary({ defaultFileName: TEMPLATE_BASE_NAME, data: await excelTemplate(importType), fileType: 'xlsx' })
    } else {
      const content = format === 'json' ? jsonTemplate(importType) : format === 'csv' ? csvTemplate(importType) : txtTemplate()
      result = await savers.saveText({ defaultFileName: TEMPLATE_BASE_NAME, content, fileType: format })
    }
  } catch (error) {
    result = { success: false, error: messageOf(error, '下载模板失败') }
  }
  if (result.success) showMessage.success('模板已保存')
  else if (!result.error.includes('用户取消')) showMessage.error('下载模板失败')
  return result
}
