// What the cross-drive adapters share: the stop and empty-source texts,
// relative-path helpers and the download side of a source.
export { STOPPED } from '../crossDrive'
import { safeLocalName } from './localPaths'
import type { DownloadService } from '../contract'
import { STOPPED, type DownloadRequest, type SourceFile, type SourceLink } from '../crossDrive'
import { messageOf as messageOr } from '../../bridge/errors'

export const EMPTY_SOURCE = '文件夹为空，未枚举到任何文件'

export function throwIfStopped(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(STOPPED)
}

export const messageOf = (error: unknown): string => messageOr(error, String(error))

/** The last "/"-separated segment, "" when none. */
export function baseNameOf(path: string): string {
  return path.split('/').filter((part) => part !== '').pop() ?? ''
}

/** The folder part of a relative path: "a/b/c.txt" → "a/b"; "c.txt" → "". */
export function folderOfRelPath(relPath: string): string {
  const parts = relPath.split('/').filter((part) => part !== '')
  return parts.slice(0, -1).join('/')
}

/**
 * A source's direct links and one-file downloads through its drive's
 * download service; `localName` is how that service names the local file.
 */
export function downloadSide(service: () => Promise<DownloadService>, localName: (name: string) => string = safeLocalName) {
  return {
    async getFileDirectLink(file: SourceFile): Promise<SourceLink> {
      return (await service()).getRangeDownload(file.fileId)
    },

    async downloadOne({ file, localDir, signal, onPhase }: DownloadRequest): Promise<string> {
      const downloads = await service()
      onPhase?.(`下载中：${file.relPath}`)
      const started = await downloads.downloadFile(file.fileId, localDir, undefined, signal ?? undefined)
      if (started === false) throw new Error(STOPPED)
      return `${localDir}/${localName(baseNameOf(file.relPath))}`
    },
  }
}
