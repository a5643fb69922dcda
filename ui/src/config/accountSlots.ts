// The account slots of the four drives as the sealed section keeps them.
import { DISK_TYPES, type AccountUserInfo, type DiskType } from '../shell/services'
import { isPlainObject } from './merge'

export const SLOT_COUNT = 8

/** One slot; an empty one carries a null cookie (older files do the same). */
export interface ConfigAccountSlot {
  slotId: number
  isLoggedIn: boolean
  userInfo: AccountUserInfo | null
  cookie: string | null
  lastLoginTime?: string
  accessToken?: string
  refreshToken?: string
  deviceId?: string
}

export interface DiskAccounts {
  slots: ConfigAccountSlot[]
  activeSlotId: number
}

export type MultiAccounts = Record<DiskType, DiskAccounts>

/** The older one-account-per-drive record. */
export interface DiskCredential {
  cookie: string
  userInfo: AccountUserInfo
  lastLoginTime: string
  accessToken?: string
  refreshToken?: string
}

export interface SlotTokens {
  accessToken?: string
  refreshToken?: string
  deviceId?: string
}

/** What the sealed section holds. */
export interface SensitiveData {
  multiAccounts?: Partial<MultiAccounts>
  diskCredentials?: Partial<Record<DiskType, DiskCredential>>
  aiApiKeys?: Record<string, string>
  wordpressAppPassword?: string
  [key: string]: unknown
}

export function emptySlot(slotId: number): ConfigAccountSlot {
  return { slotId, isLoggedIn: false, userInfo: null, cookie: null }
}

export function emptyDiskAccounts(): DiskAccounts {
  return { slots: Array.from({ length: SLOT_COUNT }, (_, i) => emptySlot(i + 1)), activeSlotId: 1 }
}

export function emptyMultiAccounts(): MultiAccounts {
  return Object.fromEntries(DISK_TYPES.map((disk) => [disk, emptyDiskAccounts()])) as MultiAccounts
}

/** Repairs a loaded drive entry enough for the operations: eight slots in order, a valid active slot. */
export function repairDiskAccounts(value: unknown): DiskAccounts {
  if (!isPlainObject(value) || !Array.isArray(value.slots)) return emptyDiskAccounts()
  const found = new Map<number, ConfigAccountSlot>()
  for (const slot of value.slots as unknown[]) {
    if (isPlainObject(slot) && typeof slot.slotId === 'number' && !found.has(slot.slotId)) {
      found.set(slot.slotId, slot as unknown as ConfigAccountSlot)
    }
  }
  const slots = Array.from({ length: SLOT_COUNT }, (_, i) => found.get(i + 1) ?? emptySlot(i + 1))
  const active = value.activeSlotId
  const activeSlotId = typeof active === 'number' && Number.isInteger(active) && active >= 1 && active <= SLOT_COUNT ? active : 1
  return { slots, activeSlotId }
}

/**
 * The value of cookie `name`: the name at the start or after ";" and
 * optional blanks, the value up to the next ";". Empty when absent.
 */
export function cookieValue(cookie: string | null | undefined, name: string): string {
  if (!cookie) return ''
  for (const part of cookie.split(';')) {
    const pair = part.replace(/^\s+/, '')
    if (pair.startsWith(name + '=')) return pair.slice(name.length + 1)
  }
  return ''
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

export interface XunleiCredential {
  accessToken?: string
  refreshToken?: string
  deviceId?: string
  userId?: string
}

/** The Xunlei credential kept in a slot's cookie, or null when the text is no JSON object. */
export function parseXunleiCredential(text: string | null | undefined): XunleiCredential | null {
  if (!text) return null
  try {
    const value: unknown = JSON.parse(text)
    return isPlainObject(value) ? (value as XunleiCredential) : null
  } catch {
    return null
  }
}

/** Whether the snapshot holds anything worth sealing. */
export function holdsSecrets(data: SensitiveData): boolean {
  const accounts = data.multiAccounts ?? {}
  for (const entry of Object.values(accounts)) {
    for (const slot of entry?.slots ?? []) {
      if (slot.isLoggedIn || slot.cookie || slot.accessToken || slot.refreshToken) return true
    }
  }
  if (data.diskCredentials && Object.keys(data.diskCredentials).length > 0) return true
  if (data.aiApiKeys && Object.values(data.aiApiKeys).some((v) => v)) return true
  if (data.wordpressAppPassword) return true
  return Object.keys(data).some(
    (key) => !['multiAccounts', 'diskCredentials', 'aiApiKeys', 'wordpressAppPassword'].includes(key),
  )
}

/**
 * Lays a recovered older snapshot under the current one: a slot the current
 * snapshot has signed out takes the recovered slot; keys and the password
 * fill in where the current ones are empty.
 */
export function mergeRecovered(current: SensitiveData, recovered: SensitiveData): SensitiveData {
  const result: SensitiveData = { ...recovered, ...current }
  const accounts: Partial<MultiAccounts> = {}
  for (const disk of DISK_TYPES) {
    const now = current.multiAccounts?.[disk]
    const old = recovered.multiAccounts?.[disk]
    if (!now && !old) continue
    if (!now || !old) {
      accounts[disk] = (now ?? old)!
      continue
    }
    const mine = repairDiskAccounts(now)
    const theirs = repairDiskAccounts(old)
    const slots = mine.slots.map((slot, i) => (slot.isLoggedIn ? slot : theirs.slots[i]))
    const activeOk = slots[mine.activeSlotId - 1]?.isLoggedIn
    accounts[disk] = { slots, activeSlotId: activeOk ? mine.activeSlotId : theirs.activeSlotId }
  }
  if (Object.keys(accounts).length > 0) result.multiAccounts = accounts
  if (recovered.diskCredentials || current.diskCredentials) {
    result.diskCredentials = { ...recovered.diskCredentials, ...current.diskCredentials }
  }
  const keys = { ...recovered.aiApiKeys }
  for (const [model, key] of Object.entries(current.aiApiKeys ?? {})) if (key) keys[model] = key
  if (Object.keys(keys).length > 0) result.aiApiKeys = keys
  result.wordpressAppPassword = current.wordpressAppPassword || recovered.wordpressAppPassword || ''
  if (!result.wordpressAppPassword && !('wordpressAppPassword' in current) && !('wordpressAppPassword' in recovered)) {
    delete result.wordpressAppPassword
  }
  return result
}
