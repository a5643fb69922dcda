// The account manager's Xunlei sign-in: a device code shown as a QR code;
// the tokens go into the clicked slot as the Xunlei credential.
import { command } from './commands'
import { QR_POLL_MS, readCodeStart, saveInSlot } from '../common/accountSignIn'
import type { AccountSignInMethod, CodeSignInMethod } from '../types'
import { XUNLEI } from './constants'
import { asString } from '../../bridge/json'

export const xunleiQrSignIn: CodeSignInMethod = {
  kind: 'code',
  label: '扫码登录',
  icon: 'fas fa-qrcode',
  pollMs: QR_POLL_MS,
  display: 'qr',
  imageAlt: '',
  startedText: '二维码获取成功，请使用迅雷APP扫描',
  async start() {
    const reply = await command('xunlei_qr_get_token')
    return readCodeStart(reply, ['session_id', 'verification_uri_complete'], (r) => asString(r.verification_uri_complete), '获取迅雷二维码失败')
  },
  check: async (sessionId) => (await command('xunlei_qr_check_status', { sessionId })) ?? {},
  async save(reply, slotToFill) {
    const accessToken = asString(reply.access_token)
    const refreshToken = asString(reply.refresh_token)
    const deviceId = asString(reply.device_id)
    const userId = asString(reply.user_id)
    if (slotToFill !== null && (!accessToken || !deviceId)) return { ok: false, error: '迅雷登录失败：未获取到有效凭证' }
    return saveInSlot(
      XUNLEI,
      slotToFill,
      {
        cookie: JSON.stringify({ accessToken, refreshToken, deviceId, userId }),
        userInfo: { name: asString(reply.name) || '迅雷用户', userId },
        credentials: { accessToken, refreshToken, deviceId },
      },
      { text: (slotId) => `迅雷云盘账号${slotId}添加成功！`, title: '连接成功', failed: '保存迅雷凭证失败' },
    )
  },
}

export const xunleiSignInMethods: readonly AccountSignInMethod[] = Object.freeze([xunleiQrSignIn])
