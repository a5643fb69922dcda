// What the file browser pieces read of a drive's accounts.
import { getConfigService } from '../config/access'
import type { DiskType } from '../config/driveIds'
import type { AccountSlot } from '../config/diskTypes'

export interface AccountSummary {
  /** Signed-in slots. */
  count: number
  /** The active slot, 0 when no slot is signed in. */
  activeSlotId: number
  hasAccounts: boolean
}

export function signedInSlots(drive: DiskType): AccountSlot[] {
  return getConfigService()
    .getAllSlots(drive)
    .filter((slot) => slot.isLoggedIn)
}

export function accountSummary(drive: DiskType): AccountSummary {
  const count = signedInSlots(drive).length
  return { count, activeSlotId: count > 0 ? getConfigService().getActiveSlotId(drive) : 0, hasAccounts: count > 0 }
}

/** The slot's user name, else "账号<slot id>". */
export function slotName(slot: Pick<AccountSlot, 'slotId' | 'userInfo'>): string {
  const name = slot.userInfo?.name
  return typeof name === 'string' && name.trim() ? name : `账号${slot.slotId}`
}
