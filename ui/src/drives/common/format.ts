// Size, time and icon texts shared by the drive browsers.
import type { DriveFileEntry } from '../contract'

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

/** "<value> <unit>" by 1024 with at most two decimals; 0 gives "0 B". */
export function formatFileSize(bytes: number): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  const index = Math.min(SIZE_UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))))
  const value = Math.round((bytes / 1024 ** index) * 100) / 100
  return `${value} ${SIZE_UNITS[index]}`
}

const DAY_MS = 24 * 3600 * 1000

/** A listing time (Unix seconds as text): time of day today, month and day this year, else the date. */
export function formatTime(seconds: string | number | null | undefined, now = Date.now()): string {
  if (seconds === undefined || seconds === null || seconds === '') return ''
  const at = Number(seconds) * 1000
  if (!Number.isFinite(at)) return ''
  const date = new Date(at)
  const age = now - at
  if (age < DAY_MS) return date.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit' })
  if (age < 365 * DAY_MS) return date.toLocaleDateString('zh-CN', { month: '2-digit', day: '2-digit' })
  return date.toLocaleDateString('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' })
}

const ICONS: [string[], string][] = [
  [['pdf'], 'fa-file-pdf'],
  [['doc', 'docx'], 'fa-file-word'],
  [['xls', 'xlsx'], 'fa-file-excel'],
  [['ppt', 'pptx'], 'fa-file-powerpoint'],
  [['jpg', 'jpeg', 'png', 'gif', 'bmp'], 'fa-file-image'],
  [['mp4', 'avi', 'mkv', 'mov'], 'fa-file-video'],
  [['mp3', 'wav', 'flac'], 'fa-file-audio'],
  [['zip', 'rar', '7z'], 'fa-file-zipper'],
  [['txt', 'md'], 'fa-file-lines'],
]

/** The icon-font class of an entry. */
export function getFileIcon(entry: Pick<DriveFileEntry, 'isDirectory' | 'name'>): string {
  if (entry.isDirectory) return 'fa-folder'
  const name = entry.name ?? ''
  const dot = name.lastIndexOf('.')
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
  return ICONS.find(([extensions]) => extensions.includes(extension))?.[1] ?? 'fa-file'
}
