// Baidu account slots in memory for the open-platform clients' tests: the
// token refresh stores its new pair here as the configuration store would.
import type { AccountSlot, SlotCredentialUpdate } from '../../config/diskTypes'
import type { DiskType } from '../../config/driveIds'
import type { SlotStore } from '../types'
import type { FakeUser } from '../../../fakes/baidu/model'

export class MemorySlotStore implements SlotStore {
  readonly slots: AccountSlot[] = Array.from({ length: 8 }, (_, index) => ({ slotId: index + 1, isLoggedIn: false, userInfo: null, cookie: null }))
  saves = 0

  /** Slot `slotId` signed in as `user` (cookie and open-platform tokens). */
  signIn(user: FakeUser, slotId = 1): this {
    Object.assign(this.slots[slotId - 1], { isLoggedIn: true, cookie: user.cookie, credentials: { accessToken: user.accessToken, refreshToken: user.refreshToken } })
    return this
  }

  waitForInitialization(): Promise<void> {
    return Promise.resolve()
  }
  getAllSlots(_disk: DiskType): AccountSlot[] {
    return this.slots
  }
  getSlotCredentials(_disk: DiskType, slotId: number): AccountSlot | null {
    return this.slots[slotId - 1] ?? null
  }
  getActiveSlotId(): number {
    return 1
  }
  async saveSlotCredentials(_disk: DiskType, slotId: number, cookie: string, userInfo?: AccountSlot['userInfo'], credentials?: SlotCredentialUpdate | null): Promise<void> {
    this.saves++
    const slot = this.slots[slotId - 1]
    const kept = { ...slot.credentials }
    for (const [key, value] of Object.entries(credentials ?? {})) if (value !== undefined) kept[key] = value
    Object.assign(slot, { isLoggedIn: true, cookie, userInfo: userInfo ?? null, credentials: kept })
  }
}
