// The Quark drive's upload service: form, multipart and streamed uploads.
import { FidUploadService, UPLOAD_JSON_TYPE, type FidUploadOptions, type FidUploadProfile, type RangeSource } from '../common/fid/upload'
import type { FileProgressFn, UploadSuccess } from '../common/upload'
import { QUARK_PROFILE } from './profile'

const QUARK_UPLOAD: FidUploadProfile = Object.freeze({
  diskType: 'quark',
  drive: QUARK_PROFILE,
  headers: Object.freeze({ 'Content-Type': UPLOAD_JSON_TYPE }),
  finishAfterMultipart: true,
})

export class QuarkUpload extends FidUploadService {
  constructor(cookie = '', options: FidUploadOptions = {}) {
    super(QUARK_UPLOAD, cookie, options)
  }

  /** Moves a remote file readable by ranges into the folder, through part files in `tempDir`. */
  uploadFileStreamed(
    source: RangeSource,
    targetFid: string,
    fileName: string,
    tempDir: string,
    onProgress?: FileProgressFn,
    abortSignal?: AbortSignal,
  ): Promise<UploadSuccess> {
    return this.streamFromRanges(source, targetFid, fileName, tempDir, onProgress, abortSignal)
  }
}
