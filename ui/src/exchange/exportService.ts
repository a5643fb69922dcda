// Result tables to files: CSV with a byte-order mark, XLSX, pretty JSON or
// a readable TXT listing, saved where the user picks.
import { showMessage } from '../kit/notices'
import { BOM, cellText, csvLine } from './csv'
import { exportFile, saveBinaryFileWithDialog, type ExportFileType, type SaveResult } from './saveFile'
import { buildWorkbook, textLength } from './xlsx'

export type ExportRecord = Record<string, unknown>

/** The key callers pass: "excel" and "csv" write CSV. */
export type ExportFormat = 'excel' | 'csv' | 'xlsx' | 'json' | 'txt'

export interface ExportRequest {
  data: ExportRecord[]
  fileName?: string
  title?: string
  isPartialResults?: boolean
  currentResults?: number
  totalSelected?: number
}

export interface ExportOutcome {
  success: boolean
  cancelled: boolean
}

export interface ExportNotices {
  success(text: string): void
  warning(text: string): void
  error(text: string): void
}

export interface ExportServiceDeps {
  saveText: typeof exportFile
  saveBinary: typeof saveBinaryFileWithDialog
  notices: ExportNotices
  now: () => Date
}

const RULE = '='.repeat(50)

const NUMBER_COLUMN = '序号'

/** The columns of a record list: field names in first-seen order, without `index`. */
export function exportColumns(records: readonly ExportRecord[]): string[] {
  const seen = new Set<string>()
  for (const record of records) for (const key of Object.keys(record)) if (key !== 'index') seen.add(key)
  return [...seen]
}

// The tables number their rows in a first column "序号"; a record's own
// "序号" field is that column, not a second one.
const tableColumns = (records: readonly ExportRecord[]) => exportColumns(records).filter((column) => column !== NUMBER_COLUMN)

/** The records as CSV (digit texts kept as text, as every CSV field is written). */
export function csvText(records: readonly ExportRecord[]): string {
  const columns = tableColumns(records)
  const lines = [csvLine([NUMBER_COLUMN, ...columns])]
  records.forEach((record, index) => lines.push(csvLine([index + 1, ...columns.map((column) => record[column])])))
  return BOM + lines.map((text) => text + '\n').join('')
}

export function jsonText(records: readonly ExportRecord[]): string {
  return JSON.stringify(records, null, 2)
}

const pad = (n: number) => String(n).padStart(2, '0')

/** Local date and time as "YYYY-MM-DD HH:MM:SS". */
export function localDateTime(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
}

export function txtText(records: readonly ExportRecord[], title: string | undefined, now: Date): string {
  const columns = exportColumns(records)
  const lines: string[] = []
  if (title) lines.push(title, RULE, '')
  lines.push(`总计: ${records.length} 条记录`, `导出时间: ${localDateTime(now)}`, RULE, '')
  records.forEach((record, index) => {
    lines.push(`[${index + 1}]`)
    for (const column of columns) lines.push(`${column}: ${cellText(record[column])}`)
    lines.push('')
  })
  return lines.join('\n')
}

/** The sheet "结果": 序号 8 wide, others the largest of 20, name length + 4 and each value's min(length + 4, 80). */
export function xlsxSheet(records: readonly ExportRecord[]) {
  const columns = tableColumns(records)
  const rows = [[NUMBER_COLUMN, ...columns], ...records.map((record, index) => [index + 1, ...columns.map((column) => record[column])])]
  const widths = [
    8,
    ...columns.map((column) =>
      Math.max(20, column.length + 4, ...records.map((record) => Math.min(textLength(record[column]) + 4, 80))),
    ),
  ]
  return { name: '结果', rows, widths, autoFilter: true }
}

/** The current UTC time as YYYYMMDDTHHMMSS. */
export function exportStamp(now: Date): string {
  return now.toISOString().slice(0, 19).replace(/[-:]/g, '')
}

const STATUS_WORDS: Record<string, string> = {
  success: '成功',
  error: '失败',
  pending: '等待中',
  processing: '处理中',
  cancelled: '已取消',
  skipped: '已跳过',
}

function firstText(...values: unknown[]): string | undefined {
  for (const value of values) if (typeof value === 'string' ? value !== '' : value !== undefined && value !== null) return String(value)
  return undefined
}

class Cancelled extends Error {}

export class ExportService {
  private readonly deps: ExportServiceDeps

  constructor(deps: Partial<ExportServiceDeps> = {}) {
    this.deps = {
      saveText: deps.saveText ?? exportFile,
      saveBinary: deps.saveBinary ?? saveBinaryFileWithDialog,
      notices: deps.notices ?? {
        success: (text) => void showMessage.success(text),
        warning: (text) => void showMessage.warning(text),
        error: (text) => void showMessage.error(text),
      },
      now: deps.now ?? (() => new Date()),
    }
  }

  async exportData(format: ExportFormat | string, request: ExportRequest): Promise<ExportOutcome> {
    const records = Array.isArray(request?.data) ? request.data : []
    const { notices } = this.deps
    if (records.length === 0) {
      notices.warning('没有可导出的数据')
      return { success: false, cancelled: false }
    }
    const now = this.deps.now()
    const fileName = request.fileName || `导出数据_${exportStamp(now)}${request.isPartialResults ? '_部分结果' : ''}`
    try {
      switch (format) {
        case 'excel':
        case 'csv':
          await this.saveText(fileName, csvText(records), 'csv')
          break
        case 'xlsx':
          await this.saved(
            this.deps.saveBinary({ defaultFileName: fileName, data: await buildWorkbook(xlsxSheet(records)), fileType: 'xlsx', filterName: 'Excel文件' }),
          )
          break
        case 'json':
          await this.saveText(fileName, jsonText(records), 'json')
          break
        case 'txt':
          await this.saveText(fileName, txtText(records, request.title, now), 'txt')
          break
        default:
          throw new Error(`不支持的导出格式: ${format}`)
      }
    } catch (error) {
      if (error instanceof Cancelled) return { success: false, cancelled: true }
      console.error('[export] 导出失败:', error)
      notices.error('导出失败，请重试')
      return { success: false, cancelled: false }
    }
    notices.success(
      request.isPartialResults
        ? `部分结果导出成功！已导出 ${records.length} 条记录（共 ${request.currentResults ?? records.length}/${request.totalSelected ?? records.length} 条已处理）`
        : `导出成功！共导出 ${records.length} 条记录`,
    )
    return { success: true, cancelled: false }
  }

  private saveText(fileName: string, content: string, fileType: ExportFileType): Promise<void> {
    return this.saved(this.deps.saveText({ defaultFileName: fileName, content, fileType }))
  }

  private async saved(pending: Promise<SaveResult>): Promise<void> {
    const result = await pending
    if (result.success) return
    if (result.error.includes('用户取消')) throw new Cancelled()
    throw new Error(result.error)
  }

  /** Transfer rows as export records: successful ones, or all with `includeAll`. */
  prepareTransferExportData(
    rows: readonly object[],
    { includeAll = false, includeFailReason = true }: { includeAll?: boolean; includeFailReason?: boolean } = {},
  ): ExportRecord[] {
    // Rows of any feature: each field is read as it comes.
    return (rows as readonly Record<string, unknown>[])
      .filter((row) => includeAll || row.status === 'success')
      .map((row) => {
        const status = typeof row.status === 'string' && row.status !== '' ? row.status : undefined
        const record: ExportRecord = {
          分享链接: firstText(row.name, row.url) ?? '',
          目标路径: firstText(row.newName, row.targetPath) ?? '',
          文件大小: firstText(row.thirdColumn, row.fileSize) ?? '-',
          状态: status === undefined ? '未知' : (STATUS_WORDS[status] ?? status),
        }
        if (includeFailReason && status === 'error') {
          record.失败原因 = firstText(row.error, row.failReason, row.validationMessage) ?? '未知错误'
        }
        if (row.validationStatus !== undefined && row.validationStatus !== null && row.validationStatus !== '') {
          record.验证状态 = row.validationStatus
        }
        return record
      })
  }
}

let shared: ExportService | null = null

/** The page's export service. */
export function getExportService(): ExportService {
  return (shared ??= new ExportService())
}
