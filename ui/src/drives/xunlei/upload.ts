// Xunlei uploads: the file's content hash, the drive's upload creation, then
// nothing (the drive already holds the content), a form post, or the
// part-wise upload to the object store, all through the core's commands.
import { command, type XunleiUploadCredential } from './commands'
import { listen, type UnlistenFn } from '../../bridge/event'
import type { UploadService } from '../contract'
import { baseName, messageOf, mimeTypeOf, throwIfAborted, type FileProgressFn, type FolderProgressFn, type UploadFailure, type UploadOptions, type UploadSuccess } from '../common/upload'
import { XunleiCredentialHolder, xunleiParentId } from './client'
import { discardUnfinished, forgetUnfinished, recordIntent, recordUnfinished, replaceUnfinished } from './unfinishedUploads'

/** Files of this size and above go up in parts. */
export const XUNLEI_RESUMABLE_BYTES = 16 * 1024 * 1024
export const XUNLEI_UPLOAD_PROGRESS_EVENT = 'xunlei-upload-progress'
export const NO_OSS_CREDENTIALS = '迅雷未返回 OSS 分片凭证'
export const NO_UPLOAD_FORM = '迅雷未返回上传表单'
export const REMOTE_FOLDER_FAILED = '建远端目录失败: '

interface UploadProgressPayload {
  file_path?: string
  uploaded?: number
  total?: number
  percentage?: number
}

export interface XunleiUploadResult extends UploadSuccess {
  fid: string
}

export class XunleiUpload extends XunleiCredentialHolder implements UploadService {
  async uploadFile(
    localPath: string,
    parentId: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
    _subFolder?: string,
    options: UploadOptions = {},
  ): Promise<XunleiUploadResult> {
    const tokens = this.tokens()
    throwIfAborted(abortSignal)
    const fileName = options.fileName || baseName(localPath)
    onProgress?.({ fileName, doneBytes: 0, totalBytes: 0, percentage: 0 })
    const { gcid, size } = await command('xunlei_file_gcid', { filePath: localPath })
    const bytes = Number(size) || 0
    const uploadType = bytes >= XUNLEI_RESUMABLE_BYTES ? 'UPLOAD_TYPE_RESUMABLE' : 'UPLOAD_TYPE_FORM'
    const parent = xunleiParentId(parentId)
    await replaceUnfinished(tokens, parent, fileName)
    // Recorded before it is sent: the drive makes the file on receipt, and an answer may never come back here.
    const intent = recordIntent(parent, fileName)
    const credential = await command('xunlei_create_upload', { ...tokens, parentId: parent, name: fileName, gcid, size, uploadType })
    if (credential?.success !== true) {
      forgetUnfinished(intent)
      throw new Error(credential?.message || '迅雷建文件失败')
    }
    const done = (message: string, instant = false): XunleiUploadResult => {
      onProgress?.({ fileName, doneBytes: bytes, totalBytes: bytes, percentage: 100, ...(instant ? { instantUpload: true as const } : {}) })
      return { success: true, fid: credential.file_id, fileName, message, ...(instant ? { instantUpload: true as const } : {}) }
    }
    if (credential.complete) {
      forgetUnfinished(intent)
      return done('秒传命中', true)
    }
    // The drive holds the file now, empty until the upload ends.
    const announced = { fileId: credential.file_id, parentId: parent, name: fileName }
    if (announced.fileId) recordUnfinished(announced)
    try {
      throwIfAborted(abortSignal)
      if (credential.form_url) {
        await command('xunlei_oss_post_object', { url: credential.form_url, fields: credential.form_fields ?? {}, filePath: localPath, contentType: mimeTypeOf(fileName) })
      } else if (credential.upload_type === 'UPLOAD_TYPE_RESUMABLE' || uploadType === 'UPLOAD_TYPE_RESUMABLE') {
        await this.uploadParts(localPath, fileName, credential, onProgress)
      } else {
        throw new Error(NO_UPLOAD_FORM)
      }
    } catch (error) {
      await discardUnfinished(tokens, announced.fileId ? announced : intent)
      throw error
    }
    forgetUnfinished(announced.fileId ? announced : intent)
    return done(credential.form_url ? '上传成功' : '上传成功(分片)')
  }

  private async uploadParts(localPath: string, fileName: string, credential: XunleiUploadCredential, onProgress?: FileProgressFn): Promise<void> {
    const { oss_access_key_id, oss_access_key_secret, oss_security_token, oss_bucket, oss_endpoint, oss_key } = credential
    if (!oss_access_key_id || !oss_access_key_secret || !oss_bucket || !oss_endpoint || !oss_key) throw new Error(NO_OSS_CREDENTIALS)
    let unlisten: UnlistenFn | null = null
    if (onProgress) {
      unlisten = await listen<UploadProgressPayload>(XUNLEI_UPLOAD_PROGRESS_EVENT, (event) => {
        const payload = event.payload
        if (payload?.file_path !== localPath) return
        const doneBytes = Number(payload.uploaded) || 0
        const totalBytes = Number(payload.total) || 0
        onProgress({ fileName, doneBytes, totalBytes, percentage: Number(payload.percentage) || 0 })
      })
    }
    try {
      await command('xunlei_oss_multipart_upload', {
        accessKeyId: oss_access_key_id,
        accessKeySecret: oss_access_key_secret,
        securityToken: oss_security_token,
        bucket: oss_bucket,
        endpoint: oss_endpoint,
        key: oss_key,
        filePath: localPath,
      })
    } finally {
      if (unlisten) await unlisten()
    }
  }

  /**
   * Every file of a local folder into the same folders below `parentId`
   * (the walked folder's own name first), each remote folder made once.
   */
  async uploadFolder(localDir: string, parentId: string, onProgress?: FolderProgressFn, abortSignal?: AbortSignal): Promise<(XunleiUploadResult | UploadFailure)[]> {
    const tokens = this.tokens()
    const entries = await command('xunlei_walk_dir', { dir: localDir })
    const made = new Map<string, string>([['', xunleiParentId(parentId)]])
    const folderOf = async (dirName: string): Promise<string> => {
      const parts = dirName.split(/[/\\]/).filter((part) => part !== '')
      let path = ''
      let id = made.get('')!
      for (const part of parts) {
        path = path ? `${path}/${part}` : part
        const known = made.get(path)
        if (known !== undefined) {
          id = known
          continue
        }
        const reply = await command('xunlei_mkdir', { ...tokens, parentId: id, name: part })
        if (reply?.success !== true || !reply.id) throw new Error(`${REMOTE_FOLDER_FAILED}${path}`)
        made.set(path, (id = reply.id))
      }
      return id
    }
    const results: (XunleiUploadResult | UploadFailure)[] = []
    for (const [index, entry] of entries.entries()) {
      if (abortSignal?.aborted) break
      const fileName = baseName(entry.path)
      onProgress?.({ status: '上传中', currentFile: fileName, completed: index, total: entries.length })
      try {
        results.push(await this.uploadFile(entry.path, await folderOf(entry.dirName), undefined, abortSignal))
      } catch (error) {
        results.push({ success: false, fileName, message: messageOf(error) })
      }
    }
    onProgress?.({ status: '完成', completed: entries.length, total: entries.length })
    return results
  }
}
