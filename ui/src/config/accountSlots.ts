// The account slots of the drives as the sealed section keeps them.
import { SLOTS_PER_DISK, DISK_TYPES, type DiskType } from './driveIds'
import { type AccountUserInfo } from './diskTypes'
import { isPlainObject } from './merge'

export const SLOT_COUNT = SLOTS_PER_DISK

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
