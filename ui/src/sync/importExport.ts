// Auto-sync tasks in and out of files: the import readers (JSON, CSV, TXT,
// XLSX), the export rows and the templates. CSV goes through the one CSV
// reader, so quoted fields keep their commas.
import { BOM, csvLine, parseCsv } from '../exchange'
import { linkDrive } from './taskModel'
import type { AutoSyncTask } from './taskModel'

/** One imported task as the files name its fields. */
export interface SyncTaskImportRow {
  shareUrl: string
  targetPath?: string
  syncFrequency?: string
  frequency?: string
  cleanAds?: boolean
  extractCode?: string
  comment?: string
  remark?: string
  slotId?: number
  sourceSharePath?: string
}

type Field = 'shareUrl' | 'targetPath' | 'syncFrequency' | 'cleanAds' | 'extractCode' | 'comment' | 'slotId' | 'sourceSharePath'

const SOURCE = ['源子文件夹', '子文件夹', '子文件夹路径', 'sourcepath', 'sourcesharepath']

const TXT_FIELDS: Record<Field, string[]> = {
  shareUrl: ['链接', '分享链接', 'url', 'shareurl'],
  targetPath: ['路径', '目标路径', '保存路径', '转存路径', 'path', 'targetpath'],
  syncFrequency: ['定时', '同步频率', '频率', 'frequency', 'syncfrequency'],
  cleanAds: ['清理广告', '去广告', 'cleanads', 'clean'],
  extractCode: ['提取码', '密码', 'pwd', 'extractcode'],
  comment: ['备注', '说明', 'comment'],
  slotId: ['账号', '账号槽位', '槽位', 'slot', 'slotid', 'slot_id'],
  sourceSharePath: SOURCE,
}

const CSV_FIELDS: Record<Field, string[]> = {
  shareUrl: ['分享链接', 'shareurl', 'share url', 'url', '链接'],
  targetPath: ['目标路径', 'targetpath', 'target path', 'path', '转存路径', '路径'],
  syncFrequency: ['同步频率', 'syncfrequency', 'frequency', '频率', '定时'],
  cleanAds: ['清理广告', 'cleanads', 'clean', '是否清理'],
  extractCode: ['提取码', 'extractcode', 'pwd', '密码'],
  comment: ['备注', 'comment', '说明'],
  slotId: ['账号槽位', '账号', 'slotid', 'slot_id', '槽位', 'slot'],
  sourceSharePath: SOURCE,
}

const XLSX_FIELDS: Record<Field, string[]> = {
  shareUrl: ['分享链接', 'shareurl', 'share url', 'share_url', 'url', '链接'],
  targetPath: ['目标路径', 'targetpath', 'target path', 'path', '转存路径'],
  syncFrequency: ['同步频率', 'syncfrequency', 'frequency', '频率'],
  cleanAds: ['清理广告', 'cleanads', 'clean_ads', 'clean', '是否清理'],
  extractCode: ['提取码', 'extractcode', 'pwd'],
  comment: ['备注', 'comment', '说明'],
  slotId: ['账号槽位', '账号', 'slotid', 'slot_id', 'slot', '槽位'],
  sourceSharePath: SOURCE,
}

const TXT_FREQUENCY: Record<string, string> = {
  '3分钟': '3minutes', 三分钟: '3minutes', '3分': '3minutes',
  每小时: 'hourly', 小时: 'hourly', '1小时': 'hourly',
  每天: 'daily', 每日: 'daily', 日: 'daily', 天: 'daily',
  每周: 'weekly', 周: 'weekly',
  每月: 'monthly', 月: 'monthly',
}

export class ImportError extends Error {}

function slotOf(value: string): number | undefined {
  const slot = Number(value.trim())
  return /^\d+$/.test(value.trim()) && slot >= 1 && slot <= 8 ? slot : undefined
}

function fieldOf(names: Record<Field, string[]>, header: string): Field | null {
  const key = header.trim().toLowerCase()
  return (Object.keys(names) as Field[]).find((field) => names[field].includes(key)) ?? null
}

/** Rows of a header and cells, as CSV and XLSX give them. */
function fromTable(header: string[], rows: string[][], names: Record<Field, string[]>): SyncTaskImportRow[] {
  const fields = header.map((cell) => fieldOf(names, cell))
  if (!fields.includes('shareUrl')) fields[0] = 'shareUrl'
  const out: SyncTaskImportRow[] = []
  for (const cells of rows) {
    const value = (field: Field) => {
      const at = fields.indexOf(field)
      return at >= 0 ? String(cells[at] ?? '').trim() : ''
    }
    const shareUrl = value('shareUrl')
    if (!shareUrl) continue
    out.push({
      shareUrl,
      targetPath: value('targetPath') || '/',
      syncFrequency: value('syncFrequency') || 'daily',
      cleanAds: ['是', 'true', '1'].includes(value('cleanAds').toLowerCase()),
      extractCode: value('extractCode') || undefined,
      comment: value('comment') || undefined,
      slotId: slotOf(value('slotId')),
      sourceSharePath: value('sourceSharePath') || undefined,
    })
  }
  return out
}

export function parseCsvTasks(text: string): SyncTaskImportRow[] {
  const rows = parseCsv(text).filter((row) => row.some((cell) => cell.trim() !== ''))
  if (rows.length < 2) throw new ImportError('CSV 文件至少需要包含表头和一行数据')
  return fromTable(rows[0], rows.slice(1), CSV_FIELDS)
}

export function parseXlsxTasks(sheet: { headers: string[]; rows: string[][] }): SyncTaskImportRow[] {
  return fromTable(sheet.headers, sheet.rows, XLSX_FIELDS)
}

export function parseTxtTasks(text: string): SyncTaskImportRow[] {
  const out: SyncTaskImportRow[] = []
  for (const block of text.replace(/^\uFEFF/, '').split(/\r?\n\s*\r?\n/)) {
    const values: Partial<Record<Field, string>> = {}
    for (const raw of block.split(/\r?\n/)) {
      const line = raw.trim()
      if (!line || line.startsWith('#')) continue
      const at = line.search(/[:：]/)
      if (at <= 0) continue
      const field = fieldOf(TXT_FIELDS, line.slice(0, at))
      if (field) values[field] = line.slice(at + 1).trim()
    }
    if (!values.shareUrl) continue
    const frequency = values.syncFrequency ?? ''
    out.push({
      shareUrl: values.shareUrl,
      targetPath: values.targetPath || '/',
      syncFrequency: TXT_FREQUENCY[frequency] ?? (frequency.toLowerCase() || 'daily'),
      cleanAds: ['是', 'true', 'yes', '1'].includes((values.cleanAds ?? '').toLowerCase()),
      extractCode: values.extractCode || undefined,
      comment: values.comment || undefined,
      slotId: values.slotId ? slotOf(values.slotId) : undefined,
      sourceSharePath: values.sourceSharePath || undefined,
    })
  }
  if (out.length === 0) throw new ImportError('TXT文件中没有有效的任务数据（请确保至少包含"链接"字段）')
  return out
}

// The JSON import's own field names; the template and the export name theirs as the CSV columns do.
const JSON_NAMES = ['shareUrl', 'targetPath', 'syncFrequency', 'frequency', 'cleanAds', 'extractCode', 'comment', 'remark', 'slotId', 'sourceSharePath']

const jsonText = (value: unknown): string | undefined => {
  const text = typeof value === 'string' || typeof value === 'number' ? String(value).trim() : ''
  return text === '' ? undefined : text
}

/** One JSON item as an import row, by its own field names or the columns' Chinese ones; null without a link. */
function jsonRow(item: unknown): SyncTaskImportRow | null {
  if (!item || typeof item !== 'object' || Array.isArray(item)) return null
  const fields: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(item as Record<string, unknown>)) {
    const field = JSON_NAMES.includes(key) ? key : fieldOf(CSV_FIELDS, key)
    if (field && fields[field] === undefined) fields[field] = value
  }
  const shareUrl = jsonText(fields.shareUrl)
  if (!shareUrl) return null
  const row: SyncTaskImportRow = {
    shareUrl,
    targetPath: jsonText(fields.targetPath),
    syncFrequency: jsonText(fields.syncFrequency),
    frequency: jsonText(fields.frequency),
    cleanAds: fields.cleanAds === true || ['是', 'true', '1'].includes(String(fields.cleanAds ?? '').trim().toLowerCase()),
    extractCode: jsonText(fields.extractCode),
    comment: jsonText(fields.comment),
    remark: jsonText(fields.remark),
    slotId: slotOf(String(fields.slotId ?? '')),
    sourceSharePath: jsonText(fields.sourceSharePath),
  }
  return Object.fromEntries(Object.entries(row).filter(([, value]) => value !== undefined)) as unknown as SyncTaskImportRow
}

export function parseJsonTasks(text: string): SyncTaskImportRow[] {
  const value: unknown = JSON.parse(text.replace(/^\uFEFF/, ''))
  const record = value as Record<string, unknown>
  const list = Array.isArray(value) ? value : Array.isArray(record?.tasks) ? record.tasks : jsonRow(record) ? [record] : null
  if (!list) throw new ImportError('JSON 格式不正确，请使用下载的模板格式')
  return list.map(jsonRow).filter((row): row is SyncTaskImportRow => row !== null)
}

export type ImportFormat = 'JSON' | 'CSV' | 'TXT' | 'XLSX'

export function importFormatOf(fileName: string): ImportFormat | null {
  const ext = fileName.toLowerCase().split('.').pop()
  return ext === 'json' ? 'JSON' : ext === 'csv' ? 'CSV' : ext === 'txt' ? 'TXT' : ext === 'xlsx' ? 'XLSX' : null
}

/** What a row becomes, or why it cannot: only links of a drive that syncs are taken. */
export function importedTask(row: SyncTaskImportRow, slotFor: (disk: string, wanted: number | undefined) => { slotId: number; fellBack: boolean }):
  | { task: Omit<AutoSyncTask, 'id'>; fellBack: boolean }
  | { refused: string } {
  const link = row.shareUrl.trim()
  const drive = linkDrive(link)
  if (!drive?.autoSync) return { refused: link }
  const frequency = row.syncFrequency || row.frequency || 'daily'
  const { slotId, fellBack } = slotFor(drive.id, row.slotId)
  const target = row.targetPath || '/'
  const config: Record<string, unknown> = {
    folderPath: target,
    targetPath: target,
    recursive: false,
    shareUrl: link,
    skipExisting: true,
    cleanAds: row.cleanAds === true,
    frequency,
    slotId,
  }
  if (row.extractCode) config.extractCode = row.extractCode
  const remark = row.comment || row.remark
  if (remark) config.remark = remark
  if (row.sourceSharePath) config.sourceSharePath = row.sourceSharePath
  return {
    fellBack,
    task: {
      name: `同步任务 - ${link.slice(0, 30)}...`,
      type: 'sync',
      enabled: false,
      diskType: drive.id,
      schedule: { type: 'interval', value: frequency === 'hourly' ? '3600000' : frequency === '3days' ? '259200000' : '86400000' },
      config,
      status: 'pending',
    },
  }
}

// ---- export and templates ----------------------------------------------------

export const EXPORT_COLUMNS = ['分享链接', '目标路径', '同步频率', '清理广告', '提取码', '备注', '账号槽位']

export function exportRows(tasks: readonly AutoSyncTask[]): Record<string, unknown>[] {
  return tasks
    .filter((task) => String(task.config?.shareUrl ?? '').trim())
    .map((task) => {
      const config = task.config ?? {}
      const row: Record<string, unknown> = {
        分享链接: config.shareUrl,
        目标路径: config.targetPath || '/',
        同步频率: config.frequency || 'daily',
        清理广告: config.cleanAds ? '是' : '否',
        提取码: config.extractCode ?? '',
        备注: config.remark ?? '',
        账号槽位: config.slotId ?? '',
      }
      if (config.sourceSharePath) row.源子文件夹 = config.sourceSharePath
      return row
    })
}

export const TEMPLATE_BASE_NAME = 'lumdra_自动同步任务导入模板'
export const TEMPLATE_COLUMNS = ['分享链接', '目标路径', '清理广告', '同步频率', '提取码', '备注', '账号槽位', '源子文件夹']
export const TEMPLATE_WIDTHS = [40, 20, 15, 10, 12, 15, 10, 20]

const EXAMPLES: string[][] = [
  ['https://pan.quark.cn/s/abcd1234efgh', '/我的文件夹', '是', '3minutes', '', '夸克示例', '1', ''],
  ['https://pan.quark.cn/s/ijkl5678mnop', '/', '否', 'daily', '', '', '2', ''],
  ['https://pan.baidu.com/s/1AbCdEfGhIjKlMn?pwd=ab12', '/备份', '是', 'hourly', 'ab12', '百度示例', '', ''],
]

export function templateRows(): string[][] {
  return [TEMPLATE_COLUMNS, ...EXAMPLES]
}

export function csvTemplate(): string {
  return BOM + templateRows().map((row) => csvLine(row)).join('\r\n') + '\r\n'
}

export function jsonTemplate(): string {
  const rows = [
    ...EXAMPLES,
    ['https://pan.baidu.com/s/1QrStUvWxYzAbCd?pwd=cd34', '/只同步某个子文件夹', '是', 'daily', 'cd34', '仅同步分享内「影视/2024」子文件夹', '', '/影视/2024'],
  ]
  return JSON.stringify(rows.map((row) => Object.fromEntries(TEMPLATE_COLUMNS.map((column, at) => [column, row[at]]))), null, 2)
}

export function txtTemplate(): string {
  const lines = [
    '# Lumdra 自动同步任务导入模板',
    '# 每个任务之间用空行分隔，# 开头的行为注释',
    '# 必填：分享链接',
    '# 可选：目标路径、同步频率、清理广告、提取码、备注、账号槽位、源子文件夹',
    '# 同步频率可选：3分钟 / 每小时 / 每天 / 每周 / 每月',
    '# 源子文件夹：仅同步分享内的某个子文件夹（留空=整个分享）',
    '',
  ]
  const words = ['3分钟', '每天', '每小时']
  EXAMPLES.forEach((row, at) => {
    lines.push(`分享链接：${row[0]}`, `目标路径：${row[1]}`, `清理广告：${row[2]}`, `同步频率：${words[at]}`)
    if (row[4]) lines.push(`提取码：${row[4]}`)
    if (row[5]) lines.push(`备注：${row[5]}`)
    if (row[6]) lines.push(`账号槽位：${row[6]}`)
    if (at === 2) lines.push('源子文件夹：/影视/2024')
    lines.push('')
  })
  return lines.join('\n')
}
