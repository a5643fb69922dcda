// Reading imported files: share-link lists, link-conversion tables and
// auto-sync task configurations, from JSON, CSV, XLSX (given as the JSON
// text {headers, rows}) or TXT. Every CSV goes through the one quote-aware
// reader, so our own exports and templates import back unchanged.
import { parseCsv } from './csv'
import { findPasscode, linkDetectionService, typedLinks } from '../drives/common/linkDetection'
import type { DiskType } from '../config/driveIds'
import { findDriveModule, linkCountingDrives } from '../drives/registry'
import { linkSlices } from '../drives/common/linkParts'
import { messageOf } from '../bridge/errors'

export type ImportKind = 'json' | 'csv' | 'xlsx' | 'txt'

/** The total over every drive and the figure of each drive named in summaries (UC links only in the total). */
export type LinkStats = { total: number } & { [D in DiskType]?: number }

/** The links of each drive named in summaries, and the total over every drive. */
export type ImportedLinks = { total: number } & { [D in DiskType]?: string[] }

/** What the importer needs of the link detector. */
export interface LinkDetector {
  /** Links of a file's content by its kind. */
  extractLinksFromFile(content: string, kind: string): ImportedLinks
  /** Links of a text. */
  analyzeLinks(text: string): LinkStats
}

const perNamedDrive = <T>(value: (drive: DiskType) => T) =>
  Object.fromEntries(linkCountingDrives('named').map((module) => [module.id, value(module.id)])) as { [D in DiskType]?: T }

/** The one link detector, as the importer reads it. */
export const findingDetector: LinkDetector = {
  extractLinksFromFile(content, kind) {
    const found = linkDetectionService.extractLinksFromFile(content, kind)
    return { ...perNamedDrive((drive) => found[`${drive}Links`]), total: found.totalCount }
  },
  analyzeLinks(text) {
    const found = linkDetectionService.analyzeLinks(text)
    return { total: found.totalCount, ...perNamedDrive((drive) => found[`${drive}Count`]) }
  },
}

// ---- links ---------------------------------------------------------------

/** The drives whose links the importer reads, or all of them. */
export type LinkScope = 'mixed' | DiskType

export interface LinkImport {
  links: string[]
  stats: LinkStats
}

const CODE_HEADERS = ['提取码', '密码', '访问码', '提取密码', 'pwd', 'code', 'passcode', 'extractcode']
const CODE_ALONE = /^[A-Za-z0-9]{4,8}$/

/**
 * The link cells of a table, row by row, each with its own row's code: the
 * cell under a code header, else (no such header) a code standing alone in
 * the cell right after the link. A cell that carries its own code keeps it.
 * Without a code header the first row is read as data too.
 */
export function tableLinkLines(headers: readonly string[], rows: readonly (readonly string[])[]): string[] {
  const codeAt = headers.findIndex((header) => CODE_HEADERS.includes(header.trim().toLowerCase()))
  const body = codeAt >= 0 ? rows : [headers, ...rows]
  const lines: string[] = []
  for (const row of body) {
    const cells = row.map((cell) => String(cell ?? '').trim())
    cells.forEach((cell, at) => {
      if (at === codeAt || cell === '' || typedLinks(cell).length === 0) return
      const next = cells[at + 1] ?? ''
      const code = codeAt >= 0 ? cells[codeAt] : CODE_ALONE.test(next) ? next : ''
      lines.push(CODE_ALONE.test(code) && findPasscode(cell) === undefined ? `${cell} 提取码: ${code}` : cell)
    })
  }
  return lines
}

/** The links of each cell read on their own (no cell lends a code to the next), in table order. */
function tableLinks(lines: readonly string[], detector: LinkDetector): ImportedLinks {
  const found: ImportedLinks = { total: 0 }
  const named = linkCountingDrives('named').map((module) => module.id)
  for (const line of lines) {
    const links = detector.extractLinksFromFile(line, 'txt')
    found.total += links.total
    for (const drive of named) if (links[drive]?.length) found[drive] = [...(found[drive] ?? []), ...links[drive]!]
  }
  return found
}

export function importLinks(content: string, kind: ImportKind, scope: LinkScope, detector: LinkDetector = findingDetector): LinkImport {
  // Tables are read row by row, so no link takes another row's code.
  let found: ImportedLinks
  if (kind === 'xlsx' || kind === 'csv') {
    const table = tableOf(content, kind)
    found = tableLinks(tableLinkLines(table.headers, table.rows), detector)
  } else found = detector.extractLinksFromFile(content, kind)
  const named = linkCountingDrives('named').map((module) => module.id)
  const listOf = (drive: DiskType) => found[drive] ?? []
  if (found.total === 0 && named.every((drive) => listOf(drive).length === 0)) throw new Error('文件中未找到有效的网盘分享链接')
  const stats: LinkStats = { total: found.total, ...Object.fromEntries(named.map((drive) => [drive, listOf(drive).length])) }
  if (scope !== 'mixed') {
    const links = listOf(scope)
    if (links.length === 0) throw new Error(`文件中未找到有效的${findDriveModule(scope)?.catalogue.name ?? '网盘'}链接`)
    return { links, stats }
  }
  return { links: named.flatMap(listOf), stats }
}

// ---- link conversion -----------------------------------------------------

export interface LinkConvertRow {
  originalUrl: string
  targetPath?: string
  renameTo?: string
  remark?: string
  rowIndex: number
}

export const NOT_A_CONVERT_TEMPLATE = '此文件不是 Lumdra 链接转换模板（缺少 templateType/templateVersion）'
export const HEADER_MISMATCH = '此文件不是 Lumdra 链接转换模板（表头不匹配，请点击“下载模板”重新生成）'
export const NO_URL_COLUMN = '此文件不是 Lumdra 链接转换模板（缺少“原始链接”列）'

const CONVERT_COLUMNS: Record<'originalUrl' | 'targetPath' | 'renameTo' | 'remark', string[]> = {
  originalUrl: ['原始链接', '原链接', 'shareurl', 'share url', 'url', '链接', '分享链接'],
  targetPath: ['转存路径', '目标路径', 'targetpath', 'target path', 'path', '路径'],
  renameTo: ['重命名', 'rename', 'rename to', 'newname', '新名称', '目标名称', '重命名为'],
  remark: ['备注', '说明', 'note', 'comment'],
}

const HEADER_SHAPES = [
  ['原始链接', '重命名'],
  ['原始链接', '转存路径', '重命名', '备注'],
]

function trimmedOrAbsent(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined
  const text = String(value).trim()
  return text === '' ? undefined : text
}

function firstOf(record: Record<string, unknown>, keys: string[]): string | undefined {
  for (const key of keys) {
    const value = trimmedOrAbsent(record[key])
    if (value !== undefined) return value
  }
  return undefined
}

function tableOf(content: string, kind: ImportKind): { headers: string[]; rows: string[][] } {
  if (kind === 'xlsx') {
    const parsed = JSON.parse(content) as { headers?: unknown[]; rows?: unknown[][] }
    return {
      headers: (parsed.headers ?? []).map((cell) => String(cell ?? '')),
      rows: (parsed.rows ?? []).map((row) => row.map((cell) => String(cell ?? ''))),
    }
  }
  const rows = parseCsv(content)
  return { headers: rows[0] ?? [], rows: rows.slice(1) }
}

function withoutEmpty<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T
}

function convertFromTable(headers: string[], rows: string[][]): LinkConvertRow[] {
  const lowered = headers.map((header) => header.trim().toLowerCase())
  const fits = HEADER_SHAPES.some((shape) => shape.every((word, at) => (lowered[at] ?? '').startsWith(word)))
  if (!fits) throw new Error(HEADER_MISMATCH)
  const column = (field: keyof typeof CONVERT_COLUMNS) => lowered.findIndex((header) => CONVERT_COLUMNS[field].includes(header))
  const url = column('originalUrl')
  if (url < 0) throw new Error(NO_URL_COLUMN)
  const [path, rename, remark] = [column('targetPath'), column('renameTo'), column('remark')]
  const cell = (row: string[], at: number) => (at < 0 ? undefined : trimmedOrAbsent(row[at]))
  return rows.map((row, index) =>
    withoutEmpty({
      originalUrl: cell(row, url) ?? '',
      targetPath: cell(row, path),
      renameTo: cell(row, rename),
      remark: cell(row, remark),
      rowIndex: index + 1,
    }),
  )
}

function convertFromJson(content: string): LinkConvertRow[] {
  const document = JSON.parse(content) as Record<string, unknown>
  const type = document?.templateType ?? document?.type
  if ((type !== 'lumdra_link_convert' && type !== 'linkConvert') || !trimmedOrAbsent(document.templateVersion)) {
    throw new Error(NOT_A_CONVERT_TEMPLATE)
  }
  const rows = Array.isArray(document.rows) ? (document.rows as Record<string, unknown>[]) : []
  return rows.map((entry, index) =>
    withoutEmpty({
      originalUrl: firstOf(entry, ['originalUrl', 'url', 'shareUrl', '原始链接', '链接']) ?? '',
      targetPath: firstOf(entry, ['targetPath', '转存路径', '目标路径', '路径']),
      renameTo: firstOf(entry, ['renameTo', 'rename', 'newName', '重命名', '新名称']),
      remark: firstOf(entry, ['remark', '备注', '说明']),
      rowIndex: typeof entry.rowIndex === 'number' ? entry.rowIndex : index + 1,
    }),
  )
}

/**
 * A row whose link cell holds several share links as one row per link, each
 * with its own part of the cell (the link and the code phrases that belong
 * to it); a new name goes with the first link only, as two shares cannot
 * take one name.
 */
function eachLink(row: LinkConvertRow): LinkConvertRow[] {
  const slices = linkSlices(row.originalUrl)
  if (slices.length <= 1) return [row]
  return slices.map((originalUrl, at) => withoutEmpty({ ...row, originalUrl, renameTo: at === 0 ? row.renameTo : undefined }))
}

export interface LinkConvertImport {
  rows: LinkConvertRow[]
  links: string[]
  stats: LinkStats
}

export function importLinkConvert(content: string, kind: ImportKind, detector: LinkDetector = findingDetector): LinkConvertImport {
  if (kind === 'txt') throw new Error('链接转换导入仅支持 Lumdra 模板（CSV / Excel / JSON），不支持 TXT')
  let rows: LinkConvertRow[]
  try {
    if (kind === 'json') {
      rows = convertFromJson(content)
    } else {
      const table = tableOf(content, kind)
      rows = kind === 'csv' && table.rows.length === 0 && table.headers.length === 0 ? [] : convertFromTable(table.headers, table.rows)
    }
  } catch (error) {
    const message = messageOf(error)
    if ([NOT_A_CONVERT_TEMPLATE, HEADER_MISMATCH, NO_URL_COLUMN].includes(message)) throw error
    throw new Error(`解析${kind.toUpperCase()}文件失败: ${message}`)
  }
  rows = rows.filter((row) => row.originalUrl !== '').flatMap(eachLink)
  if (rows.length === 0) throw new Error('文件中没有有效的“原始链接”数据')
  const links = rows.map((row) => row.originalUrl)
  return { rows, links, stats: detector.analyzeLinks(links.join('\n')) }
}

// ---- auto-sync tasks -----------------------------------------------------

/** An imported task row; the row's further columns stay on the record, unnamed. */
export type TaskConfiguration = {
  shareUrl: string
  targetPath: string
  cleanAds: boolean
  syncFrequency: string
  extractCode?: string
  comment?: string
  slotId?: number
  sourceSharePath?: string
}

const TASK_ALIASES: Record<string, string[]> = {
  shareUrl: ['链接', '分享链接', 'url', 'shareurl'],
  targetPath: ['路径', '目标路径', '保存路径', '转存路径', 'path', 'targetpath'],
  syncFrequency: ['定时', '同步频率', '频率', 'frequency', 'syncfrequency'],
  cleanAds: ['清理广告', '去广告', 'cleanads', 'clean'],
  extractCode: ['提取码', '密码', 'pwd', 'extractcode'],
  sourceSharePath: ['源子文件夹', '子文件夹', '子文件夹路径', 'sourcepath', 'sourcesharepath'],
  comment: ['备注', '说明', 'comment'],
  slotId: ['账号', '账号槽位', '槽位', 'slot', 'slotid', 'slot_id'],
}

const XLSX_TASK_COLUMNS: Record<string, string[]> = {
  shareUrl: ['分享链接', 'shareurl', 'share url', 'url', '链接', 'share_url', 'share'],
  targetPath: ['目标路径', 'targetpath', 'target path', 'path', '转存路径'],
  cleanAds: ['清理广告', 'cleanads', 'clean_ads', 'clean', '是否清理'],
  syncFrequency: ['同步频率', 'syncfrequency', 'frequency', '频率'],
  extractCode: ['提取码', 'extractcode', 'pwd'],
  comment: ['备注', 'comment', '说明'],
  slotId: ['账号槽位', '账号', 'slotid', 'slot_id', 'slot', '槽位'],
  sourceSharePath: ['源子文件夹', '子文件夹', '子文件夹路径', 'sourcepath', 'sourcesharepath'],
}

const FREQUENCY_WORDS: [string[], string][] = [
  [['3分钟', '三分钟', '3分'], '3minutes'],
  [['每小时', '小时', '1小时'], 'hourly'],
  [['每天', '每日', '日', '天'], 'daily'],
  [['每周', '周'], 'weekly'],
  [['每月', '月'], 'monthly'],
]

export function frequencyOf(word: string): string {
  const lowered = word.trim().toLowerCase()
  for (const [words, frequency] of FREQUENCY_WORDS) if (words.includes(lowered)) return frequency
  return word
}

function fieldOfAlias(label: string): string | undefined {
  const key = label.trim().toLowerCase()
  return Object.keys(TASK_ALIASES).find((field) => TASK_ALIASES[field].includes(key))
}

/** A slot number 1–8, else nothing. */
function slotOf(value: unknown): number | undefined {
  const text = String(value ?? '').trim()
  if (!/^\d+$/.test(text)) return undefined
  const slot = Number(text)
  return slot >= 1 && slot <= 8 ? slot : undefined
}

function flag(value: unknown, yes: string[]): boolean {
  if (typeof value === 'boolean') return value
  return yes.includes(String(value ?? '').trim().toLowerCase())
}

// A configuration with its defaults; absent optional fields left out.
function taskConfig(fields: Record<string, unknown>, cleanYes: string[]): TaskConfiguration {
  const config: Record<string, unknown> = { ...fields }
  config.shareUrl = String(fields.shareUrl ?? '').trim()
  config.targetPath = trimmedOrAbsent(fields.targetPath) ?? '/'
  config.cleanAds = flag(fields.cleanAds, cleanYes)
  const frequency = trimmedOrAbsent(fields.syncFrequency)
  config.syncFrequency = frequency === undefined ? 'daily' : frequencyOf(frequency)
  for (const key of ['extractCode', 'comment', 'sourceSharePath']) {
    const value = trimmedOrAbsent(fields[key])
    if (value === undefined) delete config[key]
    else config[key] = value
  }
  const slot = slotOf(fields.slotId)
  if (slot === undefined) delete config.slotId
  else config.slotId = slot
  return config as TaskConfiguration
}

function normaliseJsonTask(entry: unknown): TaskConfiguration {
  const renamed: Record<string, unknown> = {}
  for (const [key, value] of Object.entries((entry ?? {}) as Record<string, unknown>)) renamed[fieldOfAlias(key) ?? key] = value
  return taskConfig(renamed, ['是', 'true', '1'])
}

function tasksFromJson(content: string): TaskConfiguration[] {
  const document: unknown = JSON.parse(content)
  if (Array.isArray(document)) return document.map(normaliseJsonTask)
  const record = (document ?? {}) as Record<string, unknown>
  if (Array.isArray(record.tasks)) return record.tasks.map(normaliseJsonTask)
  const single = normaliseJsonTask(record)
  if (!single.shareUrl) throw new Error('JSON格式不正确，请使用下载的模板格式')
  return [single]
}

const CSV_TASK_ORDER = ['shareUrl', 'targetPath', 'cleanAds', 'syncFrequency', 'extractCode', 'comment', 'slotId', 'sourceSharePath']

function tasksFromCsv(content: string): TaskConfiguration[] {
  const rows = parseCsv(content)
  if (rows.length < 2) throw new Error('CSV文件至少需要包含表头和一行数据')
  return rows.slice(1).map((row) => taskConfig(Object.fromEntries(CSV_TASK_ORDER.map((field, at) => [field, row[at]])), ['是', 'true']))
}

function tasksFromXlsx(content: string): TaskConfiguration[] {
  let table: { headers: string[]; rows: string[][] }
  try {
    table = tableOf(content, 'xlsx')
  } catch {
    throw new Error('解析Excel结构化数据失败')
  }
  const lowered = table.headers.map((header) => header.trim().toLowerCase())
  const columns = Object.fromEntries(
    Object.entries(XLSX_TASK_COLUMNS).map(([field, names]) => [field, lowered.findIndex((header) => names.includes(header))]),
  )
  if (columns.shareUrl < 0) columns.shareUrl = 0
  return table.rows
    .map((row) => taskConfig(Object.fromEntries(Object.entries(columns).map(([field, at]) => [field, at < 0 ? undefined : row[at]])), ['是', 'true', '1']))
    .filter((config) => config.shareUrl !== '')
}

function tasksFromTxt(content: string): TaskConfiguration[] {
  const lines = content.replace(/^\uFEFF/, '').split(/\r?\n/)
  if (!lines.some((line) => line.trim() !== '' && !line.trim().startsWith('#'))) throw new Error('TXT文件中没有有效的任务数据')
  const blocks: Record<string, string>[] = []
  let block: Record<string, string> = {}
  const close = () => {
    if (Object.keys(block).length > 0) blocks.push(block)
    block = {}
  }
  for (const raw of lines) {
    const line = raw.trim()
    if (line === '') {
      close()
      continue
    }
    if (line.startsWith('#')) continue
    const colon = line.search(/[:：]/)
    if (colon < 0) continue
    const field = fieldOfAlias(line.slice(0, colon))
    if (field) block[field] = line.slice(colon + 1).trim()
  }
  close()
  const tasks = blocks.filter((fields) => trimmedOrAbsent(fields.shareUrl)).map((fields) => taskConfig(fields, ['是', 'true', 'yes', '1']))
  if (tasks.length === 0) throw new Error('TXT文件中没有有效的任务数据（请确保至少包含"链接"字段）')
  return tasks
}

export function importTasks(content: string, kind: ImportKind): TaskConfiguration[] {
  let tasks: TaskConfiguration[]
  try {
    tasks =
      kind === 'json' ? tasksFromJson(content) : kind === 'csv' ? tasksFromCsv(content) : kind === 'xlsx' ? tasksFromXlsx(content) : tasksFromTxt(content)
  } catch (error) {
    const message = messageOf(error)
    if (message.includes('JSON')) throw error instanceof Error ? error : new Error(message)
    throw new Error(`解析${kind.toUpperCase()}文件失败: ${message}`)
  }
  tasks = tasks.filter((task) => task.shareUrl.trim() !== '')
  if (tasks.length === 0) throw new Error('文件中没有有效的任务配置')
  return tasks
}
