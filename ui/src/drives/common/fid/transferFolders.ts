// Folders of the fid-protocol transfer service: creating, renaming,
// deleting and finding them, and listing their entries.
import { apiUrl, asRecord, num, pathSegments, replyMessage, text, type Json } from './protocol'
import { formatFileSize } from '../format'
import { collectPages, isWhole } from '../../../paging/pages'
import { fidFolderPage } from './pages'
import { cancelledError, interruptibleDelay, isCancelled, messageOf } from '../wait'
import { FidShareLinks, FOLDER_PAGE } from './transferShareLinks'

export class FidFolders extends FidShareLinks {
  // ---- folders ----------------------------------------------------------

  /**
   * Creates a folder: first under a temporary name, then renamed (the
   * drive's own way of making a named folder); answers its fid.
   */
  async createFolder(parentFid: string, name: string): Promise<string> {
    const stamp = new Date().toISOString().replace(/[-:T]/g, '').slice(0, 14)
    const temporary = `新建文件夹-${stamp}`
    let fid = ''
    try {
      const reply = asRecord(
        await this.http.post(apiUrl(this.profile, '/1/clouddrive/file'), {
          params: this.keys,
          data: { pdir_fid: parentFid, file_name: temporary, dir_path: '', dir_init_lock: false },
        }),
      )
      fid =
        (num(reply.status) === 200 ? text(asRecord(reply.data).fid) : '') || text(reply.fid) || text(reply.file_id) || text(reply.id)
      if (!fid) throw new Error(replyMessage(reply) || '创建临时文件夹失败：未找到FID')
      if (!(await this.retryRenameFolder(fid, name))) {
        await this.deleteFolder(fid)
        fid = ''
        throw new Error(`创建文件夹失败: ${name}, 重命名步骤失败`)
      }
      return fid
    } catch (error) {
      const message = messageOf(error)
      if (fid) await this.deleteFolder(fid)
      if (message.includes('创建临时文件夹失败') || message.includes('重命名步骤失败')) throw error
      throw new Error(`创建文件夹失败: ${name}, 原因: ${message}`)
    }
  }

  async retryRenameFolder(fid: string, name: string, attempts = 3): Promise<boolean> {
    for (let attempt = 1; attempt <= attempts; attempt++) {
      try {
        const reply = asRecord(
          await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/rename'), { params: this.keys, data: { fid, file_name: name } }),
        )
        if (num(reply.status) === 200) return true
      } catch (error) {
        console.warn(`重命名文件夹失败（第 ${attempt} 次）:`, messageOf(error))
      }
      if (attempt < attempts) await interruptibleDelay(this.timings.renameRetryBaseMs * attempt)
    }
    return false
  }

  async deleteFolder(fid: string): Promise<void> {
    try {
      const reply = asRecord(
        await this.http.post(apiUrl(this.profile, '/1/clouddrive/file/delete'), {
          params: this.keys,
          data: { action_type: 2, filelist: [fid], exclude_fids: [] },
        }),
      )
      if (num(reply.status) !== 200) console.warn('删除临时文件夹失败:', replyMessage(reply))
    } catch (error) {
      console.warn('删除临时文件夹失败:', messageOf(error))
    }
  }

  /** The fid of a "/"-separated path, each missing folder created; "/" is the root. */
  async createFolderPath(path: string): Promise<string> {
    let current = '0'
    for (const segment of pathSegments(path ?? '')) {
      try {
        current = (await this.findFolderByName(current, segment)) ?? (await this.createFolder(current, segment))
      } catch (error) {
        throw new Error(`创建路径失败: ${path}, 在创建 "${segment}" 时出错: ${messageOf(error)}`)
      }
    }
    return current
  }

  /**
   * The fid of the folder named `name` under `parentFid`, or null. The whole
   * folder is read; when it cannot be read whole and the name is not among
   * what was read, this throws rather than answer "absent".
   */
  async findFolderByName(parentFid: string, name: string): Promise<string | null> {
    const listing = await this.listFolder(parentFid)
    const found = listing.items.find((entry) => entry.dir === true && text(entry.file_name) === name)
    if (found) return text(found.fid)
    const unread = listing.cut ?? listing.failure
    if (unread) throw new Error(`读取文件夹列表失败: ${unread.message}`)
    return null
  }

  private async listFolder(fid: string, signal?: AbortSignal) {
    try {
      return await collectPages<Json>((page) => fidFolderPage(this.http, this.profile, fid, page, FOLDER_PAGE, { signal }), {
        pageSize: FOLDER_PAGE,
        keyOf: (item) => text(item.fid),
        signal,
        pause: () => interruptibleDelay(this.timings.pageGapMs, signal),
      })
    } catch (error) {
      if (signal?.aborted || isCancelled(error)) throw cancelledError()
      throw error
    }
  }


  /** Every raw entry of a folder; a listing not read whole throws its cut. */
  async getFileList(fid: string, signal?: AbortSignal): Promise<Json[]> {
    const listing = await this.listFolder(fid, signal)
    if (listing.cut ?? listing.failure) throw listing.cut ?? listing.failure
    return listing.items
  }

  /** The whole folder, or null when it could not be read whole (cancellation is rethrown). */
  async safeGetFileList(fid: string, signal?: AbortSignal): Promise<Json[] | null> {
    const listing = await this.listFolder(fid, signal)
    if (isWhole(listing)) return listing.items
    console.warn(`⚠️ [${this.profile.label}TransferService] 目录快照获取失败，继续执行主链`)
    return null
  }

  async isFileExists(fid: string, name: string, size: number): Promise<boolean> {
    return (await this.getFileList(fid)).some((entry) => text(entry.file_name) === name && num(entry.size) === size)
  }

  formatSize(bytes: number): string {
    return formatFileSize(bytes)
  }
}
