// What the shared services need to know about accounts. The drive ids
// themselves belong to the drive modules.
import type { DiskType } from './driveIds'

/** What a signed-in account says about its user. */
export type AccountUserInfo = {
  name?: string
  email?: string
  userId?: string | number
  /** The user's number where the drive calls it so (the open-platform sign-in's "uk"). */
  uk?: string | number
  /** The user's id where the drive's group API calls it so. */
  uid?: string | number
}

/** One of the eight account slots of a drive, as the configuration store keeps it. */
export interface AccountSlot {
  slotId: number
  isLoggedIn: boolean
  userInfo: AccountUserInfo | null
  cookie: string | null
  lastLoginTime?: string
  /** The drive's own credentials beside the cookie, by the keys its module keeps; read only by that module. */
  credentials?: Record<string, string>
}

/** Credentials to keep in a slot: a value given replaces the kept one, an absent one leaves it as it is. */
export type SlotCredentialUpdate = Readonly<Record<string, string | undefined>>

export type AddAccountResult = { success: true; slotId: number } | { success: false; error: string }

/**
 * The part of the configuration store that the drive catalogue and the auth
 * view read. Its getters may read reactive state (then views follow it
 * directly); in any case it calls the `subscribe` listeners after every
 * account or current-drive change.
 */
export interface AccountSource {
  waitForInitialization(): Promise<void>
  getCurrentDiskType(): DiskType
  setCurrentDiskType(disk: DiskType): void
  hasAnySlotLoggedIn(disk: DiskType): boolean
  /** The drive's active slot, or null when it has none. */
  getActiveSlotCredentials(disk: DiskType): AccountSlot | null
  getAllSlots(disk: DiskType): AccountSlot[]
  addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult>
  logoutFromSlot(disk: DiskType, slotId: number): void | Promise<void>
  /** Calls the listener after each account change; returns the unsubscribe. */
  subscribe(listener: () => void): () => void
}
