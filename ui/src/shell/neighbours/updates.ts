// What the frame needs of the update client: the silent check at start, the
// manual check, the announcement event and the running version. The update
// dialog itself is a stand-in here until the update client brings its own.
import { defineComponent, type Component } from 'vue'
import { getVersion } from '../app'
import { dispatchWindowEvent, type WindowEvents } from '../appEvents'
import { invoke } from '../core'
import { BUILD_VERSION } from '../version'

/** The version this UI was built for. */
export const APP_VERSION = BUILD_VERSION

/** Page event raised on `window` when an update is announced; detail: UpdateInfo. */
export const UPDATE_AVAILABLE_EVENT = 'lumdra:update-available' satisfies keyof WindowEvents

export interface UpdateInfo {
  version: string
  currentVersion: string
  date: string | null
  body: string
}

/** The updater plugin's check reply when a newer version exists. */
export interface UpdaterCheckResult {
  rid: number
  currentVersion: string
  version: string
  date?: string | null
  body?: string | null
  rawJson?: unknown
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

/** The offered update, or null; a failing check rejects. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const result = await invoke<UpdaterCheckResult | null>('plugin:updater|check')
  return result ? toUpdateInfo(result) : null
}

export function announceUpdate(info: UpdateInfo): void {
  lastUpdateInfo = info
  dispatchWindowEvent(UPDATE_AVAILABLE_EVENT, info)
}

export function getLastUpdateInfo(): UpdateInfo | null {
  return lastUpdateInfo
}

/** Checks once; announces an update; never fails. */
export async function checkForUpdateSilently(): Promise<void> {
  try {
    const info = await checkForUpdate()
    if (!info) return
    console.log(`[updater] 发现新版本 ${info.version}（当前 ${info.currentVersion}）`)
    announceUpdate(info)
  } catch (error) {
    console.debug('[updater] 静默检查未获取到更新:', error)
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

/** Names the settings page uses for the same operations. */
export const checkForAppUpdate = checkForUpdate
export const announceAppUpdate = announceUpdate

/** The update dialog the root view mounts; draws nothing until it is built. */
export const UpdateModal: Component = defineComponent({ name: 'UpdateModal', render: () => null })

/** Forgets the announced update; for tests. */
export function resetUpdateStateForTests(): void {
  lastUpdateInfo = null
}
