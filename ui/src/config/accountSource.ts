// Where the shared services read accounts from. Until the configuration
// store installs itself, an in-memory source with eight empty slots per
// drive stands in.
import { reactive, shallowRef } from 'vue'
import { DEFAULT_DISK, SLOTS_PER_DISK, DISK_TYPES, type DiskType } from './driveIds'
import { type AccountSlot, type AccountSource, type AccountUserInfo } from './diskTypes'

export { SLOTS_PER_DISK }

export interface MemoryAccountSource extends AccountSource {
  /** Signs a slot in with the given cookie and user information. */
  signIn(disk: DiskType, slotId: number, cookie: string, userInfo?: AccountUserInfo | null): void
  setActiveSlot(disk: DiskType, slotId: number): void
}

function emptySlot(slotId: number): AccountSlot {
  return { slotId, isLoggedIn: false, userInfo: null, cookie: '' }
}

export function createMemoryAccountSource(currentDisk: DiskType = DEFAULT_DISK): MemoryAccountSource {
  const state = reactive({
    current: currentDisk as DiskType,
    active: Object.fromEntries(DISK_TYPES.map((d) => [d, 1])) as Record<DiskType, number>,
    slots: Object.fromEntries(
      DISK_TYPES.map((d) => [d, Array.from({ length: SLOTS_PER_DISK }, (_, i) => emptySlot(i + 1))]),
    ) as Record<DiskType, AccountSlot[]>,
  })
  const listeners = new Set<() => void>()
  const changed = () => {
    for (const listener of [...listeners]) listener()
  }
  const slotOf = (disk: DiskType, slotId: number) => state.slots[disk].find((s) => s.slotId === slotId)

  const source: MemoryAccountSource = {
    waitForInitialization: () => Promise.resolve(),
    getCurrentDiskType: () => state.current,
    setCurrentDiskType(disk) {
      state.current = disk
      changed()
    },
    hasAnySlotLoggedIn: (disk) => state.slots[disk].some((s) => s.isLoggedIn),
    getActiveSlotCredentials: (disk) => slotOf(disk, state.active[disk]) ?? null,
    getAllSlots: (disk) => state.slots[disk],
    async addAccount(disk, cookie) {
      const free = state.slots[disk].find((s) => !s.isLoggedIn)
      if (!free) return { success: false, error: '没有空闲账号位，请先退出一个账号' }
      source.signIn(disk, free.slotId, cookie)
      source.setActiveSlot(disk, free.slotId)
      return { success: true, slotId: free.slotId }
    },
    logoutFromSlot(disk, slotId) {
      const slot = slotOf(disk, slotId)
      if (!slot) return
      Object.assign(slot, emptySlot(slotId))
      if (state.active[disk] === slotId) {
        const other = state.slots[disk].find((s) => s.isLoggedIn)
        state.active[disk] = other ? other.slotId : 1
      }
      changed()
    },
    subscribe(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    signIn(disk, slotId, cookie, userInfo = null) {
      const slot = slotOf(disk, slotId)
      if (!slot) return
      Object.assign(slot, { isLoggedIn: true, cookie, userInfo, lastLoginTime: new Date().toISOString() })
      changed()
    },
    setActiveSlot(disk, slotId) {
      state.active[disk] = slotId
      changed()
    },
  }
  return source
}

const current = shallowRef<AccountSource>(createMemoryAccountSource())

/** The configuration store calls this once it exists. */
export function setAccountSource(source: AccountSource): void {
  current.value = source
}

/** The source in use; reading it inside a computed tracks replacements. */
export function getAccountSource(): AccountSource {
  return current.value
}
