// Xunlei downloads: the file's direct link from the core's file details,
// then the native chunked download into the chosen folder under a cleaned
// name that stays inside it.
import { command } from './commands'
import type { DirectLink, DownloadService, FolderProgress, RangedSource } from '../contract'
import { joinInside, replaceForbiddenChars, safeLocalName, safeRelativePath } from '../common/localPaths'
import { cancelDownload, newDownloadId, runChunkedDownload, type FileProgressFn, type FolderProgressFn } from '../common/nativeDownload'
import { messageOf } from '../common/wait'
import { XunleiCredentialHolder, XunleiFileBrowserService } from './client'
import { XUNLEI_USER_AGENT } from './identity'

export const XUNLEI_LINK_FAILED = '获取迅雷下载直链失败'
export const XUNLEI_DOWNLOAD_FAILED = '迅雷下载失败：'
const WORKERS = 4

/** The headers every Xunlei download sends. */
export const XUNLEI_DOWNLOAD_HEADERS: Readonly<Record<string, string>> = Object.freeze({
  'User-Agent': XUNLEI_USER_AGENT,
  Accept: '*/*',
})

export interface XunleiDirectLink extends DirectLink {
  size: number
}

/** The local name of a drive file: the names Windows refuses become "_", then the one cleaning every drive's names get. */
export function xunleiLocalName(name: string): string {
  return safeLocalName(replaceForbiddenChars(name))
}

interface FolderFile {
  id: string
  name: string
  /** The folder below the downloaded one, "" for its top level. */
  folder: string
}

export class XunleiDownloadService extends XunleiCredentialHolder implements DownloadService {
  private readonly browser: XunleiFileBrowserService

  constructor(credential = '') {
    super(credential)
    this.browser = new XunleiFileBrowserService(credential)
  }

  override updateCookie(credential: string): void {
    super.updateCookie(credential)
    this.browser?.updateCookie(credential)
  }

  async getDownloadUrl(fileId: string, fileName?: string): Promise<XunleiDirectLink> {
    const reply = await command('xunlei_get_file', { ...this.tokens(), fileId })
    if (reply?.success !== true || !reply.url) throw new Error((typeof reply?.message === 'string' && reply.message) || XUNLEI_LINK_FAILED)
    const size = Number(reply.size)
    return { url: reply.url, filename: fileName || reply.name || `download_${fileId}`, size: Number.isFinite(size) ? size : 0 }
  }

  async getRangeDownload(fileId: string): Promise<RangedSource> {
    const link = await this.getDownloadUrl(fileId)
    return { url: link.url, headers: { ...XUNLEI_DOWNLOAD_HEADERS }, size: link.size }
  }

  async downloadFile(fileId: string, localFolder: string, onProgress?: FileProgressFn, abortSignal?: AbortSignal, fileName?: string): Promise<boolean> {
    if (abortSignal?.aborted) return false
    try {
      const link = await this.getDownloadUrl(fileId, fileName)
      return await runChunkedDownload(
        {
          url: link.url,
          filePath: joinInside(localFolder, xunleiLocalName(link.filename)),
          headers: { ...XUNLEI_DOWNLOAD_HEADERS },
          expectedSize: link.size,
          maxWorkers: WORKERS,
          downloadId: newDownloadId('xunlei_dl'),
        },
        { onProgress, signal: abortSignal },
      )
    } catch (error) {
      throw new Error(`${XUNLEI_DOWNLOAD_FAILED}${messageOf(error, '未知错误')}`)
    }
  }

  private async folderFiles(folderId: string, signal?: AbortSignal): Promise<{ files: FolderFile[]; folders: string[] }> {
    const files: FolderFile[] = []
    const folders: string[] = []
    const walk = async (id: string, folder: string): Promise<void> => {
      for (const entry of await this.browser.listFolder(id)) {
        if (signal?.aborted) return
        if (!entry.isDirectory) {
          files.push({ id: entry.id, name: entry.name, folder })
          continue
        }
        const below = folder ? `${folder}/${xunleiLocalName(entry.name)}` : xunleiLocalName(entry.name)
        folders.push(below)
        await walk(entry.id, below)
      }
    }
    await walk(folderId, '')
    return { files, folders }
  }

  /** The folder's own name as the drive holds it; `folder_<id>` when the drive names none. */
  private async folderName(folderId: string): Promise<string> {
    const reply = await command('xunlei_get_file', { ...this.tokens(), fileId: folderId }).catch(() => null)
    const name = typeof reply?.name === 'string' ? reply.name.trim() : ''
    return name || `folder_${folderId}`
  }

  /**
   * Every file of the folder, one after the other, into `<localFolder>/<folder
   * name>` and the same relative folders below it; true when at least one arrived.
   */
  async downloadFolder(folderId: string, localFolder: string, onProgress?: FolderProgressFn, abortSignal?: AbortSignal): Promise<boolean> {
    if (abortSignal?.aborted) return false
    const report = (progress: FolderProgress) => onProgress?.(progress)
    report({ status: '正在枚举文件夹...', completed: 0, total: 0 })
    const { files, folders } = await this.folderFiles(folderId, abortSignal)
    if (files.length === 0) {
      report({ status: '文件夹为空', completed: 0, total: 0 })
      return false
    }
    const base = joinInside(localFolder, xunleiLocalName(await this.folderName(folderId)))
    await command('create_dir_all', { path: base })
    for (const folder of folders) await command('create_dir_all', { path: joinInside(base, safeRelativePath(folder)) })
    let done = 0
    for (const [index, file] of files.entries()) {
      if (abortSignal?.aborted) break
      report({ status: `下载中: ${file.name}`, currentFile: file.name, completed: index, total: files.length })
      try {
        const target = file.folder ? joinInside(base, safeRelativePath(file.folder)) : base
        if (await this.downloadFile(file.id, target, undefined, abortSignal, file.name)) done++
      } catch (error) {
        console.warn('[XunleiDownload] 跳过下载失败的文件:', file.name, messageOf(error))
      }
    }
    report({ status: `完成 ${done}/${files.length}`, completed: done, ...(files.length > done ? { failed: files.length - done } : {}), total: files.length })
    return done > 0
  }

  cancelDownload(downloadId: string): Promise<boolean> {
    return cancelDownload(downloadId)
  }
}
