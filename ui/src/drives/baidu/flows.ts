// The two Baidu sign-in flows behind the guard's dialogs.
import { getConfigService } from '../../config/access'
import { invoke } from '../../bridge/core'
import { StartError, type SignInFlow, type SignInReply } from '../common/guard/signInDialog'
import type { StoredBaiduUser } from './account'
import type { SlotStore } from '../types'
import { BAIDU } from './constants'
import { asString } from '../../bridge/json'

export const COOKIE_POLL_MS = 2000
export const AUTH_POLL_MS = 6000
export const SLOW_DOWN_MS = 6000

function slotStore(): SlotStore {
  const config: Partial<SlotStore> = getConfigService()
  if (typeof config.saveSlotCredentials !== 'function') throw new Error('配置服务不可用')
  return config as SlotStore
}


/** Baidu web QR sign-in: stores a fresh cookie, keeping the slot's tokens. */
export function createCookieFlow(): SignInFlow {
  let sessionId = ''
  return {
    pollMs: COOKIE_POLL_MS,
    texts: { failedStart: '获取二维码失败', failedStatus: '扫码失败', failedSave: '保存 Cookie 失败', saved: '百度网盘已登录，继续操作' },
    reset: () => (sessionId = ''),
    async start() {
      const reply = await invoke<SignInReply | null>('baidu_qr_get_token')
      if (!reply || reply.success !== true || !reply.qr_sign || !reply.session_id) {
        throw new StartError(asString(reply?.message) || '获取百度二维码失败')
      }
      sessionId = String(reply.session_id)
      return asString(reply.qr_image_url) || null
    },
    check: () => invoke<SignInReply>('baidu_qr_check_status', { sessionId }).then((reply) => reply ?? {}),
    async save(reply, slotId) {
      const cookie = asString(reply.cookie_string)
      if (!cookie.includes('BDUSS')) throw new Error('未获取到有效 Cookie，请重试')
      const config = slotStore()
      const id = slotId ?? config.getActiveSlotId(BAIDU)
      const slot = config.getSlotCredentials(BAIDU, id)
      await config.saveSlotCredentials(BAIDU, id, cookie, slot?.userInfo ?? null, slot?.credentials)
    },
  }
}

/** Baidu open-platform device authorisation: stores the tokens, keeping the slot's cookie. */
export function createAuthFlow(now: () => number = Date.now): SignInFlow {
  let deviceCode = ''
  let slowDownUntil = 0
  return {
    pollMs: AUTH_POLL_MS,
    texts: { failedStart: '获取授权码失败', failedStatus: '授权失败', failedSave: '保存授权失败', saved: '百度开放平台授权成功' },
    reset: () => {
      deviceCode = ''
      slowDownUntil = 0
    },
    skipPoll: () => now() < slowDownUntil,
    onWaiting(reply) {
      if (asString(reply.message).includes('slow_down')) slowDownUntil = now() + SLOW_DOWN_MS
    },
    async start() {
      const reply = await invoke<SignInReply | null>('baidu_oauth_get_device_code')
      if (!reply || reply.success !== true || !reply.device_code) {
        throw new StartError(asString(reply?.message) || '获取授权码失败')
      }
      deviceCode = String(reply.device_code)
      return asString(reply.qrcode_url) || null
    },
    check: () => invoke<SignInReply>('baidu_oauth_poll_token', { deviceCode }).then((reply) => reply ?? {}),
    async save(reply, slotId) {
      const accessToken = asString(reply.access_token)
      if (!accessToken) throw new Error('未获取到 access_token，请重试')
      const config = slotStore()
      const id = slotId ?? config.getActiveSlotId(BAIDU)
      const slot = config.getSlotCredentials(BAIDU, id)
      const present: StoredBaiduUser = slot?.userInfo ?? {}
      const name = asString(reply.name)
      const uk = reply.uk === undefined || reply.uk === null || reply.uk === '' ? '' : String(reply.uk)
      const userInfo: StoredBaiduUser = {
        name: name || present.name,
        uk: uk || present.uk,
        email: present.email,
        userId: present.userId,
      }
      await config.saveSlotCredentials(BAIDU, id, slot?.cookie || '', userInfo, {
        accessToken,
        refreshToken: asString(reply.refresh_token),
      })
    },
  }
}
