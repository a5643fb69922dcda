// The UC drive clients: the file browser (which also changes files and
// creates share links) and the share transfer service, both the Quark
// protocol on the UC hosts.
import { FidFileBrowserService, type BrowserTimings } from '../common/fid/browser'
import { apiUrl, asRecord, replyMessage, text, type Json } from '../common/fid/protocol'
import { FidTransferService, type TransferTimings } from '../common/fid/transfer'
import { messageOf } from '../common/wait'
import type { FileOperationsCapability, OperationAnswer, ShareAnswer, ShareCreateOptions, ShareCreationCapability } from '../contract'
import { UC_PROFILE } from './profile'
import { sleep } from '../../bridge/globalTicker'

const OWN_KEYS = '?pr=UCBrowser&fr=pc'

export interface UcShareTimings {
  /** Wait before each share-task poll. */
  taskGapMs: number
  maxPolls: number
}

export class UcFileBrowserService extends FidFileBrowserService implements FileOperationsCapability, ShareCreationCapability {
  private readonly shareTimings: UcShareTimings

  constructor(cookie: string, timings: Partial<BrowserTimings & UcShareTimings> = {}) {
    super(UC_PROFILE, cookie, timings)
    this.shareTimings = { taskGapMs: timings.taskGapMs ?? 500, maxPolls: timings.maxPolls ?? 10 }
  }

  private async op(path: string, body: Json): Promise<Json> {
    return asRecord(await this.http.post(apiUrl(UC_PROFILE, path + OWN_KEYS), { data: body }))
  }

  private failure(error: unknown, fallback: string): { success: false; error: string } {
    return { success: false, error: messageOf(error) || fallback }
  }

  async createFolder(parentFid: string, name: string): Promise<OperationAnswer<{ fid: string }>> {
    try {
      const reply = await this.op('/1/clouddrive/file', { pdir_fid: parentFid, file_name: name, dir_path: '', dir_init_lock: false })
      const data = asRecord(reply.data)
      if (reply.code === 0 && data.finish === true) return { success: true, fid: text(data.fid) }
      return { success: false, error: replyMessage(reply) || '新建文件夹失败' }
    } catch (error) {
      return this.failure(error, '新建文件夹失败')
    }
  }

  async renameFile(fid: string, name: string): Promise<OperationAnswer> {
    try {
      const reply = await this.op('/1/clouddrive/file/rename', { fid, file_name: name })
      return reply.code === 0 ? { success: true } : { success: false, error: replyMessage(reply) || '重命名失败' }
    } catch (error) {
      return this.failure(error, '重命名失败')
    }
  }

  async deleteFiles(fids: string[]): Promise<OperationAnswer<{ taskId: string }>> {
    try {
      const reply = await this.op('/1/clouddrive/file/delete', { action_type: 2, filelist: fids, exclude_fids: [] })
      if (reply.code === 0) return { success: true, taskId: text(asRecord(reply.data).task_id) }
      return { success: false, error: replyMessage(reply) || '删除失败' }
    } catch (error) {
      return this.failure(error, '删除失败')
    }
  }

  async moveFiles(fids: string[], targetFid: string): Promise<OperationAnswer<{ taskId: string }>> {
    try {
      const reply = await this.op('/1/clouddrive/file/move', { action_type: 1, filelist: fids, to_pdir_fid: targetFid, exclude_fids: [] })
      if (reply.code === 0) return { success: true, taskId: text(asRecord(reply.data).task_id) }
      return { success: false, error: replyMessage(reply) || '移动失败' }
    } catch (error) {
      return this.failure(error, '移动失败')
    }
  }

  async createShare(
    fids: string[],
    title: string,
    expiredType = 1,
  ): Promise<OperationAnswer<{ shareId: string; shareUrl: string; pwdId: string }>> {
    try {
      const reply = await this.op('/1/clouddrive/share', { fid_list: fids, title, url_type: 1, expired_type: expiredType, public_search: 1 })
      if (reply.code !== 0) return { success: false, error: replyMessage(reply) || '创建分享失败' }
      if (!reply.data || typeof reply.data !== 'object') return { success: false, error: '创建分享失败：无返回数据' }
      const data = asRecord(reply.data)
      let shareId = ''
      if (data.task_sync === true && data.task_resp) {
        const response = asRecord(data.task_resp)
        const responseData = asRecord(response.data)
        if (response.code === 0 && responseData.share_id) shareId = text(responseData.share_id)
        else {
          const reason = text(asRecord(responseData.creation_snapshot).invalid_reason)
          return { success: false, error: reason || replyMessage(response) || '创建分享失败' }
        }
      }
      if (!shareId && data.task_id) {
        for (let poll = 0; poll < this.shareTimings.maxPolls && !shareId; poll++) {
          await sleep(this.shareTimings.taskGapMs)
          const task = asRecord(
            await this.http.get(apiUrl(UC_PROFILE, `/1/clouddrive/task${OWN_KEYS}&task_id=${encodeURIComponent(text(data.task_id))}&retry_index=0`)),
          )
          const taskData = asRecord(task.data)
          if (task.code === 0 && taskData.share_id) shareId = text(taskData.share_id)
          else if (task.code !== undefined && task.code !== 0) {
            const reason = text(asRecord(taskData.creation_snapshot).invalid_reason)
            return { success: false, error: reason || replyMessage(task) || '创建分享失败' }
          }
        }
        if (!shareId) return { success: false, error: '创建分享超时' }
      }
      if (!shareId) return { success: false, error: '创建分享失败' }
      const link = await this.getShareUrlInfo(shareId, '')
      if (link.success && link.shareUrl) return { success: true, shareId, shareUrl: link.shareUrl, pwdId: link.pwdId }
      return { success: false, error: link.success ? '获取分享链接失败' : link.error || '获取分享链接失败' }
    } catch (error) {
      return this.failure(error, '创建分享失败')
    }
  }

  async getShareUrlInfo(shareId: string, password = ''): Promise<OperationAnswer<{ shareUrl: string; pwdId: string }>> {
    try {
      const body: Json = { share_id: shareId }
      if (password) body.password = password
      const reply = await this.op('/1/clouddrive/share/password', body)
      if (reply.code !== 0) return { success: false, error: replyMessage(reply) || '获取分享链接失败' }
      const data = asRecord(reply.data)
      return { success: true, shareUrl: text(data.share_url), pwdId: text(data.pwd_id) }
    } catch (error) {
      return this.failure(error, '获取分享链接失败')
    }
  }

  setSharePassword(shareId: string, password?: string): Promise<OperationAnswer<{ shareUrl: string; pwdId: string }>> {
    return this.getShareUrlInfo(shareId, password ?? '')
  }

  /** The common share capability: a share link, with its pass code when one is asked for. */
  async createShareLink(fids: string[], title: string, options: ShareCreateOptions = {}): Promise<ShareAnswer> {
    const created = await this.createShare(fids, title, options.period ?? 1)
    if (!created.success) return { success: false, error: created.error, message: created.error }
    const mode = options.passcodeMode ?? (options.password ? 'custom' : 'none')
    if (mode === 'none') return { success: true, shareUrl: created.shareUrl, sharePassword: '', message: title }
    const password = options.password || randomCode()
    const withCode = await this.setSharePassword(created.shareId, password)
    if (!withCode.success) return { success: false, error: withCode.error, message: withCode.error }
    return { success: true, shareUrl: withCode.shareUrl || created.shareUrl, sharePassword: password, message: title }
  }
}

function randomCode(): string {
  const chars = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
  let code = ''
  for (let i = 0; i < 4; i++) code += chars[Math.floor(Math.random() * chars.length)]
  return code
}

export class UcTransferService extends FidTransferService {
  constructor(cookie: string, timings: Partial<TransferTimings> = {}) {
    super(UC_PROFILE, cookie, timings)
  }
}

