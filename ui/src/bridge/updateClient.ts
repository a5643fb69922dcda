// The update client: the silent check at start, the manual check, the
// announcement of an offered update, the download with progress, and the
// running version.
import { getVersion } from './app'
import { dispatchWindowEvent, type WindowEvents } from './appEvents'
import { relaunch } from './process'
import { cancelDownload, check, downloadAndInstall, SIGNATURE_REFUSED, type UpdaterCheckResult } from './updater'
import { BUILD_VERSION } from './version'

export type { UpdaterCheckResult } from './updater'
export { DOWNLOAD_CANCELLED } from './updater'

/** Ends the download of `downloadAndInstallUpdate`, which then rejects with DOWNLOAD_CANCELLED. */
export const cancelUpdateDownload = cancelDownload

/** The version this UI was built for. */
export const APP_VERSION = BUILD_VERSION

/** Page event raised on `window` when an update is announced; detail: UpdateInfo. */
export const UPDATE_AVAILABLE_EVENT = 'lumdra:update-available' satisfies keyof WindowEvents

/** Page event raised on `window` when the silent check failed; detail: the failure's text. */
export const UPDATE_CHECK_FAILED_EVENT = 'lumdra:update-check-failed' satisfies keyof WindowEvents

/** What the dialog shows when the core refused a package's signature. */
export const SIGNATURE_REFUSED_MESSAGE = '更新包签名校验失败，已拒绝安装'

export interface UpdateInfo {
  version: string
  currentVersion: string
  date: string | null
  body: string
}

export interface UpdateProgress {
  downloaded: number
  total: number
  /** Whole percent, 0 to 100. */
  percent: number
}

export function toUpdateInfo(result: UpdaterCheckResult): UpdateInfo {
  return {
    version: result.version,
    currentVersion: result.currentVersion,
    date: result.date ?? null,
    body: result.body ?? '',
  }
}

let lastUpdateInfo: UpdateInfo | null = null
let lastCheckFailure: string | null = null

/** The offered update, or null; a failing check rejects. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const result = await check()
  return result ? toUpdateInfo(result) : null
}

export function announceUpdate(info: UpdateInfo): void {
  lastUpdateInfo = info
  dispatchWindowEvent(UPDATE_AVAILABLE_EVENT, info)
}

export function getLastUpdateInfo(): UpdateInfo | null {
  return lastUpdateInfo
}

/** The failure of the last silent check, or null when it answered. */
export function getLastCheckFailure(): string | null {
  return lastCheckFailure
}

/**
 * Checks once; announces an update; never fails. A failing check is kept
 * and raised as UPDATE_CHECK_FAILED_EVENT, so nothing reads it as "no update".
 */
export async function checkForUpdateSilently(): Promise<void> {
  try {
    const info = await checkForUpdate()
    lastCheckFailure = null
    if (!info) return
    console.log(`[updater] 发现新版本 ${info.version}（当前 ${info.currentVersion}）`)
    announceUpdate(info)
  } catch (error) {
    console.debug('[updater] 静默检查未获取到更新:', error)
    lastCheckFailure = error instanceof Error ? error.message : typeof error === 'string' && error ? error : '网络连接异常'
    dispatchWindowEvent(UPDATE_CHECK_FAILED_EVENT, lastCheckFailure)
  }
}

/** The shell's application version, else APP_VERSION; never fails. */
export async function getRuntimeVersion(): Promise<string> {
  try {
    const version = await getVersion()
    return typeof version === 'string' && version !== '' ? version : APP_VERSION
  } catch {
    return APP_VERSION
  }
}

/** Whole percent of `downloaded` of `total`, never above 100. */
export function percentOf(downloaded: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(100, Math.floor((downloaded / total) * 100))
}

/**
 * Checks again, then downloads and installs the offered update and asks for
 * a restart. False, with nothing downloaded, when the check finds no update
 * any more. Progress is reported only once the package size is known. A
 * package refused for its signature rejects with an Error saying so; every
 * other failure rejects with the core's text.
 */
export async function downloadAndInstallUpdate(onProgress?: (progress: UpdateProgress) => void): Promise<boolean> {
  const update = await check()
  if (!update) return false
  let total = 0
  let downloaded = 0
  try {
    await downloadAndInstall(update.rid, (event) => {
      if (event.event === 'Started') total = event.data?.contentLength ?? 0
      else if (event.event === 'Progress') downloaded += event.data.chunkLength
      if (onProgress && total > 0) onProgress({ downloaded, total, percent: percentOf(downloaded, total) })
    })
  } catch (error) {
    if (typeof error === 'string' && error.startsWith(SIGNATURE_REFUSED)) throw new Error(SIGNATURE_REFUSED_MESSAGE)
    throw error
  }
  await relaunch()
  return true
}

const UNITS = ['B', 'KB', 'MB', 'GB'] as const

/** "512 B", "1.5 KB", "1024.0 KB", "3072.0 GB"; a missing or non-positive size is "0 B". */
export function formatBytes(size: number | null | undefined): string {
  if (size === null || size === undefined || !(size > 0)) return '0 B'
  let index = 0
  while (index < UNITS.length - 1 && size >= 1024 ** (index + 1)) index++
  const value = size / 1024 ** index
  return `${index === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[index]}`
}

/** Forgets the announced update and the last failure; for tests. */
export function resetUpdateStateForTests(): void {
  lastUpdateInfo = null
  lastCheckFailure = null
}
