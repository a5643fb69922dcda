// One file through the native chunked download: progress events kept by the
// target path, a stop that cancels the running download natively, the ids
// downloads are registered under, and the speed and size texts.
import { command } from '../../bridge/commands'
import { listen, type UnlistenFn } from '../../bridge/event'
import { newRequestId } from '../../bridge/http'
import type { FileProgress, FolderProgress } from '../contract'
import { messageOf } from './wait'
import { sleep } from '../../bridge/globalTicker'

export type { FileProgress, FolderProgress }

export const DOWNLOAD_PROGRESS_EVENT = 'download-progress'
export const DOWNLOAD_CANCELLED = '下载已取消'

/** The payload of "download-progress". */
export interface DownloadProgressPayload {
  downloaded?: number
  total?: number
  percentage?: number
  speed?: number
  file_path?: string
}

export type FileProgressFn = (progress: FileProgress) => void
export type FolderProgressFn = (progress: FolderProgress) => void

export interface ChunkedDownloadRequest {
  url: string
  filePath: string
  headers: Record<string, string>
  expectedSize: number
  maxWorkers?: number
  downloadId: string
}

export interface ChunkedDownloadOptions {
  /** Progress of this target only, its speed already put into words. */
  onProgress?: FileProgressFn
  speedText?: (bytesPerSecond: number) => string
  /** Aborting it cancels the download natively; the call then fails with "下载已取消". */
  signal?: AbortSignal
  /** Between cancel attempts while the core has not registered the download yet. */
  cancelRetryMs?: number
}

let sequence = 0

/**
 * An id for one download: `prefix`, the time in milliseconds, a counter of
 * this page and a random part, so two downloads started in the same
 * millisecond never share one.
 */
export function newDownloadId(prefix: string): string {
  sequence = (sequence + 1) % Number.MAX_SAFE_INTEGER
  return `${prefix}_${Date.now()}_${sequence.toString(36)}_${newRequestId().replace(/-/g, '').slice(0, 12)}`
}

function number(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

/** A payload's numbers, 0 where missing. */
export function progressOf(payload: DownloadProgressPayload, speedText: (speed: number) => string): FileProgress {
  const speed = number(payload.speed)
  return {
    downloaded: number(payload.downloaded),
    total: number(payload.total),
    percentage: number(payload.percentage),
    speed,
    speedText: speedText(speed),
  }
}

/** Calls `handler` with the "download-progress" payloads whose `file_path` is `filePath`. */
export function listenForTarget(filePath: string, handler: (payload: DownloadProgressPayload) => void): Promise<UnlistenFn> {
  return listen<DownloadProgressPayload>(DOWNLOAD_PROGRESS_EVENT, (event) => {
    const payload = event.payload
    if (payload && payload.file_path === filePath) handler(payload)
  })
}

export function cancelDownload(downloadId: string): Promise<boolean> {
  return command('cancel_download', { downloadId })
}

/**
 * Runs `download_file_chunked` for one file. The subscription and the abort
 * handler are removed when the command ends, also on failure. A stop that
 * arrives before the core has registered the download (size probe, file
 * preparation) is repeated until the core takes it or the download ends.
 */
export async function runChunkedDownload(request: ChunkedDownloadRequest, options: ChunkedDownloadOptions = {}): Promise<boolean> {
  const { onProgress, signal } = options
  if (signal?.aborted) throw new Error(DOWNLOAD_CANCELLED)
  const speedText = options.speedText ?? formatSpeed
  let unlisten: UnlistenFn | null = null
  if (onProgress) unlisten = await listenForTarget(request.filePath, (payload) => onProgress(progressOf(payload, speedText)))

  let finished = false
  const retryMs = options.cancelRetryMs ?? 100
  const onAbort = async () => {
    while (!finished) {
      let found = false
      try {
        found = await cancelDownload(request.downloadId)
      } catch (error) {
        console.warn('取消下载失败:', messageOf(error))
      }
      if (found || finished) return
      await sleep(retryMs)
    }
  }
  const abortListener = () => void onAbort()
  signal?.addEventListener('abort', abortListener, { once: true })
  try {
    const args = {
      url: request.url,
      filePath: request.filePath,
      headers: request.headers,
      expectedSize: request.expectedSize,
      downloadId: request.downloadId,
      ...(request.maxWorkers !== undefined ? { maxWorkers: request.maxWorkers } : {}),
    }
    if (signal?.aborted) throw new Error(DOWNLOAD_CANCELLED)
    return await command('download_file_chunked', args)
  } finally {
    finished = true
    signal?.removeEventListener('abort', abortListener)
    if (unlisten) await unlisten()
  }
}

const SPEED_UNITS = ['B/s', 'KB/s', 'MB/s', 'GB/s', 'TB/s']
const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

function oneDecimal(value: number, units: readonly string[]): string {
  let v = Number.isFinite(value) && value > 0 ? value : 0
  let unit = 0
  while (v >= 1024 && unit < units.length - 1) {
    v /= 1024
    unit++
  }
  return `${v.toFixed(1)}${units[unit]}`
}

/** Bytes per second with one decimal and no blank: 1536 → "1.5KB/s", 0 → "0.0B/s". */
export function formatSpeed(bytesPerSecond: number): string {
  return oneDecimal(bytesPerSecond, SPEED_UNITS)
}

/** Bytes with one decimal and no blank: 1536 → "1.5KB". */
export function formatSize(bytes: number): string {
  return oneDecimal(bytes, SIZE_UNITS)
}
