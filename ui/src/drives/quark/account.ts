// The Quark account service and the account manager's Quark sign-ins.
import { command } from './commands'
import { endpoint } from '../../bridge/endpoints'
import { CasAuthService, casCookieMethod, casQrMethod, casUserLookup } from '../common/casAccount'
import type { AccountSignInMethod } from '../types'

export class QuarkAuthService extends CasAuthService {
  constructor(cookie: string) {
    super('quark_pan', '[QuarkAuthService]', cookie)
  }
}

/** What the Quark app scans: the short link carrying the QR token. */
export function qrTextForQuark(token: string): string {
  return (
    `${endpoint('quark_short_link')}/4_eMHBJ?token=${token}&client_id=532&ssb=weblogin&uc_param_str=` +
    '&uc_biz_str=S%3Acustom%7COPT%3ASAREA%400%7COPT%3AIMMERSIVE%401%7COPT%3ABACK_BTN_STYLE%400'
  )
}

export const lookUpQuarkUser = casUserLookup((cookie) => new QuarkAuthService(cookie))

export const quarkSignInMethods: readonly AccountSignInMethod[] = Object.freeze([
  casCookieMethod('请粘贴您的夸克网盘Cookie...', '夸克网盘'),
  casQrMethod({
    disk: 'quark',
    startedText: '二维码获取成功，请使用夸克APP扫描',
    qrText: qrTextForQuark,
    start: () => command('quark_qr_get_token'),
    check: (sessionId) => command('quark_qr_check_status', { sessionId }),
  }),
])
