// The native chunked download behind a recording `invoke`, for the download
// services' tests: calls are recorded, progress events can be sent for a
// target, and a held download ends when released or cancelled by its id.
import type { RecordingIpc } from '../../bridge/testing'

export interface HeldDownload {
  args: Record<string, unknown>
  finish(): void
  fail(error: string): void
}

export interface NativeDownloads {
  /** `download_file_chunked` arguments, in call order. */
  readonly calls: Record<string, unknown>[]
  /** `create_dir_all` paths. */
  readonly dirs: string[]
  /** Downloads that have not ended yet. */
  readonly running: HeldDownload[]
  /** New downloads stay running until finished, failed or cancelled. */
  hold: boolean
  /** The next cancel calls that find nothing (the core has not registered the id yet). */
  cancelMisses: number
  /** Payloads sent as "download-progress" when a download starts. */
  progress: (args: Record<string, unknown>) => Record<string, unknown>[]
}

export function installNativeDownloads(ipc: RecordingIpc): NativeDownloads {
  const downloads: NativeDownloads = { calls: [], dirs: [], running: [], hold: false, cancelMisses: 0, progress: () => [] }
  const end = (held: HeldDownload) => {
    const at = downloads.running.indexOf(held)
    if (at >= 0) downloads.running.splice(at, 1)
  }
  ipc.reply('create_dir_all', (args) => void downloads.dirs.push(String(args.path)))
  ipc.reply('download_file_chunked', (args) => {
    downloads.calls.push(args)
    for (const payload of downloads.progress(args)) ipc.emit('download-progress', payload)
    if (!downloads.hold) return true
    return new Promise((resolve, reject) => {
      const held: HeldDownload = {
        args,
        finish: () => {
          end(held)
          resolve(true)
        },
        fail: (error) => {
          end(held)
          reject(error)
        },
      }
      downloads.running.push(held)
    })
  })
  ipc.reply('cancel_download', (args) => {
    if (downloads.cancelMisses > 0) {
      downloads.cancelMisses--
      return false
    }
    const held = downloads.running.find((entry) => entry.args.downloadId === args.downloadId)
    if (!held) return false
    setTimeout(() => held.fail('下载已取消'), 0)
    return true
  })
  return downloads
}
