// The Xunlei credential kept in a slot's cookie field as JSON text, and its
// token renewal. The renewal logs and answers null on failure; it never throws.
import { command } from './commands'
import type { SlotStore } from '../types'
import { XUNLEI } from './constants'
import { readXunleiCredential } from './credentialText'
import { isPlainObject as isRecord } from '../../bridge/json'

/** Between two token renewals of every Xunlei slot. */
export const XUNLEI_REFRESH_MS = 600 * 60 * 1000

/** The keys a Xunlei slot keeps its tokens under beside the credential text; the device id outlasts a sign-out. */
export const XUNLEI_SLOT_KEYS = Object.freeze({
  account: Object.freeze(['accessToken', 'refreshToken']),
  device: Object.freeze(['deviceId']),
})

export interface XunleiCredential {
  accessToken?: string
  refreshToken?: string
  deviceId?: string
  userId?: string
}

/** A new access token from the slot's refresh token, stored with the rest of the credential; or null. */
export async function refreshXunleiToken(store: SlotStore, slotId?: number): Promise<string | null> {
  const id = typeof slotId === 'number' ? slotId : store.getActiveSlotId(XUNLEI)
  const slot = store.getSlotCredentials(XUNLEI, id)
  if (!slot) return null
  try {
    const credential = readXunleiCredential(slot.cookie)
    if (!credential) return null
    const kept = slot.credentials ?? {}
    const refreshToken = credential.refreshToken || kept.refreshToken
    if (!refreshToken) return null
    const text: unknown = await command('xunlei_refresh_token', { refreshToken })
    const reply: unknown = typeof text === 'string' ? JSON.parse(text) : text
    const accessToken = isRecord(reply) ? reply.access_token : undefined
    if (typeof accessToken !== 'string' || !accessToken) return null
    const replyRefresh = isRecord(reply) ? reply.refresh_token : undefined
    const next = {
      accessToken,
      refreshToken: typeof replyRefresh === 'string' && replyRefresh ? replyRefresh : refreshToken,
      deviceId: credential.deviceId || kept.deviceId || '',
      userId: credential.userId || '',
    }
    await store.saveSlotCredentials(XUNLEI, slot.slotId, JSON.stringify(next), slot.userInfo, {
      accessToken: next.accessToken,
      refreshToken: next.refreshToken,
      // An empty device id leaves the kept one.
      deviceId: next.deviceId || undefined,
    })
    console.log(`[ConfigService] 迅雷账号${slot.slotId} token 已用 refresh_token 刷新`)
    return accessToken
  } catch (error) {
    console.warn(`[ConfigService] 迅雷账号${slot.slotId} token 刷新失败:`, error instanceof Error ? error.message || error : error)
    return null
  }
}

/** Every signed-in Xunlei slot with a credential, one after another; never rejects. */
export async function refreshAllXunleiToken(store: SlotStore): Promise<void> {
  for (const slot of [...store.getAllSlots(XUNLEI)]) {
    if (!slot.isLoggedIn || !slot.cookie) continue
    await refreshXunleiToken(store, slot.slotId)
  }
}
