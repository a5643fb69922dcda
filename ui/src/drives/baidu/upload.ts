// The Baidu drive's upload service over the open platform: slice MD5s,
// precreate, locate, slice uploads and create. Precreate and create go
// through the page's HTTP client; digests, locate and the slices are native
// commands given the local path, so file content never passes the page.
import { command } from './commands'
import { NativeHttpClient } from '../../bridge/http'
import { text } from '../../bridge/json'
import { baseName, throwIfAborted, type UploadOptions, uploadWalkedFolder, type FileProgressFn, type FolderProgressFn, type UploadFailure, type UploadSuccess } from '../common/upload'
import { collapseSlashes, errnoOf, FORM_TYPE, JSON_ACCEPT, OPEN_USER_AGENT, panUrl, readJsonReply } from './common'
import { AUTHORISATION_EXPIRED, NEEDS_OPEN_PLATFORM, storeTokenSource, type BaiduTokenSource } from './officialFiles'

export const NEEDS_OPEN_PLATFORM_FOR_UPLOAD = `${NEEDS_OPEN_PLATFORM}后再上传`

const BASE_SLICE = 4 * 1024 * 1024
const MAX_SLICES = 1024

export interface Slice {
  offset: number
  length: number
}

/** 4 MiB slices, doubled until the file needs at most 1024; an empty file is one empty slice. */
export function slicesOf(size: number): { sliceSize: number; slices: Slice[] } {
  let sliceSize = BASE_SLICE
  while (size > sliceSize * MAX_SLICES) sliceSize *= 2
  const count = size === 0 ? 1 : Math.ceil(size / sliceSize)
  const slices = Array.from({ length: count }, (_, k) => {
    const offset = k * sliceSize
    return { offset, length: Math.min(offset + sliceSize, size) - offset }
  })
  return { sliceSize, slices }
}

/** The drive path of a file: the target folder ("/" when empty), the sub-folder, the name; runs of "/" made one. */
export function remotePathOf(targetFolder: string, subFolder: string, fileName: string): string {
  const base = (targetFolder || '/').replace(/\/+$/, '')
  return collapseSlashes(`${base}${subFolder ? `/${subFolder}` : ''}/${fileName}`)
}

function form(fields: [string, string][]): string {
  return new URLSearchParams(fields).toString()
}

export interface BaiduUploadOptions {
  tokens?: BaiduTokenSource
}

export class BaiduUploadService {
  readonly diskType = 'baidu'
  readonly httpClient = new NativeHttpClient({ 'User-Agent': OPEN_USER_AGENT, Accept: JSON_ACCEPT, 'Content-Type': FORM_TYPE })
  private readonly tokens: BaiduTokenSource
  /** The slot whose tokens it reads; the active slot until one is given. */
  private slotId?: number

  /** The credential is not used: the token is read afresh for every upload. */
  constructor(_credential?: string, options: BaiduUploadOptions = {}) {
    this.tokens = options.tokens ?? storeTokenSource()
  }

  updateCookie(_cookie?: string): void {}

  setSlotId(slotId?: number): void {
    this.slotId = slotId
  }

  /** The access token of its slot. */
  getToken(): string {
    const token = this.tokens.accessToken(this.slotId)
    if (!token) throw new Error(NEEDS_OPEN_PLATFORM_FOR_UPLOAD)
    return token
  }

  async uploadFile(
    localPath: string,
    targetFolder: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
    subFolder = '',
    options: UploadOptions = {},
  ): Promise<UploadSuccess> {
    const fileName = options.fileName || baseName(localPath)
    const remotePath = remotePathOf(targetFolder, subFolder, fileName)
    const stat = await command('quark_file_stat', { filePath: localPath })
    const size = Number(stat?.size) || 0
    // rtype 3 replaces a file of the same path; 1 has the drive give the new one a free name.
    return this.doUpload(localPath, remotePath, fileName, size, onProgress, abortSignal, false, options.keepExisting ? '1' : '3')
  }

  async doUpload(
    localPath: string,
    remotePath: string,
    fileName: string,
    size: number,
    onProgress: FileProgressFn | undefined,
    abortSignal: AbortSignal | undefined,
    retried: boolean,
    rtype = '3',
  ): Promise<UploadSuccess> {
    const token = this.getToken()
    onProgress?.({ fileName, doneBytes: 0, totalBytes: size, percentage: 0 })
    const { slices } = slicesOf(size)
    const blockList: string[] = []
    for (const slice of slices) {
      throwIfAborted(abortSignal)
      blockList.push(await command('file_slice_md5', { filePath: localPath, offset: slice.offset, length: slice.length }))
    }

    const precreate = readJsonReply(
      await this.httpClient.post(`${panUrl('/rest/2.0/xpan/file')}?method=precreate&access_token=${token}`, {
        body: form([
          ['path', remotePath],
          ['size', String(size)],
          ['isdir', '0'],
          ['autoinit', '1'],
          ['rtype', rtype],
          ['block_list', JSON.stringify(blockList)],
        ]),
      }),
    )
    const precreateErrno = errnoOf(precreate)
    if (precreateErrno === -6 && !retried) {
      if (!(await this.tokens.refresh(this.slotId))) throw new Error(AUTHORISATION_EXPIRED)
      return this.doUpload(localPath, remotePath, fileName, size, onProgress, abortSignal, true, rtype)
    }
    const uploadid = text(precreate.uploadid)
    if (precreateErrno !== 0 || !uploadid) throw new Error(`预上传失败，errno=${precreateErrno ?? 'n/a'}`)

    let uploadHost = ''
    try {
      uploadHost = await command('baidu_official_locate_upload', { accessToken: token, path: remotePath, uploadid })
    } catch (error) {
      console.warn('[BaiduUpload] locateupload 失败，使用默认上传节点:', error)
    }

    const sliceMd5s: string[] = []
    for (const [k, slice] of slices.entries()) {
      throwIfAborted(abortSignal)
      sliceMd5s.push(
        await command('baidu_official_upload_slice', {
          accessToken: token,
          uploadHost,
          path: remotePath,
          uploadid,
          partseq: k,
          filePath: localPath,
          offset: slice.offset,
          length: slice.length,
        }),
      )
      onProgress?.({ fileName, doneBytes: Math.min(slice.offset + slice.length, size), totalBytes: size, percentage: ((k + 1) / slices.length) * 100 })
    }

    const created = readJsonReply(
      await this.httpClient.post(`${panUrl('/rest/2.0/xpan/file')}?method=create&access_token=${token}`, {
        body: form([
          ['path', remotePath],
          ['size', String(size)],
          ['isdir', '0'],
          ['rtype', rtype],
          ['uploadid', uploadid],
          ['block_list', JSON.stringify(sliceMd5s)],
        ]),
      }),
    )
    const createErrno = errnoOf(created)
    if (createErrno !== 0) {
      const errmsg = text(created.errmsg)
      throw new Error(`创建文件失败，errno=${createErrno ?? 'n/a'}${errmsg ? ` ${errmsg}` : ''}`)
    }
    onProgress?.({ fileName, doneBytes: size, totalBytes: size, percentage: 100 })
    // The name the file arrived under (another one when the drive renamed it).
    const arrived = baseName(text(created.path)) || fileName
    const hasFid = created.fs_id !== undefined && created.fs_id !== null
    return hasFid ? { success: true, fid: String(created.fs_id), fileName: arrived, message: '上传成功' } : { success: true, fileName: arrived, message: '上传成功' }
  }

  /**
   * Uploads a local folder: each file goes under the target folder into the
   * drive-side folder the walk names for it, which starts with the walked
   * folder's own name (so "photos/trip/b.jpg" lands in "<target>/photos/trip").
   */
  uploadFolder(
    localDir: string,
    targetFolder: string,
    onProgress?: FolderProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<(UploadSuccess | UploadFailure)[]> {
    return uploadWalkedFolder(localDir, (path, dirName) => this.uploadFile(path, targetFolder, undefined, abortSignal, dirName), onProgress, abortSignal)
  }
}
