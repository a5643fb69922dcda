// Uploads and downloads started from the file browser: the drive's "upload" and
// "download" services of the registry, with the progress texts and results
// the file browser shows.
import { driveModule } from '../drives/registry'
import type { DiskType } from '../config/driveIds'
import { getDiskService } from '../drives/serviceFactory'
import { messageOf } from '../bridge/errors'

/** What the file browser calls on a drive's upload service. */
export interface BrowserUploadService {
  uploadFile(localPath: string, target: string, onProgress?: (progress: UploadProgress) => void): Promise<UploadResult>
  uploadFolder(localPath: string, target: string, onProgress?: (progress: UploadProgress) => void): Promise<UploadResult[]>
}

export interface UploadProgress {
  fileName?: string
  percentage?: number
  instantUpload?: boolean
  currentFile?: string
  completed?: number
  total?: number
}

export interface UploadResult {
  success: boolean
  fileName?: string
  instantUpload?: boolean
  message?: string
  error?: string
}

/** What the file browser calls on a drive's download service. */
export interface BrowserDownloadService {
  downloadFile(ref: string, localFolder: string, onProgress?: (progress: DownloadProgress) => void, signal?: AbortSignal): Promise<unknown>
  downloadFolder(ref: string, localFolder: string, onProgress?: (progress: DownloadProgress) => void, signal?: AbortSignal): Promise<unknown>
}

export interface DownloadProgress {
  percentage?: number
  speedText?: string
  status?: string
  currentFile?: string
  completed?: number
  /** Files of a folder given up on so far. */
  failed?: number
  total?: number
  fileProgress?: { speed?: string }
}

/** The progress the file browser shows: a label, a percentage and, when it can stop, a cancel action. */
export interface TransferProgress {
  label: string
  percentage: number
  cancel: (() => void) | null
}

export type TransferOutcome = { ok: true; text: string; title: string } | { ok: false; text: string; title?: string }

function percent(done = 0, total = 0): number {
  return total > 0 ? Math.round((done / total) * 100) : 0
}

function shortName(drive: DiskType): string {
  return driveModule(drive).catalogue.shortName
}

export async function uploadToDrive(
  drive: DiskType,
  kind: 'file' | 'folder',
  localPath: string,
  target: string,
  show: (progress: TransferProgress) => void,
): Promise<TransferOutcome> {
  const service = (await getDiskService(drive, 'upload')) as Partial<BrowserUploadService> | null
  if (!service?.uploadFile || !service.uploadFolder) return { ok: false, text: `${shortName(drive)}未登录或上传服务不可用` }
  const name = localPath.split(/[\\/]/).filter(Boolean).pop() ?? localPath
  try {
    if (kind === 'file') {
      show({ label: `上传 ${name}`, percentage: 0, cancel: null })
      const result = await service.uploadFile(localPath, target, (progress) =>
        show({ label: `上传 ${name}${progress.instantUpload ? '（秒传）' : ''}`, percentage: progress.percentage ?? 0, cancel: null }),
      )
      if (!result?.success) return { ok: false, text: result?.message || result?.error || '上传失败' }
      return { ok: true, text: `${result.instantUpload ? '秒传完成' : '上传完成'}：${name}`, title: '上传成功' }
    }
    show({ label: '上传文件夹（0/0）', percentage: 0, cancel: null })
    const results = await service.uploadFolder(localPath, target, (progress) =>
      show({
        label: `上传文件夹（${progress.completed ?? 0}/${progress.total ?? 0}）${progress.currentFile ? ` ${progress.currentFile}` : ''}`,
        percentage: percent(progress.completed, progress.total),
        cancel: null,
      }),
    )
    const list = Array.isArray(results) ? results : []
    const ok = list.filter((result) => result?.success).length
    if (list.length > 0 && ok === 0) return { ok: false, text: list[0]?.message || list[0]?.error || '上传失败' }
    return { ok: true, text: `文件夹上传完成（${ok}/${list.length} 个文件）`, title: '上传成功' }
  } catch (error) {
    return { ok: false, text: messageOf(error, '上传失败') }
  }
}

/** The end of a folder download: how many files arrived, how many failed. */
function folderOutcome(name: string, last: DownloadProgress, finished: boolean): TransferOutcome {
  const total = last.total ?? 0
  if (total === 0) return finished ? { ok: true, text: `文件夹下载完成：${name}（0 个文件）`, title: '下载成功' } : { ok: false, text: `文件夹下载失败：${name}` }
  const failed = Math.min(total, last.failed ?? (finished ? 0 : total))
  const arrived = total - failed
  if (arrived === 0) return { ok: false, text: `文件夹下载失败：${name}（${total} 个文件均未下载）`, title: '下载失败' }
  if (failed > 0) return { ok: false, text: `文件夹下载完成：${name}（成功 ${arrived}/${total} 个文件，失败 ${failed} 个）`, title: '部分文件下载失败' }
  return { ok: true, text: `文件夹下载完成：${name}（${total} 个文件）`, title: '下载成功' }
}

export async function downloadFromDrive(
  drive: DiskType,
  entry: { name: string; ref: string; dir: boolean },
  localFolder: string,
  cancellable: boolean,
  show: (progress: TransferProgress) => void,
): Promise<TransferOutcome> {
  const service = (await getDiskService(drive, 'download')) as Partial<BrowserDownloadService> | null
  if (!service?.downloadFile || !service.downloadFolder) return { ok: false, text: `${shortName(drive)}未登录或下载服务不可用` }
  const controller = cancellable ? new AbortController() : null
  const cancel = controller ? () => controller.abort() : null
  const cancelled = (): TransferOutcome => ({ ok: false, text: '已取消下载' })
  try {
    if (entry.dir) {
      show({ label: `下载文件夹 ${entry.name}（读取目录…）`, percentage: 0, cancel })
      let last: DownloadProgress = {}
      const finished = await service.downloadFolder(
        entry.ref,
        localFolder,
        (progress) => {
          if (!progress.total) return
          last = progress
          // Files given up on count as handled, so the bar reaches its end.
          const handled = (progress.completed ?? 0) + (progress.failed ?? 0)
          const current = progress.currentFile ? ` ${progress.currentFile}` : ''
          const speed = progress.fileProgress?.speed
          show({
            label: `下载文件夹 ${entry.name}（${Math.min(handled, progress.total)}/${progress.total}）${current}${speed ? `（${speed}）` : ''}`,
            percentage: percent(handled, progress.total),
            cancel,
          })
        },
        controller?.signal,
      )
      if (controller?.signal.aborted) return cancelled()
      return folderOutcome(entry.name, last, finished !== false)
    }
    show({ label: `下载 ${entry.name}`, percentage: 0, cancel })
    await service.downloadFile(
      entry.ref,
      localFolder,
      (progress) =>
        show({ label: `下载 ${entry.name}${progress.speedText ? `（${progress.speedText}）` : ''}`, percentage: progress.percentage ?? 0, cancel }),
      controller?.signal,
    )
    if (controller?.signal.aborted) return cancelled()
    return { ok: true, text: `下载完成：${entry.name}`, title: '下载成功' }
  } catch (error) {
    const text = messageOf(error, '下载失败')
    if (controller?.signal.aborted || (cancellable && text.includes('取消'))) return cancelled()
    return { ok: false, text }
  }
}
