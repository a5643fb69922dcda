// The updater plugin: the manifest check and the combined download and
// install, whose progress comes back on a channel.
import { Channel } from './channel'
import { command } from './commands'
import { invoke } from './core'

/** The check reply when the manifest offers a newer version. */
export interface UpdaterCheckResult {
  rid: number
  currentVersion: string
  version: string
  date?: string | null
  body?: string | null
  rawJson?: unknown
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined }

/** Start of the core's refusal of a package whose signature does not verify. */
export const SIGNATURE_REFUSED = 'update signature verification failed'

/** The core's answer for a download ended by `cancelDownload`. */
export const DOWNLOAD_CANCELLED = 'update download cancelled'

/** Null when no newer version is offered; rejects with the core's text. */
export function check(): Promise<UpdaterCheckResult | null> {
  return invoke<UpdaterCheckResult | null>('plugin:updater|check')
}

/** Downloads, verifies and installs the update of check `rid`. */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent)
  try {
    await invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid })
  } finally {
    channel.close()
  }
}

/** Ends the package download under way; false when none ran. */
export function cancelDownload(): Promise<boolean> {
  return command('cancel_update_download')
}
