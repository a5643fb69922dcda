// The Baidu credential guard: pages ask it for a web cookie or an
// open-platform token before Baidu work; it answers at once when the slot
// has one and otherwise opens the dialog the main layout keeps mounted.
import { getConfigService } from '../../config/access'
import { baiduAccessToken } from './credentials'
import type { AccountSlot } from '../../config/diskTypes'
import { BAIDU } from './constants'
import { sleep } from '../../bridge/globalTicker'

export type BaiduOpener = (reason: string, slotId?: number) => Promise<boolean>

let cookieOpener: BaiduOpener | null = null
let authOpener: BaiduOpener | null = null

export function registerBaiduCookieOpener(open: BaiduOpener | null | undefined): void {
  cookieOpener = open ?? null
}

export function registerBaiduAuthOpener(open: BaiduOpener | null | undefined): void {
  authOpener = open ?? null
}

function slotOf(slotId?: unknown): AccountSlot | null {
  try {
    const config = getConfigService()
    return typeof slotId === 'number' ? config.getSlotCredentials(BAIDU, slotId) : config.getActiveSlotCredentials(BAIDU)
  } catch {
    return null
  }
}

export function hasBaiduCookie(slotId?: unknown): boolean {
  return !!slotOf(slotId)?.cookie?.includes('BDUSS')
}

export function hasBaiduToken(slotId?: unknown): boolean {
  return !!baiduAccessToken(slotOf(slotId))
}

export function needsBaiduOpenPlatformUpgrade(slotId?: unknown): boolean {
  const slot = slotOf(slotId)
  return !!slot?.isLoggedIn && !!slot.cookie?.includes('BDUSS') && !baiduAccessToken(slot)
}

const slotArg = (slotId?: unknown) => (typeof slotId === 'number' ? slotId : undefined)

export async function ensureBaiduCookie(reason: string, slotId?: unknown): Promise<boolean> {
  const has = hasBaiduCookie(slotId)
  console.log(
    `[baiduCookieGuard] ensureBaiduCookie called, reason=${reason}, slotId=${slotId}, hasCookie=${has}, opener exists=${cookieOpener !== null}`,
  )
  if (has) return true
  if (!cookieOpener) {
    console.warn('[baiduCookieGuard] 未注册 cookie 模态框，无法引导扫码登录')
    return false
  }
  const result = await cookieOpener(reason, slotArg(slotId))
  console.log(`[baiduCookieGuard] cookieOpener result=${result}`)
  return result
}

export async function ensureBaiduOpenPlatformToken(reason: string, slotId?: unknown): Promise<boolean> {
  if (hasBaiduToken(slotId)) return true
  if (!authOpener) {
    console.warn('[baiduCookieGuard] 未注册开放平台授权模态框，无法引导授权')
    return false
  }
  return authOpener(reason, slotArg(slotId))
}

/** The name the feature pages call the token guard by. */
export const ensureBaiduOpenPlatform = ensureBaiduOpenPlatformToken

export const UPGRADE_OFFER_DELAY_MS = 1500
export const UPGRADE_REASON = '本次更新已接入百度官方接口，账号升级'

/** Offers the open-platform authorisation once, after the configuration loaded; never rejects. */
export async function startBaiduUpgradeOffer(): Promise<void> {
  try {
    const config = getConfigService()
    await config.waitForInitialization()
    await sleep(UPGRADE_OFFER_DELAY_MS)
    if (needsBaiduOpenPlatformUpgrade()) await ensureBaiduOpenPlatformToken(UPGRADE_REASON)
  } catch (error) {
    console.warn('[MainLayout] 百度开放平台授权升级引导失败:', error)
  }
}
