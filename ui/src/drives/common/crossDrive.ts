// What the cross-drive adapters share: the stop and empty-source texts,
// relative-path helpers, the walk collecting a source's files, the folders
// an upload session makes below its target, and the download side of a
// source.
export { STOPPED } from '../crossDrive'
import { safeLocalName } from './localPaths'
import type { DownloadService, DriveFileEntry, FileBrowserService } from '../contract'
import { wholeEntries } from './folderWalk'
import { STOPPED, type DownloadRequest, type PrepareRequest, type SourceFile, type SourceLink } from '../crossDrive'
import { messageOf } from '../../bridge/errors'

export const EMPTY_SOURCE = '文件夹为空，未枚举到任何文件'

export function throwIfStopped(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(STOPPED)
}

export { messageOf }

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

/** A listing entry as the walk reads it. */
export type WalkEntry = Pick<DriveFileEntry, 'id' | 'name' | 'isDirectory' | 'size'>

/**
 * A folder's entries, one page at a time; each page is read only after the
 * one before was walked. A drive listing whole folders yields one page.
 */
export type FolderPages = (folderId: string, signal?: AbortSignal | null) => AsyncIterable<readonly WalkEntry[]>

/** Folders read whole through the drive seam, one page each: a cut listing fails the walk in the drive's words. */
export function wholeFolders(browser: Pick<FileBrowserService, 'listWholeFolder'>): FolderPages {
  return async function* (folderId, signal) {
    throwIfStopped(signal)
    yield wholeEntries(await browser.listWholeFolder(folderId, signal ?? undefined))
  }
}

/**
 * Collects every file below `folderId` into `files`, depth first in listing
 * order, each as "<prefix>/<name>/…" ("未命名" for a nameless entry);
 * reports each file and the count so far, and stops with the stop text once
 * the request's signal is aborted.
 */
export async function collectFiles(pages: FolderPages, folderId: string, prefix: string, request: PrepareRequest, files: SourceFile[]): Promise<void> {
  for await (const entries of pages(folderId, request.signal)) {
    for (const entry of entries) {
      throwIfStopped(request.signal)
      const relPath = `${prefix}/${entry.name || '未命名'}`
      if (entry.isDirectory) {
        await collectFiles(pages, entry.id, relPath, request, files)
        continue
      }
      const file: SourceFile = { fileId: entry.id, relPath, size: Number(entry.size) || 0 }
      files.push(file)
      await request.onFile?.(file)
      request.onProgress?.(files.length)
    }
  }
}

/**
 * The ids of relative folders "a/b" below an upload session's root, each
 * found or made once (its parent first); a failed one is tried again on the
 * next ask.
 */
export class RelativeFolders {
  private readonly cache = new Map<string, Promise<string>>()

  /** `root` is read on each ask of ""; `findOrMake` answers the id of the child `name` of `parent`. */
  constructor(
    private readonly root: () => string,
    private readonly findOrMake: (parent: string, name: string) => Promise<string>,
  ) {}

  folderId(relFolder: string): Promise<string> {
    if (relFolder === '') return Promise.resolve(this.root())
    const cached = this.cache.get(relFolder)
    if (cached) return cached
    const at = relFolder.lastIndexOf('/')
    const made = (async () => {
      const parent = await this.folderId(at < 0 ? '' : relFolder.slice(0, at))
      return this.findOrMake(parent, relFolder.slice(at + 1))
    })()
    this.cache.set(relFolder, made)
    made.catch(() => this.cache.delete(relFolder))
    return made
  }
}

/**
 * The names in each relative folder below an upload session's target, read
 * once and then kept (the engine adds what it uploads); a failed read is
 * tried again on the next ask.
 */
export class FolderNames {
  private readonly cache = new Map<string, Promise<Set<string>>>()

  constructor(private readonly read: (relFolder: string, signal?: AbortSignal | null) => Promise<Iterable<string>>) {}

  namesIn(relFolder: string, signal?: AbortSignal | null): Promise<Set<string>> {
    const cached = this.cache.get(relFolder)
    if (cached) return cached
    const names = this.read(relFolder, signal).then((found) => new Set(found))
    this.cache.set(relFolder, names)
    names.catch(() => this.cache.delete(relFolder))
    return names
  }
}
