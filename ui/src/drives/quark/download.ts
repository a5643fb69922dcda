// The Quark drive's download service: the fid-protocol downloads with the
// desktop client's identity.
import { FidDownloadService, fidDownloadHeaders, type FidDownloadProfile, type FidDownloadTimings } from '../common/fid/download'
import { QUARK_PROFILE } from './profile'

export const QUARK_DOWNLOAD_PROFILE: FidDownloadProfile = Object.freeze({
  drive: 'quark',
  protocol: QUARK_PROFILE,
  tag: 'QuarkDownload',
  userAgent: QUARK_PROFILE.browserUserAgent,
})

/** The headers of every Quark download after its cookie. */
export const quarkDownloadHeaders = (): Record<string, string> => fidDownloadHeaders(QUARK_DOWNLOAD_PROFILE)

export class QuarkDownloadService extends FidDownloadService {
  constructor(cookie = '', timings: Partial<FidDownloadTimings> = {}) {
    super(QUARK_DOWNLOAD_PROFILE, cookie, timings)
  }
}
