// The upload service of the drives that speak the fid protocol (Quark, UC):
// the drive's pre-upload, per-request signing, hash update and finish calls
// go through the page's HTTP client; every touch of the local file is a
// native command, so file contents never pass through the page. Files under
// 8 MiB go up as one form, larger ones in parts of the drive's size; a
// remote file can be streamed up by byte ranges through part files.
import { getConfigService } from '../../../config/access'
import { type FileHashes, type FileStat } from '../../../bridge/commands'
import { command } from './commands'
import { endpoint } from '../../../bridge/endpoints'
import { remove } from '../../../bridge/fs'
import { NativeHttpClient } from '../../../bridge/http'
import { join } from '../../../bridge/path'
import type { DiskType } from '../../../config/driveIds'
import { asRecord, num, text, type FidDriveProfile, type Json } from './protocol'
import {
  baseName,
  hexToBase64,
  latin1Base64,
  mimeTypeOf,
  throwIfAborted,
  uploadWalkedFolder,
  type FileProgressFn,
  type FolderProgressFn,
  type UploadFailure,
  type UploadOptions,
  type UploadSuccess,
} from '../upload'

export const MULTIPART_THRESHOLD = 8 * 1024 * 1024
export const OSS_USER_AGENT = 'aliyun-sdk-js/6.0.0 Quark'
export const UPLOAD_JSON_TYPE = 'application/json;charset=UTF-8'
const TAG = '[QuarkUpload]'

/** What one drive's upload service differs in. */
export interface FidUploadProfile {
  diskType: DiskType
  drive: FidDriveProfile
  /** Default headers besides `Cookie`, in order. */
  headers: Readonly<Record<string, string>>
  /** Whether a multipart upload ends with the drive's finish call (and so knows its fid). */
  finishAfterMultipart: boolean
}

export interface FidUploadOptions {
  /** Milliseconds since the epoch. */
  now?: () => number
}

/** A remote file readable by byte ranges. */
export interface RangeSource {
  url: string
  headers: Record<string, string>
  size: number
}

interface Part {
  number: number
  offset: number
  length: number
}

interface SentPart {
  number: number
  etag: string
}

interface Signed {
  url: string
  headers: Record<string, string>
}

interface LocalFacts {
  size: number
  mtime: number
  ctime: number
}

function refusal(step: string, reply: Json): Error {
  return new Error(`${step} 失败: code=${text(reply.code)} ${text(reply.message)}`)
}

const codeIsZero = (reply: Json) => reply.code !== undefined && reply.code !== null && Number(reply.code) === 0

/** Parts numbered from 1, each `partSize` bytes, the last one the remainder. */
export function partsOf(size: number, partSize: number): Part[] {
  const parts: Part[] = []
  for (let offset = 0, number = 1; offset < size; offset += partSize, number++) {
    parts.push({ number, offset, length: Math.min(partSize, size - offset) })
  }
  return parts
}

/** The closing body of a multipart upload, parts by number, ETags as received. */
export function completeBody(parts: readonly SentPart[]): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<CompleteMultipartUpload>']
  for (const part of [...parts].sort((a, b) => a.number - b.number)) {
    lines.push('<Part>', `<PartNumber>${part.number}</PartNumber>`, `<ETag>${part.etag}</ETag>`, '</Part>')
  }
  return `${lines.join('\n')}\n</CompleteMultipartUpload>`
}

function callbackBase64(data: Json): string {
  return latin1Base64(JSON.stringify(data.callback) ?? '')
}

function httpsUploadUrl(data: Json): string {
  return text(data.upload_url).replace('http:', 'https:')
}

export class FidUploadService {
  readonly diskType: FidUploadProfile['diskType']
  readonly httpClient: NativeHttpClient
  cookie = ''
  protected readonly now: () => number

  constructor(
    protected readonly profile: FidUploadProfile,
    cookie: string,
    options: FidUploadOptions = {},
  ) {
    this.diskType = profile.diskType
    this.now = options.now ?? Date.now
    this.httpClient = new NativeHttpClient({ ...profile.headers })
    this.cookie = cookie
    if (cookie) this.updateCookie(cookie)
    else void this.loadCookie()
  }

  async loadCookie(): Promise<void> {
    try {
      const cookie = getConfigService().getDiskCredentials(this.diskType)?.cookie
      if (cookie) this.updateCookie(cookie)
    } catch (error) {
      console.error(`${TAG} 加载 cookie 失败:`, error)
    }
  }

  updateCookie(cookie: string): void {
    this.cookie = cookie
    this.httpClient.setDefaultHeaders({ ...this.profile.headers, Cookie: cookie })
  }

  async driveRequest(method: string, path: string, data: unknown, query: Record<string, string> = {}): Promise<Json> {
    const reply = await this.httpClient.request(method, endpoint(this.profile.drive.apiRole) + path, {
      params: { pr: this.profile.drive.pr, fr: 'pc', ...query },
      data,
      preserveRawCookie: true,
      headers: { Cookie: this.cookie },
    })
    return asRecord(reply)
  }

  /** The current time as an RFC 1123 date in GMT. */
  ossHttpDate(): string {
    return new Date(this.now()).toUTCString()
  }

  /** The object's address: the upload host behind the bucket, query members set and sorted. */
  buildOssUrl(data: Json, query: Record<string, string | number | undefined>): string {
    const url = new URL(text(data.obj_key), httpsUploadUrl(data))
    url.hostname = `${text(data.bucket)}.${url.hostname}`
    for (const [name, value] of Object.entries(query)) if (value !== undefined) url.searchParams.set(name, String(value))
    url.searchParams.sort()
    return url.toString()
  }

  /** The signed header set of one object-storage request; the drive signs the text. */
  async ossAuthHeaders(method: string, url: string, data: Json, extra: Record<string, string> = {}): Promise<Record<string, string>> {
    const headers: Record<string, string> = { 'x-oss-date': this.ossHttpDate(), 'x-oss-user-agent': OSS_USER_AGENT, ...extra }
    const lookup = (name: string) => Object.entries(headers).find(([key]) => key.toLowerCase() === name)?.[1] ?? ''
    const canonical = Object.entries(headers)
      .map(([name, value]) => [name.toLowerCase(), value.trim()] as const)
      .filter(([name]) => name.startsWith('x-oss-'))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([name, value]) => `${name}:${value}`)
    const parsed = new URL(url)
    const resource = `/${text(data.bucket)}${parsed.pathname}${parsed.search}`
    const authMeta = [method.toUpperCase(), lookup('content-md5'), lookup('content-type'), lookup('x-oss-date'), ...canonical, resource].join('\n')
    const reply = await this.driveRequest('POST', '/1/clouddrive/file/upload/auth', {
      task_id: data.task_id,
      auth_info: data.auth_info,
      auth_meta: authMeta,
    })
    if (!codeIsZero(reply)) throw refusal('upload/auth', reply)
    return { ...headers, authorization: text(asRecord(reply.data).auth_key) }
  }

  async uploadFile(
    localPath: string,
    targetFid: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
    dirName = '',
    options: UploadOptions = {},
  ): Promise<UploadSuccess> {
    const fileName = options.fileName || baseName(localPath)
    onProgress?.({ fileName, doneBytes: 0, totalBytes: 0, percentage: 0 })
    const facts = this.localFacts(await command('quark_file_stat', { filePath: localPath }))
    if (facts.size >= MULTIPART_THRESHOLD) {
      return this.uploadMultipart(localPath, fileName, targetFid, facts, dirName, onProgress, abortSignal)
    }
    const hashes = await command('quark_file_hashes', { filePath: localPath })
    return this.uploadForm(localPath, fileName, targetFid, facts, { md5: hashes.md5, sha1: hashes.sha1 }, dirName, onProgress)
  }

  private localFacts(stat: FileStat): LocalFacts {
    const size = num(stat?.size)
    const at = (value: unknown) => {
      const ms = Number(value)
      return Number.isFinite(ms) && ms !== 0 ? Math.floor(ms) : 0
    }
    const mtime = at(stat?.mtime) || this.now()
    const ctime = at(stat?.ctime) || mtime
    return { size, mtime, ctime }
  }

  private instant(fileName: string, size: number, fid: unknown, onProgress?: FileProgressFn): UploadSuccess {
    onProgress?.({ fileName, doneBytes: size, totalBytes: size, percentage: 100, instantUpload: true })
    return { success: true, fid: text(fid), fileName, instantUpload: true, message: '秒传命中' }
  }

  async uploadForm(
    localPath: string,
    fileName: string,
    targetFid: string,
    facts: LocalFacts,
    hashes: FileHashes,
    dirName: string,
    onProgress?: FileProgressFn,
  ): Promise<UploadSuccess> {
    const contentType = mimeTypeOf(fileName)
    const pre = await this.driveRequest(
      'POST',
      '/1/clouddrive/file/formupload/pre',
      {
        sha1: hashes.sha1,
        md5: hashes.md5,
        size: facts.size,
        pdir_fid: targetFid,
        file_name: fileName,
        format_type: contentType,
        dir_name: dirName,
        l_created_at: facts.ctime,
        l_updated_at: facts.mtime,
        file_local_path: localPath,
      },
      { mi: '' },
    )
    if (!codeIsZero(pre)) throw refusal('formupload/pre', pre)
    const data = asRecord(pre.data)
    if (data.finish === true) return this.instant(fileName, facts.size, data.fid, onProgress)

    const auth = asRecord(data.upload_auth)
    const fields = {
      key: text(data.obj_key),
      policy: text(auth.policy),
      OSSAccessKeyId: text(auth.key_id),
      success_action_status: '200',
      signature: text(auth.auth_key),
      callback: callbackBase64(data),
    }
    await command('quark_oss_post_object', { url: httpsUploadUrl(data), fields, filePath: localPath, contentType })
    const fid = await this.finish(data)
    onProgress?.({ fileName, doneBytes: facts.size, totalBytes: facts.size, percentage: 100 })
    return { success: true, fid, fileName, message: '上传成功' }
  }

  private async finish(data: Json): Promise<string> {
    const reply = await this.driveRequest('POST', '/1/clouddrive/file/upload/finish', { obj_key: data.obj_key, task_id: data.task_id })
    if (!codeIsZero(reply)) throw refusal('upload/finish', reply)
    return text(asRecord(reply.data).fid)
  }

  /** The multipart pre-upload; its data and part size, or an instant result. */
  private async preUpload(body: Json, fileName: string, size: number, onProgress?: FileProgressFn) {
    const pre = await this.driveRequest('POST', '/1/clouddrive/file/upload/pre', body, { mi: '' })
    if (!codeIsZero(pre)) throw refusal('upload/pre', pre)
    const data = asRecord(pre.data)
    if (data.finish === true) return { instant: this.instant(fileName, size, data.fid, onProgress) }
    const partSize = num(asRecord(pre.metadata).part_size)
    if (!partSize) throw new Error('upload/pre 缺少 metadata.part_size')
    return { data, partSize }
  }

  private multipartBody(size: number, targetFid: string, fileName: string, dirName: string, created: number, updated: number, localPath: string): Json {
    return {
      size,
      pdir_fid: targetFid,
      file_name: fileName,
      format_type: mimeTypeOf(fileName),
      dir_name: dirName,
      ccp_hash_update: true,
      parallel_upload: false,
      l_created_at: created,
      l_updated_at: updated,
      file_local_path: localPath,
    }
  }

  private async signPart(data: Json, number: number, contentType: string): Promise<Signed> {
    const url = this.buildOssUrl(data, { partNumber: number, uploadId: text(data.upload_id) })
    return { url, headers: await this.ossAuthHeaders('PUT', url, data, { 'content-type': contentType }) }
  }

  /** The drive's hash update; the instant result when it already holds the content. */
  private async updateHash(data: Json, hashes: FileHashes, fileName: string, size: number, onProgress?: FileProgressFn) {
    const reply = await this.driveRequest('POST', '/1/clouddrive/file/update/hash', { task_id: data.task_id, md5: hashes.md5, sha1: hashes.sha1 })
    const answer = asRecord(reply.data)
    return codeIsZero(reply) && answer.finish === true ? this.instant(fileName, size, answer.fid, onProgress) : null
  }

  private reportPart(onProgress: FileProgressFn | undefined, fileName: string, part: Part, done: number, count: number, size: number): void {
    onProgress?.({ fileName, doneBytes: part.offset + part.length, totalBytes: size, percentage: (done / count) * 100 })
  }

  /** The closing request, signed, and the drive's finish where the drive wants it; the new fid or undefined. */
  private async complete(data: Json, sent: SentPart[]): Promise<string | undefined> {
    const body = completeBody(sent)
    const md5 = await command('calculate_file_md5', { fileData: [...new TextEncoder().encode(body)] })
    const url = this.buildOssUrl(data, { uploadId: text(data.upload_id) })
    const headers = await this.ossAuthHeaders('POST', url, data, {
      'content-type': 'application/xml',
      'content-md5': hexToBase64(md5),
      'x-oss-callback': callbackBase64(data),
    })
    await command('quark_oss_complete', { url, headers, body })
    return this.profile.finishAfterMultipart ? this.finish(data) : undefined
  }

  async uploadMultipart(
    localPath: string,
    fileName: string,
    targetFid: string,
    facts: LocalFacts,
    dirName: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<UploadSuccess> {
    const size = facts.size
    const pre = await this.preUpload(
      this.multipartBody(size, targetFid, fileName, dirName, facts.ctime, facts.mtime, localPath),
      fileName,
      size,
      onProgress,
    )
    if (pre.instant) return pre.instant
    const { data, partSize } = pre
    const contentType = mimeTypeOf(fileName)

    // The whole-file digests are computed beside the parts; the drive is
    // asked about them once, as soon as they are known.
    let hashes: FileHashes | null = null
    const hashing = command('quark_file_hashes', { filePath: localPath }).then(
      (facts) => {
        hashes = { md5: facts.md5, sha1: facts.sha1 }
      },
      (error) => console.warn(`${TAG} 并发算 hash 失败:`, error),
    )
    let checked = false
    const hashCheck = async () => {
      if (checked || !hashes) return null
      checked = true
      return this.updateHash(data, hashes, fileName, size, onProgress)
    }

    const parts = partsOf(size, partSize)
    const sent: SentPart[] = []
    let signing = this.signPart(data, 1, contentType)
    signing.catch(() => {})
    for (const [index, part] of parts.entries()) {
      throwIfAborted(abortSignal)
      const instant = await hashCheck()
      if (instant) return instant
      const signed = await signing
      const putting = command('quark_oss_put_part', { url: signed.url, headers: signed.headers, filePath: localPath, offset: part.offset, length: part.length })
      if (index + 1 < parts.length) {
        signing = this.signPart(data, part.number + 1, contentType)
        signing.catch(() => {})
      }
      sent.push({ number: part.number, etag: await putting })
      this.reportPart(onProgress, fileName, part, index + 1, parts.length, size)
    }
    if (!checked) {
      await hashing
      const instant = await hashCheck()
      if (instant) return instant
    }

    const fid = await this.complete(data, sent)
    onProgress?.({ fileName, doneBytes: size, totalBytes: size, percentage: 100 })
    return fid === undefined ? { success: true, fileName, message: '上传成功(分片)' } : { success: true, fid, fileName, message: '上传成功(分片)' }
  }

  /**
   * Moves a remote file into the drive part by part: each range is fetched
   * into a part file (feeding the hash session), sent, and deleted.
   */
  protected async streamFromRanges(
    source: RangeSource,
    targetFid: string,
    fileName: string,
    tempDir: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<UploadSuccess> {
    const size = num(source?.size)
    if (!(size > 0)) throw new Error('源文件大小未知，无法流式上传')
    const now = this.now()
    onProgress?.({ fileName, doneBytes: 0, totalBytes: size, percentage: 0 })
    const pre = await this.preUpload(this.multipartBody(size, targetFid, fileName, '', now, now, ''), fileName, size, onProgress)
    if (pre.instant) return pre.instant
    const { data, partSize } = pre
    const contentType = mimeTypeOf(fileName)
    const hashId = `stream_${text(data.task_id)}_${now}`
    const stem = `qpart_${text(data.task_id)}_${now}`.replace(/[^A-Za-z0-9_-]/g, '_')

    let sessionFinished = false
    try {
      const parts = partsOf(size, partSize)
      const sent: SentPart[] = []
      for (const [index, part] of parts.entries()) {
        throwIfAborted(abortSignal)
        const partFile = await join(tempDir, `.${stem}_${part.number}`)
        try {
          await command('download_range_to_file', {
            url: source.url,
            headers: source.headers,
            offset: part.offset,
            length: part.length,
            filePath: partFile,
            hashId,
          })
          const signed = await this.signPart(data, part.number, contentType)
          const etag = await command('quark_oss_put_part', { url: signed.url, headers: signed.headers, filePath: partFile, offset: 0, length: part.length })
          sent.push({ number: part.number, etag })
        } finally {
          await remove(partFile).catch((error: unknown) => console.warn(`${TAG} 删除流式临时片失败:`, error))
        }
        this.reportPart(onProgress, fileName, part, index + 1, parts.length, size)
      }

      const digests = await command('stream_hash_finish', { hashId })
      sessionFinished = true
      const instant = await this.updateHash(data, digests, fileName, size, onProgress)
      if (instant) return instant

      const fid = await this.complete(data, sent)
      onProgress?.({ fileName, doneBytes: size, totalBytes: size, percentage: 100 })
      return { success: true, fid, fileName, message: '上传成功(流式)' }
    } finally {
      if (!sessionFinished) await command('stream_hash_finish', { hashId }).catch(() => {})
    }
  }

  uploadFolder(
    localDir: string,
    targetFid: string,
    onProgress?: FolderProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<(UploadSuccess | UploadFailure)[]> {
    return uploadWalkedFolder(localDir, (path, dirName) => this.uploadFile(path, targetFid, undefined, abortSignal, dirName), onProgress, abortSignal)
  }
}

