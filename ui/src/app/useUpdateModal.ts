// The decisions of the update dialog: opening on an announced update, one
// download at a time with its progress, the install and error states, and
// quitting.
import { getCurrentInstance, onBeforeUnmount, onMounted, reactive, ref } from 'vue'
import { exit } from '../bridge/process'
import {
  DOWNLOAD_CANCELLED,
  UPDATE_AVAILABLE_EVENT,
  cancelUpdateDownload,
  downloadAndInstallUpdate,
  type UpdateInfo,
  type UpdateProgress,
} from '../bridge/updateClient'

/** "current": the re-check before the download found no update any more. */
export type UpdateModalStatus = 'idle' | 'downloading' | 'installing' | 'error' | 'current'

export const DOWNLOAD_FAILED_MESSAGE = '下载失败，请检查网络后重试'

export interface UpdateModalDeps {
  downloadAndInstallUpdate: (onProgress?: (progress: UpdateProgress) => void) => Promise<boolean>
  exit: (code?: number) => Promise<void>
  cancelDownload?: () => Promise<boolean>
}

const defaultDeps: UpdateModalDeps = { downloadAndInstallUpdate, exit, cancelDownload: cancelUpdateDownload }

export function useUpdateModal(deps: UpdateModalDeps = defaultDeps) {
  const visible = ref(false)
  const info = reactive<UpdateInfo>({ version: '', currentVersion: '', date: null, body: '' })
  const currentVersion = ref('')
  const status = ref<UpdateModalStatus>('idle')
  const percent = ref(0)
  const downloaded = ref(0)
  const total = ref(0)
  const errorMessage = ref('')
  const cancelling = ref(false)

  function resetProgress(): void {
    percent.value = 0
    downloaded.value = 0
    total.value = 0
    errorMessage.value = ''
  }

  function onAnnounced(event: CustomEvent<UpdateInfo | null | undefined>): void {
    const detail = event.detail
    if (!detail) return
    Object.assign(info, detail)
    currentVersion.value = detail.currentVersion
    status.value = 'idle'
    resetProgress()
    visible.value = true
  }

  async function startDownload(): Promise<void> {
    if (status.value === 'downloading' || status.value === 'installing') return
    status.value = 'downloading'
    resetProgress()
    cancelling.value = false
    try {
      const installed = await deps.downloadAndInstallUpdate((progress) => {
        percent.value = progress.percent
        downloaded.value = progress.downloaded
        total.value = progress.total
      })
      status.value = installed ? 'installing' : 'current'
    } catch (error) {
      if (error === DOWNLOAD_CANCELLED) {
        // Cancelled by the user: the update is offered again.
        status.value = 'idle'
        resetProgress()
        return
      }
      status.value = 'error'
      errorMessage.value = error instanceof Error ? error.message : DOWNLOAD_FAILED_MESSAGE
    } finally {
      cancelling.value = false
    }
  }

  /** Ends the download under way; the dialog then offers the update again. */
  async function cancelDownload(): Promise<void> {
    if (status.value !== 'downloading' || cancelling.value) return
    cancelling.value = true
    try {
      await (deps.cancelDownload ?? cancelUpdateDownload)()
    } catch (error) {
      cancelling.value = false
      console.error('[updater] 取消下载失败:', error)
    }
  }

  async function quit(): Promise<void> {
    try {
      await deps.exit(0)
    } catch (error) {
      console.error('[updater] 退出应用失败:', error)
    }
  }

  /** Only once no update is left to install. */
  function close(): void {
    if (status.value === 'current') visible.value = false
  }

  function start(): void {
    window.addEventListener(UPDATE_AVAILABLE_EVENT, onAnnounced)
  }
  function stop(): void {
    window.removeEventListener(UPDATE_AVAILABLE_EVENT, onAnnounced)
  }
  if (getCurrentInstance()) {
    onMounted(start)
    onBeforeUnmount(stop)
  }

  return {
    visible,
    info,
    currentVersion,
    status,
    percent,
    downloaded,
    total,
    errorMessage,
    cancelling,
    startDownload,
    cancelDownload,
    quit,
    close,
    start,
    stop,
  }
}
