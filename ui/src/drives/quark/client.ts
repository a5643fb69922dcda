// The Quark drive clients: the file browser and the share transfer service,
// plus the page and rename functions the batch features call with an HTTP
// client of their own.
import { NativeHttpClient } from '../../bridge/http'
import { FidFileBrowserService, type BrowserTimings } from '../common/fid/browser'
import { apiUrl, asRecord, clientKeys, failureReply, replyMessage, text, toDriveEntry, type Json } from '../common/fid/protocol'
import { FidTransferService, type TransferTimings } from '../common/fid/transfer'
import { messageOf } from '../common/wait'
import type { DriveFileEntry, OperationAnswer } from '../contract'
import { QUARK_PROFILE } from './profile'
import { fidFolderPage } from '../common/fid/pages'
import type { Page } from '../../paging/pages'

export class QuarkFileBrowserService extends FidFileBrowserService {
  constructor(cookie: string, timings: Partial<BrowserTimings> = {}) {
    super(QUARK_PROFILE, cookie, timings)
  }

  private async change(path: string, body: Json): Promise<Json> {
    try {
      return asRecord(
        await this.http.post(apiUrl(QUARK_PROFILE, path), {
          params: clientKeys(QUARK_PROFILE),
          body: JSON.stringify(body),
          headers: { 'Content-Type': 'application/json' },
        }),
      )
    } catch (error) {
      // The drive answers refusals with an error status and its JSON reply.
      const reply = failureReply(error)
      if (reply) return reply
      throw error
    }
  }

  /** Renames one entry; the drive confirms with code 0 (also inside `data`) or a data status of 200. */
  async renameFile(fid: string, name: string): Promise<OperationAnswer> {
    try {
      const reply = await this.change('/1/clouddrive/file/rename', { fid, file_name: name })
      const data = asRecord(reply.data)
      if (reply.code === 0 || data.code === 0 || data.status === 200) return { success: true }
      return { success: false, error: replyMessage(reply) || '重命名失败' }
    } catch (error) {
      return { success: false, error: messageOf(error, '重命名失败') }
    }
  }

  /** Moves entries to the drive's bin; confirmed by status 200 or code 0. */
  async deleteFiles(fids: string[]): Promise<OperationAnswer<{ taskId: string }>> {
    try {
      const reply = await this.change('/1/clouddrive/file/delete', { action_type: 2, filelist: fids, exclude_fids: [] })
      if (reply.status === 200 || reply.code === 0) return { success: true, taskId: text(asRecord(reply.data).task_id) }
      return { success: false, error: replyMessage(reply) || '删除失败' }
    } catch (error) {
      return { success: false, error: messageOf(error, '删除失败') }
    }
  }
}

export class QuarkTransferService extends FidTransferService {
  constructor(cookie: string, timings: Partial<TransferTimings> = {}) {
    super(QUARK_PROFILE, cookie, timings)
  }
}

export interface QuarkPageOptions {
  pageSize?: number
  sortByTime?: boolean
}

/** One page of a folder for the batch features; an empty list on any unexpected reply. */
export async function getQuarkFolderPage(
  http: NativeHttpClient,
  folderId: string,
  page: number,
  options: QuarkPageOptions = {},
): Promise<Page<DriveFileEntry>> {
  const answer = await fidFolderPage(http, QUARK_PROFILE, folderId, page, options.pageSize ?? 50, {
    extra: { _order: options.sortByTime ? 'updated_at' : 'file_name', _desc: options.sortByTime ? '1' : '0' },
  })
  const items = answer.items.map((raw) => {
    const entry = toDriveEntry(raw)
    if (raw.path !== undefined) entry.path = text(raw.path)
    return entry
  })
  return { items, total: answer.total }
}

export type RenameAnswer =
  | { success: true; message: string; data: { originalName: string; newName: string; response: unknown } }
  | { success: false; message: string; error: string; data: { originalName: string; newName: string } }

/** Renames one entry for the batch features. */
export async function renameQuarkFile(
  http: NativeHttpClient,
  file: { fid: string; file_name: string },
  newName: string,
): Promise<RenameAnswer> {
  const data = { originalName: file.file_name, newName }
  let reply: Json
  try {
    reply = asRecord(
      await http.post(apiUrl(QUARK_PROFILE, '/1/clouddrive/file/rename'), {
        params: clientKeys(QUARK_PROFILE),
        body: JSON.stringify({ fid: file.fid, file_name: newName }),
        headers: { 'Content-Type': 'application/json' },
      }),
    )
  } catch (error) {
    const message = messageOf(error)
    return { success: false, message: message || '重命名失败', error: message, data }
  }
  if (reply.code === 0) return { success: true, message: '重命名成功', data: { ...data, response: reply } }
  return { success: false, message: replyMessage(reply) || '重命名失败', error: `code: ${text(reply.code)}`, data }
}
