// The account slots of the drives as the sealed section keeps them.
import { SLOTS_PER_DISK, DISK_TYPES, type DiskType } from './driveIds'
import { type AccountSlot, type AccountUserInfo, type SlotCredentialUpdate } from './diskTypes'
import { driveAccounts } from './driveAccounts'
import { isPlainObject } from './merge'

export const SLOT_COUNT = SLOTS_PER_DISK

/**
 * One slot as the sealed section keeps it: the slot's own fields, with the
 * drive's credentials (`AccountSlot.credentials`) as fields of their own
 * beside them. An empty slot carries a null cookie (older files do the same).
 */
export type ConfigAccountSlot = Omit<AccountSlot, 'credentials'> & { [credentialKey: string]: unknown }

export interface DiskAccounts {
  slots: ConfigAccountSlot[]
  activeSlotId: number
}

export type MultiAccounts = Record<DiskType, DiskAccounts>

/** The older one-account-per-drive record, as its readers see it. */
export interface DiskCredential {
  cookie: string
  userInfo: AccountUserInfo
  lastLoginTime: string
  /** The drive's own credentials beside the cookie, as in a slot. */
  credentials?: Record<string, string>
}

/** The older record as the sealed section keeps it: credentials as fields of their own, as in a slot. */
export type StoredDiskCredential = Omit<DiskCredential, 'credentials'> & { [credentialKey: string]: unknown }

/** What the sealed section holds. */
export interface SensitiveData {
  multiAccounts?: Partial<MultiAccounts>
  diskCredentials?: Partial<Record<DiskType, StoredDiskCredential>>
  aiApiKeys?: Record<string, string>
  wordpressAppPassword?: string
}

// The fields of a stored slot or older record that are not the drive's credentials.
const OWN_FIELDS: ReadonlySet<string> = new Set(['slotId', 'isLoggedIn', 'userInfo', 'cookie', 'lastLoginTime'])

/** The drive's credentials a stored slot or older record carries: its other text fields, in stored order. */
export function storedCredentials(stored: Readonly<Record<string, unknown>>): Record<string, string> | undefined {
  let found: Record<string, string> | undefined
  for (const [key, value] of Object.entries(stored)) {
    if (OWN_FIELDS.has(key) || typeof value !== 'string') continue
    found ??= {}
    found[key] = value
  }
  return found
}

/** Writes the given credentials into a stored slot or older record, each as a field of its own. */
export function storeCredentials(stored: Record<string, unknown>, update: SlotCredentialUpdate): void {
  for (const [key, value] of Object.entries(update)) {
    if (value !== undefined && !OWN_FIELDS.has(key)) stored[key] = value
  }
}

/** Removes the drive's credentials from a stored slot, but those named in `kept`. */
export function dropCredentials(stored: Record<string, unknown>, kept: readonly string[]): void {
  for (const key of Object.keys(storedCredentials(stored) ?? {})) if (!kept.includes(key)) delete stored[key]
}

/** A stored slot as the account readers see it, its credentials gathered. */
export function slotView(stored: ConfigAccountSlot): AccountSlot {
  const view: AccountSlot = { slotId: stored.slotId, isLoggedIn: stored.isLoggedIn, userInfo: stored.userInfo, cookie: stored.cookie }
  if (stored.lastLoginTime !== undefined) view.lastLoginTime = stored.lastLoginTime
  const credentials = storedCredentials(stored)
  if (credentials) view.credentials = credentials
  return view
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

/** Whether the snapshot holds anything worth sealing; credentials a sign-out keeps do not count. */
export function holdsSecrets(data: SensitiveData): boolean {
  const accounts = data.multiAccounts ?? {}
  for (const [disk, entry] of Object.entries(accounts) as [DiskType, DiskAccounts | undefined][]) {
    const kept = driveAccounts().keptAfterSignOut(disk)
    for (const slot of entry?.slots ?? []) {
      if (slot.isLoggedIn || slot.cookie) return true
      const credentials = storedCredentials(slot) ?? {}
      if (Object.entries(credentials).some(([key, value]) => value && !kept.includes(key))) return true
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
