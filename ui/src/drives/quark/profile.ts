// The Quark drive's side of the fid protocol.
import type { FidDriveProfile } from '../common/fid/protocol'

export const QUARK_PROFILE: FidDriveProfile = Object.freeze({
  label: 'Quark',
  pr: 'ucpro',
  apiRole: 'quark_api',
  shareApiRole: 'quark_share_api',
  webRole: 'quark_pan',
  invalidShareLinkText: '请输入有效的夸克网盘分享链接',
  browserUserAgent:
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.18.0 Chrome/112.0.5615.165 Electron/24.1.3.8 Safari/537.36 Channel/pckk_other_ch',
})
