// The Xunlei credential kept in a slot's cookie field as JSON text, and its
// token renewal. The renewal logs and answers null on failure; it never throws.
import { command } from './commands'
import type { SlotStore } from '../types'
import { XUNLEI } from './constants'
import { readXunleiCredential } from './credentialText'
import { isPlainObject as isRecord } from '../../bridge/json'
import { renewOnce } from '../common/credentials'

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

/** The core's text for a refresh the service answered without a token (a refused refresh token). */
const REFUSED = 'pan token 刷新失败'

/** The refresh token each slot last had refused: it is not sent again. */
const refusedTokens = new Map<number, string>()

/**
 * A new access token from the slot's refresh token, stored with the rest of
 * the credential; or null. One refresh per slot at a time: later callers
 * wait for its result. A refused refresh token is said once, with the
 * account, and not sent again.
 */
export function refreshXunleiToken(store: SlotStore, slotId?: number): Promise<string | null> {
  const id = typeof slotId === 'number' ? slotId : store.getActiveSlotId(XUNLEI)
  return renewOnce(`${XUNLEI}:${id}`, () => refreshSlot(store, id))
}

async function refreshSlot(store: SlotStore, id: number): Promise<string | null> {
  const slot = store.getSlotCredentials(XUNLEI, id)
  if (!slot) return null
  let refreshToken: string | undefined
  try {
    const credential = readXunleiCredential(slot.cookie)
    if (!credential) return null
    const kept = slot.credentials ?? {}
    refreshToken = credential.refreshToken || kept.refreshToken
    if (!refreshToken || refusedTokens.get(slot.slotId) === refreshToken) return null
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
    refusedTokens.delete(slot.slotId)
    console.log(`[ConfigService] 迅雷账号${slot.slotId} token 已用 refresh_token 刷新`)
    return accessToken
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
    if (refreshToken && message.startsWith(REFUSED)) refusedTokens.set(slot.slotId, refreshToken)
    const name = typeof slot.userInfo?.name === 'string' && slot.userInfo.name ? `（${slot.userInfo.name}）` : ''
    console.warn(`[ConfigService] 迅雷账号${slot.slotId}${name} token 刷新失败:`, message || error)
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
