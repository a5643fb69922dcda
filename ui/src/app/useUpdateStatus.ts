// The main layout's version chip and update status: the running version,
// updates announced by the update client, and the manual check.
import { computed, getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import { confirmService } from '../config/confirmService'
import {
  APP_VERSION,
  UPDATE_AVAILABLE_EVENT,
  UPDATE_CHECK_FAILED_EVENT,
  announceUpdate,
  checkForUpdate,
  getLastCheckFailure,
  getLastUpdateInfo,
  getRuntimeVersion,
  type UpdateInfo,
} from '../bridge/updateClient'

export const STATUS_LATEST = '已是最新版本'
export const STATUS_CHECKING = '检查更新中...'
export const STATUS_FAILED = '检查更新失败'

export interface UpdateClient {
  getRuntimeVersion: () => Promise<string>
  getLastUpdateInfo: () => UpdateInfo | null
  /** The failure of the silent check at start, or null. */
  getLastCheckFailure?: () => string | null
  checkForUpdate: () => Promise<UpdateInfo | null>
  announceUpdate: (info: UpdateInfo) => void
}

const defaultClient: UpdateClient = { getRuntimeVersion, getLastUpdateInfo, getLastCheckFailure, checkForUpdate, announceUpdate }

export function latestVersionMessage(version: string): string {
  return ['✅ 当前已是最新版本！', '', '版本号：' + version, '您正在使用最新版本的 Lumdra，无需更新。'].join('\n')
}

export function checkFailedMessage(error: unknown): string {
  const detail = error instanceof Error ? error.message : '网络连接异常'
  return ['❌ 检查更新失败', '', '错误详情：' + detail, '', '请检查您的网络连接后重试。'].join('\n')
}

export function useUpdateStatus(client: UpdateClient = defaultClient) {
  const version = ref(APP_VERSION)
  const checking = ref(false)
  const hasUpdate = ref(false)
  const statusText = ref(STATUS_LATEST)

  function markUpdate(info: UpdateInfo): void {
    hasUpdate.value = true
    statusText.value = '发现新版本 ' + info.version
    console.log('🎉 发现新版本：' + info.version + '（当前：' + version.value + '）')
  }

  function onAnnounced(event: CustomEvent<UpdateInfo | null | undefined>): void {
    // An event raised without a detail announces nothing.
    if (event.detail) markUpdate(event.detail)
  }

  /** The silent check failed: the bar says so (and offers a retry) instead of claiming the latest version. */
  function markFailed(): void {
    if (checking.value || hasUpdate.value) return
    statusText.value = STATUS_FAILED
  }

  async function checkManually(): Promise<void> {
    if (checking.value) return
    checking.value = true
    statusText.value = STATUS_CHECKING
    try {
      const info = await client.checkForUpdate()
      if (info) {
        hasUpdate.value = true
        statusText.value = '发现新版本 ' + info.version
        client.announceUpdate(info)
      } else {
        hasUpdate.value = false
        statusText.value = STATUS_LATEST
        void confirmService.alert(latestVersionMessage(version.value), 'Lumdra 版本信息')
      }
    } catch (error) {
      hasUpdate.value = false
      statusText.value = STATUS_FAILED
      void confirmService.showError(checkFailedMessage(error), 'Lumdra 更新错误')
    } finally {
      checking.value = false
    }
  }

  const chipClass = computed(() => {
    if (checking.value) return 'version-checking'
    if (hasUpdate.value) return 'version-has-update'
    if (statusText.value === STATUS_LATEST) return 'version-latest'
    return ''
  })

  const chipIcon = computed(() => {
    if (checking.value) return 'fa-solid fa-spinner fa-spin'
    if (hasUpdate.value) return 'fa-solid fa-circle-exclamation'
    return 'fa-solid fa-circle-info'
  })

  /** A failed check offers to try again. */
  const canRetry = computed(() => !checking.value && statusText.value === STATUS_FAILED)

  const statusClass = computed(() => ({
    'update-checking': checking.value,
    'update-available': hasUpdate.value && !checking.value,
    'update-latest': !checking.value && !hasUpdate.value && statusText.value === STATUS_LATEST,
    'update-error': statusText.value.includes('失败'),
  }))

  /** Mount steps: the running version, then an update announced earlier, then the event. */
  function start(): void {
    void client.getRuntimeVersion().then((answer) => {
      version.value = answer
    })
  }

  function follow(): void {
    const known = client.getLastUpdateInfo()
    if (known) markUpdate(known)
    else if (client.getLastCheckFailure?.()) markFailed()
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onAnnounced)
    window.addEventListener(UPDATE_CHECK_FAILED_EVENT, markFailed)
  }

  function stop(): void {
    window.removeEventListener(UPDATE_AVAILABLE_EVENT, onAnnounced)
    window.removeEventListener(UPDATE_CHECK_FAILED_EVENT, markFailed)
  }

  if (getCurrentInstance()) onBeforeUnmount(stop)

  return {
    version,
    checking,
    hasUpdate,
    statusText,
    chipClass,
    chipIcon,
    statusClass,
    canRetry,
    checkManually,
    start,
    follow,
    stop,
  }
}
