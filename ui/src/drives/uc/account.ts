// The UC account service and the account manager's UC sign-ins.
import { command } from './commands'
import { endpoint } from '../../bridge/endpoints'
import { CasAuthService, casCookieMethod, casQrMethod, casUserLookup } from '../common/casAccount'
import type { AccountSignInMethod } from '../types'

export class UcAuthService extends CasAuthService {
  constructor(cookie: string) {
    super('uc_pan', '[UcAuthService]', cookie)
  }
}

/** What the UC app scans: the short link carrying the QR token. */
export function qrTextForUc(token: string): string {
  return `${endpoint('uc_short_link')}/1_n0ZCv?uc_param_str=dsdnfrpfbivesscpgimibtbmnijblauputogpintnwktprchmt&token=${token}`
}

export const lookUpUcUser = casUserLookup((cookie) => new UcAuthService(cookie))

export const ucSignInMethods: readonly AccountSignInMethod[] = Object.freeze([
  casCookieMethod('请粘贴您的UC网盘Cookie...', 'UC网盘'),
  casQrMethod({
    disk: 'uc',
    startedText: '二维码获取成功，请使用 UC APP 扫描',
    qrText: qrTextForUc,
    start: () => command('uc_qr_get_token'),
    check: (sessionId) => command('uc_qr_check_status', { sessionId }),
  }),
])
