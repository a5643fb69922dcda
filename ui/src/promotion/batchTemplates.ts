// Batch promotion templates: the row reader every format ends in, the
// template tasks with their delays, the board rows, and the example
// templates. Files are read through the one CSV reader and the one workbook
// reader of the exchange layer.
import { driveModules } from '../drives/registry'
import { parseCsv, parseExcelToStructuredData, buildWorkbook } from '../exchange'
import { publishSite, publishSites, PLATFORM_ORDER, type PlatformKey } from '../publish'
import { text } from '../bridge/json'
import { STOPPED_TEXT } from '../tasks/types'

export const TEMPLATE_COLUMNS = ['分享链接', '发布平台', '自动发布', '定时'] as const
export const TEMPLATE_FILE_NAME = 'lumdra-自动推广模板'
export const TEMPLATE_SHEET_NAME = '推广模板'
/** The file kinds a template is read from, as the file picker offers them. */
export const TEMPLATE_ACCEPT = '.xlsx,.csv,.json,.txt'
export const XLS_NOT_READ = '不支持旧版 Excel 的 .xls 文件，请在表格软件中另存为 .xlsx 后再导入'
export const NOT_A_WORKBOOK = '无法读取该 Excel 文件：文件已损坏或不是 .xlsx 工作簿'
export const DEFAULT_DELAY_MINUTES = 30
export const NOT_A_LIST = 'JSON 模板格式无效，顶层必须是数组'

/** "stopped": a stop cut the task's run; like "error" it is taken by the next batch and by 重试失败. */
export type TemplateTaskStatus = 'pending' | 'processing' | 'ready' | 'success' | 'error' | 'stopped'

/** One template row as read, before it becomes a task. */
export interface TemplateRow {
  shareLink: string
  publishPlatform: PlatformKey | ''
  publishPlatforms: PlatformKey[]
  autoPublish: boolean
  delayMinutes: number
}

export interface TemplateTask {
  id: string
  shareLink: string
  publishPlatform: PlatformKey | ''
  publishPlatforms: PlatformKey[]
  autoPublish: boolean
  baseDelayMinutes: number
  randomOffsetMinutes: number
  finalDelayMinutes: number
  status: TemplateTaskStatus
  generatedContent: string
  /** The picture as a "data:image/png;base64," address. */
  generatedImagePath: string
  error: string
  runtimeNote: string
  completedAt: string
  scheduledAt: string
  /** Platforms a stopped run of the task published; the next run publishes only the others. */
  publishedPlatforms?: PlatformKey[]
}

// ---- rows ------------------------------------------------------------------

// A site by its key or one of its other names, in lower case.
const ALIASES: ReadonlyMap<string, PlatformKey> = new Map(
  publishSites().flatMap((site) => [site.key, ...site.aliases].map((name) => [name.toLowerCase(), site.key] as const)),
)

const TRUE_TEXTS = new Set(['1', 'true', 'yes', 'y', '是', '自动', '自动发布'])


/** Platform keys of a list or a text; an empty text means Xiaohongshu, unknown names are dropped. */
export function parsePlatforms(value: unknown): PlatformKey[] {
  const pieces = Array.isArray(value)
    ? value.map(text)
    : text(value)
        .split(/[,\r\n/|，、]+/)
        .map((piece) => piece.trim())
        .filter((piece) => piece !== '')
  if (pieces.length === 0) return ['xiaohongshu']
  const keys: PlatformKey[] = []
  for (const piece of pieces) {
    const key = ALIASES.get(piece.trim().toLowerCase())
    if (key && !keys.includes(key)) keys.push(key)
  }
  return keys
}

function firstPresent(row: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) if (row[key] !== undefined && row[key] !== null) return row[key]
  return undefined
}

function invalidPlatforms(line: number): Error {
  return new Error(`第 ${line} 行的发布平台无效。仅支持：${PLATFORM_ORDER.map((p) => p.key).join(' / ')}`)
}

/** One row of any format; `line` names the row in messages. A row without a link gives none. */
export function readTemplateRow(row: Record<string, unknown>, line: number): TemplateRow | null {
  const shareLink = text(firstPresent(row, ['分享链接', 'shareLink', 'shareUrl', 'url', '链接'])).trim()
  if (!shareLink) return null
  const platforms = parsePlatforms(firstPresent(row, ['发布平台', 'platform', 'publishPlatforms', 'publishPlatform']))
  if (platforms.length === 0) throw invalidPlatforms(line)
  const auto = text(firstPresent(row, ['自动发布', '是否自动发布', 'autoPublish'])).trim().toLowerCase()
  const delay = firstPresent(row, ['定时', '延时', 'delayMinutes'])
  return {
    shareLink,
    publishPlatform: platforms[0],
    publishPlatforms: platforms,
    autoPublish: TRUE_TEXTS.has(auto),
    delayMinutes: delay === undefined ? DEFAULT_DELAY_MINUTES : Number(delay),
  }
}

function readRows(rows: readonly Record<string, unknown>[], firstLine = 2): TemplateRow[] {
  const read: TemplateRow[] = []
  rows.forEach((row, index) => {
    const parsed = readTemplateRow(row, index + firstLine)
    if (parsed) read.push(parsed)
  })
  return read
}

const byHeader = (headers: readonly string[], cells: readonly string[]): Record<string, string> =>
  Object.fromEntries(headers.map((header, index) => [header, (cells[index] ?? '').trim()]))

/** The rows of a template file's text, the reader chosen by the file name (.json, .txt, .csv). */
export function parseTemplateText(fileName: string, content: string): TemplateRow[] {
  const name = fileName.toLowerCase()
  if (name.endsWith('.json')) {
    const document: unknown = JSON.parse(content)
    if (!Array.isArray(document)) throw new Error(NOT_A_LIST)
    return readRows(document.map((entry) => (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>))
  }
  if (name.endsWith('.txt')) {
    const lines = content
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== '' && !line.startsWith('#'))
    return readRows(
      lines.map((line) => {
        const parts = line.split('|').map((part) => part.trim())
        return byHeader(TEMPLATE_COLUMNS, parts)
      }),
    )
  }
  if (name.endsWith('.csv')) {
    const [headers = [], ...data] = parseCsv(content).filter((row) => row.some((cell) => cell.trim() !== ''))
    const names = headers.map((header) => header.trim())
    return readRows(data.map((cells) => byHeader(names, cells)))
  }
  throw new Error('不支持的模板格式')
}

/** The rows of a picked template file: text formats by name, an .xlsx workbook by its first sheet; other kinds are refused in words. */
export async function readTemplateFile(file: File): Promise<TemplateRow[]> {
  const name = file.name.toLowerCase()
  if (name.endsWith('.json') || name.endsWith('.txt') || name.endsWith('.csv')) return parseTemplateText(name, await file.text())
  if (name.endsWith('.xls')) throw new Error(XLS_NOT_READ)
  if (!name.endsWith('.xlsx')) throw new Error(`不支持的模板格式，请选择 ${TEMPLATE_ACCEPT.split(',').join('、')} 文件`)
  let sheet: Awaited<ReturnType<typeof parseExcelToStructuredData>>
  try {
    sheet = await parseExcelToStructuredData(new Uint8Array(await file.arrayBuffer()))
  } catch {
    throw new Error(NOT_A_WORKBOOK)
  }
  const { headers, rows } = sheet
  const names = headers.map((header) => header.trim())
  return readRows(rows.map((cells) => byHeader(names, cells)))
}

// ---- tasks -----------------------------------------------------------------

export function baseDelayOf(delay: number): number {
  return Number.isFinite(delay) && delay > 0 ? Math.round(delay) : DEFAULT_DELAY_MINUTES
}

export function largestOffset(base: number): number {
  if (base <= 5) return 0
  if (base <= 15) return 1
  if (base <= 30) return 2
  if (base <= 60) return 5
  return 10
}

/** The signed random offset for a base delay and the seed (import time in ms plus row index). */
export function delayOffset(base: number, seed: number): number {
  const most = largestOffset(base)
  if (most === 0) return 0
  const size = (seed % most) + 1
  return seed % 2 === 0 ? size : -size
}

/** Tasks of the rows at `now` (ms), scheduled one after another. */
export function buildTemplateTasks(rows: readonly TemplateRow[], now: number): TemplateTask[] {
  let at = now
  return rows.map((row, index) => {
    const base = baseDelayOf(row.delayMinutes)
    const offset = delayOffset(base, now + index)
    const final = Math.max(1, base + offset)
    at += final * 60_000
    return {
      id: `promotion_${now}_${index}`,
      shareLink: row.shareLink,
      publishPlatform: row.publishPlatforms[0] ?? '',
      publishPlatforms: [...row.publishPlatforms],
      autoPublish: row.autoPublish,
      baseDelayMinutes: base,
      randomOffsetMinutes: offset,
      finalDelayMinutes: final,
      status: 'pending',
      generatedContent: '',
      generatedImagePath: '',
      error: '',
      runtimeNote: '',
      completedAt: '',
      scheduledAt: new Date(at).toISOString(),
    }
  })
}

// ---- board rows ------------------------------------------------------------

const isSite = (key: string): key is PlatformKey => PLATFORM_ORDER.some((platform) => platform.key === key)

export const platformLabel = (key: string): string => (isSite(key) ? publishSite(key).label : key || '未知平台')

export const READY_NOTE_AUTO = '生成完成，可继续接入自动发布流程'
export const READY_NOTE_MANUAL = '生成完成，可继续修改文案和图片后手动发布'

export interface TemplateBoardRow {
  id: string
  index: number
  name: string
  _fullUrl: string
  newName: string
  thirdColumn: string
  fourthColumn: string
  status: string
  customStatus?: string
  subStatus: string
  error: string
  _platformIcon: string
  _platformIcons: string[]
  _platformLabel: string
  _iconOnlyPlatform: true
  _compactLinkSuffix: true
  _fourthColumnTitle: string
  _rawTask: TemplateTask
}

const CUSTOM_STATUS: Partial<Record<TemplateTaskStatus, string>> = { processing: '执行中', success: '已完成', error: '失败', stopped: STOPPED_TEXT }

/** The board row of a task at `index` (from 1); `iconOf` gives a platform's icon address. */
export function boardRowOf(task: TemplateTask, index: number, iconOf: (key: PlatformKey) => string = () => ''): TemplateBoardRow {
  const labels = task.publishPlatforms.map(platformLabel)
  const ready = task.status === 'ready'
  const sign = task.randomOffsetMinutes < 0 ? '-' : '+'
  const size = Math.abs(task.randomOffsetMinutes)
  const icons = task.publishPlatforms.map(iconOf)
  let subStatus = task.runtimeNote
  if (!subStatus && ready) subStatus = task.autoPublish ? READY_NOTE_AUTO : READY_NOTE_MANUAL
  if (!subStatus && task.completedAt) {
    subStatus = `完成于 ${new Date(task.completedAt).toLocaleTimeString('zh-CN')}`
  }
  return {
    id: task.id,
    index,
    name: task.shareLink,
    _fullUrl: task.shareLink,
    newName: labels.join(' / '),
    thirdColumn: task.autoPublish ? '是' : '否',
    fourthColumn: `${task.baseDelayMinutes}${sign}${size}`,
    // A stopped task is a failed row to the list, so its retries offer it.
    status: ready ? (task.autoPublish ? 'success' : 'warning') : task.status === 'stopped' ? 'error' : task.status,
    customStatus: ready ? (task.autoPublish ? '待发布' : '待编辑') : CUSTOM_STATUS[task.status],
    subStatus,
    error: task.error,
    _platformIcon: icons[0] ?? '',
    _platformIcons: icons,
    _platformLabel: labels.join('、'),
    _iconOnlyPlatform: true,
    _compactLinkSuffix: true,
    _fourthColumnTitle:
      `执行时机：上一个任务完成后，等待约 ${task.finalDelayMinutes} 分钟再开始（基础 ${task.baseDelayMinutes} 分钟 ${sign} 随机 ${size} 分钟）。` +
      '任务顺序执行，实际时间会随前序任务耗时顺延。',
    _rawTask: task,
  }
}

// ---- example templates -----------------------------------------------------

export type TemplateFormat = 'excel' | 'json' | 'txt'

// Share, its pass code, platforms, auto-publish, delay.
const EXAMPLES = [
  ['xhs-demo', '', 'xiaohongshu', '是', '30'],
  ['wp-demo', '1234', 'wordpress,twitter', '否', '45'],
  ['twitter-demo', '', 'twitter,weibo,xiaohongshu,bilibili', '是', '20'],
  ['weibo-demo', 'abcd', 'wordpress,twitter,xiaohongshu,weibo,tieba', '否', '35'],
  ['tieba-demo', '', 'tieba,bilibili', '是', '60'],
  ['bilibili-demo', '8888', 'bilibili', '否', '50'],
] as const

/** The example rows: link, platforms, auto-publish, delay; the links take turns among the drives that give one. */
export function exampleRows(): string[][] {
  const links = driveModules().flatMap((module) => {
    const link = module.promotion?.exampleShareLink
    return link ? [link] : []
  })
  return EXAMPLES.map(([share, code, ...rest], index) => [links[index % links.length](share, code), ...rest])
}

export function jsonTemplate(): string {
  const rows = exampleRows().map((cells) => readTemplateRow(byHeader(TEMPLATE_COLUMNS, cells), 2) as TemplateRow)
  return JSON.stringify(rows, null, 2)
}

export function txtTemplate(): string {
  return [
    '# 格式：分享链接 | 发布平台 | 自动发布 | 定时',
    '# 发布平台支持多个，使用英文逗号分隔，例如 wordpress,twitter,xiaohongshu',
    ...exampleRows().map((cells) => cells.join(' | ')),
  ].join('\n')
}

export function excelTemplate(): Promise<Uint8Array> {
  const rows = [[...TEMPLATE_COLUMNS], ...exampleRows().map(([link, platforms, auto, delay]) => [link, platforms, auto, Number(delay)])]
  return buildWorkbook({ name: TEMPLATE_SHEET_NAME, rows, widths: [52, 28, 14, 12] })
}
