// What each cell and the status bar of the task list show, and what a click copies.
import type { TaskItem, TaskStats } from '../types'
import { taskDrives } from '../driveFacts'

/** The cells a task list column can show. */
export type TaskCell = 'marker' | 'name' | 'newName' | 'third' | 'fourth' | 'size' | 'status' | 'actions'

/** One column of the task list, in display order: its cell, header text and grid track. */
export interface TaskColumn {
  cell: TaskCell
  /** The header text; the cell's default when absent. */
  title?: string
  /** A grid track ("1.5fr", "80px", "minmax(0, 2fr)"); the cell's default when absent. */
  width?: string
}

const COLUMN_DEFAULTS: Readonly<Record<TaskCell, { title: string; width: string }>> = Object.freeze({
  marker: { title: '', width: '20px' },
  name: { title: '原文件名', width: 'minmax(0, 2fr)' },
  newName: { title: '新文件名', width: 'minmax(0, 2fr)' },
  third: { title: '第三列', width: 'minmax(0, 1fr)' },
  fourth: { title: '第四列', width: 'minmax(0, 1fr)' },
  size: { title: '大小', width: '96px' },
  status: { title: '状态', width: 'minmax(96px, 1fr)' },
  actions: { title: '操作', width: '96px' },
})

/** The columns of a list that names none: name, new name and status. */
export const DEFAULT_COLUMNS: readonly TaskColumn[] = Object.freeze([{ cell: 'name' }, { cell: 'newName' }, { cell: 'status' }])

/** The columns with every header text and track filled in. */
export function resolveColumns(columns: readonly TaskColumn[]): Required<TaskColumn>[] {
  const list = columns.length > 0 ? columns : DEFAULT_COLUMNS
  return list.map((column) => ({
    cell: column.cell,
    title: column.title || COLUMN_DEFAULTS[column.cell].title,
    width: column.width || COLUMN_DEFAULTS[column.cell].width,
  }))
}

export interface StatusTexts {
  success: string
  processing: string
  pending: string
  error: string
  warning: string
  postProcessing: string
  cancelled: string
}

export const DEFAULT_STATUS_TEXTS: StatusTexts = Object.freeze({
  success: '完成',
  processing: '处理中...',
  pending: '等待中',
  error: '失败',
  warning: '警告',
  postProcessing: '后处理中...',
  cancelled: '已取消',
})

/** Hosts whose scheme and host `cleanLinkPrefix` cuts from names: the drives' web hosts. */
export function driveWebHosts(): string[] {
  return taskDrives().flatMap((module) => (module.catalogue.webHost ? [module.catalogue.webHost] : []))
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

export function cleanLinkPrefixOf(text: string, hosts: readonly string[] = driveWebHosts()): string {
  if (!text || hosts.length === 0) return text
  const pattern = new RegExp(`^https?://(?:${hosts.map(escapeRegExp).join('|')})`, 'i')
  return text.replace(pattern, '')
}

/** The path suffix of a share link: after "/s/" up to "#" (query kept); else without a leading "s/" and slashes. */
export function compactLinkSuffix(link: string): string {
  const at = link.indexOf('/s/')
  if (at >= 0) {
    const rest = link.slice(at + 3)
    const hash = rest.indexOf('#')
    return hash >= 0 ? rest.slice(0, hash) : rest
  }
  return link.replace(/^\/+/, '').replace(/^s\//, '').replace(/^\/+/, '')
}

export function nameText(row: TaskItem, cleanPrefix = false): string {
  const name = String(row.name ?? '')
  const shown = row._compactLinkSuffix ? compactLinkSuffix(String(row._fullUrl ?? name)) : name
  return cleanPrefix ? cleanLinkPrefixOf(shown) : shown
}

export interface CellIcon {
  src: string | undefined
  label: string
}

/**
 * The drive icon beside the name. A row that moves content from a source drive
 * names the source first, so the source's icon stands there and the row's own
 * drive (the target) beside the new name.
 */
export function nameIcon(row: TaskItem): CellIcon {
  if (row._sourcePlatformIcon) return { src: row._sourcePlatformIcon, label: row._sourcePlatformLabel ?? '' }
  return { src: row._platformIcon, label: row._platformLabel ?? '' }
}

export function newNameIcon(row: TaskItem): CellIcon {
  if (!row._sourcePlatformIcon) return { src: undefined, label: '' }
  return { src: row._platformIcon, label: row._platformLabel ?? '' }
}

export function newNameText(row: TaskItem, cleanPrefix = false): string {
  let shown: string
  if (row.newName) shown = String(row.newName)
  else if (typeof row.detail === 'string' && row.detail) {
    shown = row.detail.startsWith('重命名为: ') ? row.detail.slice('重命名为: '.length) : row.detail
  } else shown = String(row.name ?? '')
  return cleanPrefix ? cleanLinkPrefixOf(shown) : shown
}

export type NewNameCopy = { kind: 'link' | 'path'; text: string } | null

/** What a click on the new name copies: a share link of a finished row, or a drive path in any status. */
export function newNameCopy(row: TaskItem, shown: string): NewNameCopy {
  const finished = row.status === 'success' || row.status === 'warning'
  const isLink = shown.startsWith('http') || shown.startsWith('/s/') || shown.includes('share') || shown.includes('分享')
  if (finished && isLink) return { kind: 'link', text: shown }
  if (shown.startsWith('/')) return { kind: 'path', text: shown }
  return null
}

export function passcodeCopyable(row: TaskItem): boolean {
  const finished = row.status === 'success' || row.status === 'warning'
  return finished && Boolean(row.passcode) && row.thirdColumn !== '无需提取码'
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

export function sizeText(size: unknown): string {
  const bytes = Number(size)
  if (!Number.isFinite(bytes) || bytes === 0) return '-'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(2)} ${UNITS[unit]}`
}

const FAILURE_PREFIX = /^(?:转存失败|分享失败|重命名失败|删除失败|处理失败|插入失败|转换失败)[：:]\s*/

/** A failure reason short enough for the status cell. */
export function shortError(error: string): string {
  const text = error.replace(FAILURE_PREFIX, '')
  const bracketed = /\[([^\]]*)\]/.exec(text)
  if (bracketed) return bracketed[1]
  const message = /"message"\s*:\s*"([^"]*)"/.exec(text)
  if (message) return message[1]
  return text.length > 20 ? `${text.slice(0, 20)}...` : text
}

/** The whole of what a status cell says, for its hover text: the status with its full reason, then the notes below it. */
export function statusTitle(row: TaskItem, texts: StatusTexts = DEFAULT_STATUS_TEXTS): string {
  const view = statusView(row, texts)
  const full = row.status === 'error' && !row.customStatus && typeof row.error === 'string' && row.error ? row.error : view.text
  return [full, row.subStatus, row.nextRunText].filter((part) => typeof part === 'string' && part !== '').join('\n')
}

const DEAD_SHARE_WORDS = ['违规', '删除', '失效', '过期', '封', '敏感', '审核不通过', '不通过']

export interface StatusView {
  text: string
  /** The look: a status, or "error" for a finished check that found a dead share. */
  tone: string
}

export function statusView(row: TaskItem, texts: StatusTexts = DEFAULT_STATUS_TEXTS): StatusView {
  const custom = typeof row.customStatus === 'string' && row.customStatus ? row.customStatus : ''
  switch (row.status) {
    case 'success':
      return {
        text: custom || texts.success,
        tone: custom && DEAD_SHARE_WORDS.some((word) => custom.includes(word)) ? 'error' : 'success',
      }
    case 'cancelled':
      return { text: (typeof row.error === 'string' && row.error) || texts.cancelled, tone: 'cancelled' }
    case 'warning':
      return { text: custom || texts.warning, tone: 'warning' }
    case 'error': {
      const short = typeof row.error === 'string' && row.error ? shortError(row.error) : ''
      return { text: custom || short || texts.error, tone: 'error' }
    }
    case 'processing':
      return { text: custom || texts.processing, tone: 'processing' }
    case 'post-processing':
      return { text: custom || texts.postProcessing, tone: 'processing' }
    default:
      return { text: texts.pending, tone: 'pending' }
  }
}

export interface ProgressCalc {
  count?: unknown
  total?: unknown
  percent?: unknown
}

export interface StatusBar {
  title: string
  subtitle: string
  progress: number
}

/**
 * Where the list's run is: between two items no row is running, yet the run
 * goes on; `stopped` after a stop, `finished` after a run that ended on its own.
 */
export type RunPhase = 'idle' | 'stopped' | 'finished' | 'executing' | 'paused'

/** Title, subtitle and progress of the status bar; success counts warning rows too. */
export function statusBar(stats: TaskStats, customHeaderText = '', custom?: ProgressCalc | null, run: RunPhase = 'idle'): StatusBar {
  const success = stats.success + stats.warning
  const { error, total, processing, pending, cancelled } = stats
  const done = success + error
  // Rows a stopped run did not finish: the run is over, not waiting. Rows sent with their answer unknown are
  // no stop of this run: they wait for a check or the user's retry.
  const unknown = stats.unknown ?? 0
  const over = run === 'idle' || run === 'stopped'
  const stopped = over && processing === 0 && (run === 'stopped' ? cancelled : cancelled - unknown) > 0
  // Rows an earlier run did not finish, left by a later run that finished.
  const leftOver = run === 'finished' && processing === 0 && cancelled - unknown > 0
  let progress: number
  if (custom) {
    const percent = Number(custom.percent)
    progress = Number.isFinite(percent) ? percent : 0
  } else progress = total === 0 ? 0 : Math.round((done / total) * 100)

  let title: string
  if (total === 0) title = '暂无任务'
  else if (customHeaderText) title = customHeaderText
  else if (run === 'paused') title = '已暂停'
  else if (processing > 0 || run === 'executing') title = '正在执行'
  else if (stopped) title = '已停止'
  else if (leftOver) title = success === 0 && error > 0 ? '执行失败' : '执行完成'
  // A run whose every row failed did not complete anything.
  else if (done >= total && success === 0 && error > 0) title = '执行失败'
  else if (done >= total) title = '执行完成'
  else if (error > 0) title = '存在失败'
  else if (unknown > 0) title = '结果未知'
  else title = '准备执行'

  const failures = error > 0 ? `，失败 ${error}` : ''
  let subtitle: string
  if (total === 0) subtitle = '当前进度 0/0 (0%)'
  else if (custom && customHeaderText) subtitle = `${customHeaderText} ${custom.count}/${custom.total} (${progress}%)`
  else if (stopped || leftOver) subtitle = `进度 ${done}/${total} (${progress}%)，未完成 ${cancelled + pending}${failures}`
  else if (processing > 0 || pending > 0) {
    subtitle = `进度 ${done}/${total} (${progress}%)${processing > 0 ? `，执行中 ${processing}` : ''}${failures}`
  } else if (done >= total) subtitle = `进度 ${done}/${total} (${progress}%)${failures}`
  else if (unknown > 0) subtitle = `进度 ${done}/${total} (${progress}%)，已发送结果未知 ${unknown}${failures}`
  else subtitle = `总计 ${total} 个任务${failures}`
  return { title, subtitle, progress }
}

/** The bar's retry button: the failed rows, and the rows sent with their answer unknown. */
export function retryText(stats: Pick<TaskStats, 'error' | 'unknown'>): string {
  if (stats.unknown === 0) return `重试 ${stats.error} 个失败任务`
  if (stats.error === 0) return `重试 ${stats.unknown} 个结果未知任务`
  return `重试 ${stats.error + stats.unknown} 个失败或结果未知任务`
}

/** The position indicator: start / max(1, count − max(1, end − start)) as a whole percentage in 0–100. */
export function positionPercent(start: number, end: number, count: number): number {
  const value = (start / Math.max(1, count - Math.max(1, end - start))) * 100
  return Math.round(Math.min(100, Math.max(0, value)))
}

export const MENU_WIDTH = 172
export const MENU_HEIGHT = 92
export const MENU_MARGIN = 8

/** Moves the menu's box (the row log menu's size unless given) so it stays 8 px inside the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  box: { width: number; height: number } = { width: MENU_WIDTH, height: MENU_HEIGHT },
): { x: number; y: number } {
  const clamp = (value: number, size: number, room: number) =>
    Math.max(MENU_MARGIN, Math.min(value, room - size - MENU_MARGIN))
  return { x: clamp(x, box.width, width), y: clamp(y, box.height, height) }
}

/** How many tracks a grid-template-columns text names ("minmax(0, 1fr)" is one; "repeat(3, 1fr)" three). */
export function gridTrackCount(template: string): number {
  let count = 0
  let depth = 0
  let inTrack = false
  const repeat = /^\s*repeat\(\s*(\d+)\s*,/
  for (let at = 0; at < template.length; at++) {
    const char = template[at]
    if (depth === 0 && !inTrack && /\S/.test(char)) {
      const repeated = repeat.exec(template.slice(at))
      count += repeated ? Number(repeated[1]) : 1
      inTrack = true
    }
    if (char === '(') depth++
    else if (char === ')') depth--
    else if (depth === 0 && /\s/.test(char)) inTrack = false
  }
  return count
}
