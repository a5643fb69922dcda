// The decisions of the update dialog: opening on an announced update, one
// download at a time with its progress, the install and error states, and
// quitting.
import { getCurrentInstance, onBeforeUnmount, onMounted, reactive, ref } from 'vue'
import { exit } from '../bridge/process'
import {
  UPDATE_AVAILABLE_EVENT,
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
}

const defaultDeps: UpdateModalDeps = { downloadAndInstallUpdate, exit }

export function useUpdateModal(deps: UpdateModalDeps = defaultDeps) {
  const visible = ref(false)
  const info = reactive<UpdateInfo>({ version: '', currentVersion: '', date: null, body: '' })
  const currentVersion = ref('')
  const status = ref<UpdateModalStatus>('idle')
  const percent = ref(0)
  const downloaded = ref(0)
  const total = ref(0)
  const errorMessage = ref('')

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
    try {
      const installed = await deps.downloadAndInstallUpdate((progress) => {
        percent.value = progress.percent
        downloaded.value = progress.downloaded
        total.value = progress.total
      })
      status.value = installed ? 'installing' : 'current'
    } catch (error) {
      status.value = 'error'
      errorMessage.value = error instanceof Error ? error.message : DOWNLOAD_FAILED_MESSAGE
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

  return { visible, info, currentVersion, status, percent, downloaded, total, errorMessage, startDownload, quit, close, start, stop }
}
