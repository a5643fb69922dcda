// The UC drive's upload service: form and multipart uploads (a multipart
// upload ends with the closing request, so its result carries no fid).
import { FidUploadService, UPLOAD_JSON_TYPE, type FidUploadOptions, type FidUploadProfile } from '../common/fid/upload'
import { UC_PROFILE } from './profile'

const UC_UPLOAD: FidUploadProfile = Object.freeze({
  diskType: 'uc',
  drive: UC_PROFILE,
  headers: Object.freeze({ 'Content-Type': UPLOAD_JSON_TYPE, 'User-Agent': UC_PROFILE.browserUserAgent }),
  finishAfterMultipart: false,
})

export class UcUpload extends FidUploadService {
  constructor(cookie = '', options: FidUploadOptions = {}) {
    super(UC_UPLOAD, cookie, options)
  }
}
