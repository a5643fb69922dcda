// The account manager's Baidu side: the open-platform device authorisation
// of an empty slot, and the two credential badges of a signed-in card.
import { getConfigService } from '../../config/access'
import { baiduAccessToken } from './credentials'
import { command } from './commands'
import type { AccountSlot } from '../../config/diskTypes'
import { readCodeStart, saveInSlot } from '../common/accountSignIn'
import type { AccountSignInMethod, CardBadge, CodeSignInMethod } from '../types'
import { BAIDU } from './constants'
import { AUTH_POLL_MS } from './flows'
import { asString } from '../../bridge/json'

const idText = (value: unknown) => (value === undefined || value === null ? '' : String(value))

/** Device authorisation: the tokens go into the clicked slot, its web cookie stays. */
export const baiduDeviceSignIn: CodeSignInMethod = {
  kind: 'code',
  label: '开放平台授权',
  icon: 'fas fa-key',
  pollMs: AUTH_POLL_MS,
  display: 'image',
  imageAlt: '百度二维码',
  startedText: '请用百度APP扫码，确认授权后约 5 秒内自动完成，请稍候',
  async start() {
    const reply = await command('baidu_oauth_get_device_code')
    const start = readCodeStart(reply, ['device_code'], (r) => asString(r.qrcode_url), '获取授权码失败')
    return start.ok ? { ...start, session: String(reply?.device_code) } : start
  },
  check: async (deviceCode) => (await command('baidu_oauth_poll_token', { deviceCode })) ?? {},
  slowsDown: (reply) => asString(reply.message).includes('slow_down'),
  async save(reply, slotToFill) {
    const accessToken = asString(reply.access_token)
    if (!accessToken) return { ok: false, error: '授权失败：未获取到 access_token' }
    const current = slotToFill === null ? null : getConfigService().getSlotCredentials(BAIDU, slotToFill)
    return saveInSlot(
      BAIDU,
      slotToFill,
      {
        cookie: current?.cookie || '',
        userInfo: { name: asString(reply.name) || '百度网盘用户', uk: idText(reply.uk) },
        credentials: { accessToken, refreshToken: asString(reply.refresh_token) },
      },
      { text: (slotId) => `账号${slotId}百度开放平台授权成功！`, title: '授权成功', failed: '保存授权失败' },
    )
  },
}

export const baiduSignInMethods: readonly AccountSignInMethod[] = Object.freeze([baiduDeviceSignIn])

/** Which of the two credentials a signed-in Baidu slot holds. */
export function baiduCardBadges(slot: AccountSlot): CardBadge[] {
  const scanned = Boolean(slot.cookie)
  const authorised = Boolean(baiduAccessToken(slot))
  return [
    { key: 'qr', icon: 'fas fa-qrcode', lit: scanned, title: scanned ? '已扫码登录（浏览/搜索/分享）' : '未扫码登录' },
    { key: 'key', icon: 'fas fa-key', lit: authorised, title: authorised ? '已开放平台授权（下载/上传）' : '未授权' },
  ]
}
