// Baidu credentials kept in a slot: the web cookie (BDUSS, STOKEN) and the
// open-platform tokens, and their renewals. Renewals log and answer null or
// false on failure; they never throw.
import { invoke } from '../../bridge/core'
import type { AccountSlot } from '../../config/diskTypes'
import type { SlotStore } from '../types'
import { BAIDU } from './constants'
import { messageOf } from '../../bridge/errors'
import { renewOnce } from '../common/credentials'

/** Between two STOKEN renewals of every Baidu slot. */
export const BAIDU_REFRESH_MS = 6 * 60 * 60 * 1000

const BDUSS_MARK = 'BDUSS='

/** The open-platform tokens a Baidu slot keeps beside its cookie, by key. */
export const BAIDU_SLOT_KEYS = Object.freeze({ account: Object.freeze(['accessToken', 'refreshToken']) })

type HeldCredentials = { credentials?: Record<string, string> } | null | undefined

/** The slot's open-platform access token, or "". */
export function baiduAccessToken(slot: HeldCredentials): string {
  return slot?.credentials?.accessToken ?? ''
}

/** The slot's open-platform refresh token, or "". */
export function baiduRefreshToken(slot: HeldCredentials): string {
  return slot?.credentials?.refreshToken ?? ''
}

/** After "BDUSS=" up to the next ";". */
export function bdussValue(cookie: string): string {
  const start = cookie.indexOf(BDUSS_MARK)
  if (start < 0) return ''
  const rest = cookie.slice(start + BDUSS_MARK.length)
  const end = rest.indexOf(';')
  return end < 0 ? rest : rest.slice(0, end)
}

/** The BDUSS and BDUSS_BFESS pairs of a Baidu cookie, in that order. */
export function baiduLoginCookie(cookie: string): string {
  const pairs = new Map<string, string>()
  for (const part of cookie.split(';')) {
    const trimmed = part.trim()
    if (!trimmed) continue
    const at = trimmed.indexOf('=')
    const name = at < 0 ? trimmed : trimmed.slice(0, at)
    if (!pairs.has(name)) pairs.set(name, trimmed)
  }
  return ['BDUSS', 'BDUSS_BFESS']
    .map((name) => pairs.get(name))
    .filter((pair): pair is string => pair !== undefined)
    .join('; ')
}

function slotOrActive(store: SlotStore, slotId?: number): AccountSlot | null {
  const id = typeof slotId === 'number' ? slotId : store.getActiveSlotId(BAIDU)
  return store.getSlotCredentials(BAIDU, id)
}

export function getBaiduOfficialToken(store: SlotStore, slotId?: number): { accessToken: string; refreshToken: string } | null {
  const slot = slotOrActive(store, slotId)
  const accessToken = baiduAccessToken(slot)
  if (!accessToken) return null
  return { accessToken, refreshToken: baiduRefreshToken(slot) }
}

export function getBaiduCredentialStatus(store: SlotStore, slotId?: number): { hasCookie: boolean; hasToken: boolean } {
  const slot = slotOrActive(store, slotId)
  return { hasCookie: !!slot?.cookie?.includes('BDUSS'), hasToken: !!baiduAccessToken(slot) }
}

/** A new open-platform access token from the slot's refresh token, or null; one per slot at a time (the token rotates). */
export function refreshBaiduOfficialToken(store: SlotStore, slotId?: number): Promise<string | null> {
  const id = typeof slotId === 'number' ? slotId : store.getActiveSlotId(BAIDU)
  return renewOnce(`${BAIDU}:official:${id}`, () => refreshOfficial(store, id))
}

async function refreshOfficial(store: SlotStore, slotId: number): Promise<string | null> {
  const slot = slotOrActive(store, slotId)
  const id = slot?.slotId ?? slotId
  try {
    const stored = baiduRefreshToken(slot)
    if (!slot || !stored) return null
    const reply = await invoke<Record<string, unknown> | null>('baidu_oauth_refresh_token', { refreshToken: stored })
    const accessToken = reply?.access_token
    if (!reply?.success || typeof accessToken !== 'string' || !accessToken) return null
    const refreshToken = typeof reply.refresh_token === 'string' && reply.refresh_token ? reply.refresh_token : stored
    await store.saveSlotCredentials(BAIDU, slot.slotId, slot.cookie ?? '', slot.userInfo, { accessToken, refreshToken })
    return accessToken
  } catch (error) {
    console.warn(`[ConfigService] 百度账号${id} 开放平台 token 刷新失败:`, messageOf(error))
    return null
  }
}

/** Completes the slot's cookie with a fresh STOKEN from its BDUSS; true when stored. One per slot at a time. */
export function refreshBaiduStokenByBduss(store: SlotStore, slotId?: number): Promise<boolean> {
  const id = typeof slotId === 'number' ? slotId : store.getActiveSlotId(BAIDU)
  return renewOnce(`${BAIDU}:stoken:${id}`, () => completeStoken(store, id))
}

async function completeStoken(store: SlotStore, slotId: number): Promise<boolean> {
  const slot = slotOrActive(store, slotId)
  if (!slot?.cookie) return false
  const bduss = bdussValue(slot.cookie).trim()
  if (!bduss) return false
  try {
    const cookie = await invoke<unknown>('baidu_complete_cookie_from_bduss', { bduss })
    if (typeof cookie !== 'string' || !cookie.includes('BDUSS=') || !cookie.includes('STOKEN=')) return false
    await store.saveSlotCredentials(BAIDU, slot.slotId, cookie, slot.userInfo, slot.credentials)
    console.log(`[ConfigService] 百度账号${slot.slotId} STOKEN 已用 BDUSS 刷新`)
    return true
  } catch (error) {
    console.warn(`[ConfigService] 百度账号${slot.slotId} STOKEN 刷新失败:`, messageOf(error))
    return false
  }
}

/** Every signed-in Baidu slot with a cookie, one after another; never rejects. */
export async function refreshAllBaiduStoken(store: SlotStore): Promise<void> {
  for (const slot of [...store.getAllSlots(BAIDU)]) {
    if (!slot.isLoggedIn || !slot.cookie) continue
    await refreshBaiduStokenByBduss(store, slot.slotId)
  }
}
