// The UC drive's side of the fid protocol: its own hosts, and every
// request (share reading included) on its API host.
import type { FidDriveProfile } from '../common/fid/protocol'

export const UC_PROFILE: FidDriveProfile = Object.freeze({
  label: 'Uc',
  pr: 'UCBrowser',
  apiRole: 'uc_api',
  shareApiRole: 'uc_api',
  webRole: 'uc_pan',
  invalidShareLinkText: '请输入有效的UC网盘分享链接',
  browserUserAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
})
