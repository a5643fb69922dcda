// The UC drive's download service: the fid-protocol downloads on the UC
// hosts with a browser's user agent.
import { FidDownloadService, fidDownloadHeaders, type FidDownloadProfile, type FidDownloadTimings } from '../common/fid/download'
import { UC_PROFILE } from './profile'

export const UC_DOWNLOAD_PROFILE: FidDownloadProfile = Object.freeze({
  drive: 'uc',
  protocol: UC_PROFILE,
  tag: 'UcDownload',
  userAgent: UC_PROFILE.browserUserAgent,
})

/** The headers of every UC download after its cookie. */
export const ucDownloadHeaders = (): Record<string, string> => fidDownloadHeaders(UC_DOWNLOAD_PROFILE)

export class UcDownloadService extends FidDownloadService {
  constructor(cookie = '', timings: Partial<FidDownloadTimings> = {}) {
    super(UC_DOWNLOAD_PROFILE, cookie, timings)
  }
}
