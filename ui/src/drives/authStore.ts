// A read-only view of the signed-in accounts, following the account source.
import { defineStore } from 'pinia'
import { computed, ref, watch, type ComputedRef } from 'vue'
import { driveModule } from './registry'
import { getAccountSource } from '../config/accountSource'
import { getDiskDisplayName } from './diskCatalog'
import { type AddAccountResult } from '../config/diskTypes'
import { DISK_TYPES, type DiskType } from '../config/driveIds'

export interface DiskUserView {
  email: string
  name: string
  uk: string | number | undefined
  cookie: string
  isLoggedIn: true
}

export const useAuthStore = defineStore('auth', () => {
  // Bumped by the source's change notices, so views recompute even when the
  // source keeps its state outside Vue's reactivity.
  const revision = ref(0)
  watch(
    () => getAccountSource(),
    (source, _old, onCleanup) => {
      revision.value++
      onCleanup(source.subscribe(() => revision.value++))
    },
    { immediate: true },
  )
  const source = () => {
    void revision.value
    return getAccountSource()
  }

  function activeSlot(disk: DiskType) {
    return source().getActiveSlotCredentials(disk)
  }

  /** The cookie of the drive's active slot, or null; follows account changes. */
  function cookieOf(disk: DiskType): string | null {
    return activeSlot(disk)?.cookie || null
  }

  const userInfo = computed(() => {
    const views = {} as Record<DiskType, DiskUserView | null>
    for (const disk of DISK_TYPES) {
      const slot = activeSlot(disk)
      if (!slot?.isLoggedIn) {
        views[disk] = null
        continue
      }
      const info = slot.userInfo ?? {}
      const { account } = driveModule(disk)
      views[disk] = {
        email: info.email || account.placeholderEmail,
        name: info.name || account.defaultUserName,
        uk: account.userId ? account.userId(info) : info.userId,
        cookie: slot.cookie || '',
        isLoggedIn: true,
      }
    }
    return views
  })

  const loading = computed(() => false)
  const selectedDiskType = computed(() => source().getCurrentDiskType())
  const isCurrentDiskConnected = computed(() => activeSlot(selectedDiskType.value)?.isLoggedIn === true)
  const currentDiskStatusText = computed(
    () => getDiskDisplayName(selectedDiskType.value) + (isCurrentDiskConnected.value ? '已连接' : '未连接'),
  )
  const isLoggedIn = computed(() => DISK_TYPES.some((d) => source().hasAnySlotLoggedIn(d)))
  const currentDiskCookie = computed(() => cookieOf(selectedDiskType.value))
  /** The active slot's cookie of each drive, or null. */
  const cookies = computed(
    () => Object.fromEntries(DISK_TYPES.map((disk) => [disk, cookieOf(disk)])) as Record<DiskType, string | null>,
  )

  /** `<drive>Cookie` for every drive: its active slot's cookie, or null. */
  const driveCookies = Object.fromEntries(DISK_TYPES.map((disk) => [`${disk}Cookie`, computed(() => cookieOf(disk))])) as Record<
    `${DiskType}Cookie`,
    ComputedRef<string | null>
  >

  async function login(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    const accounts = getAccountSource()
    await accounts.waitForInitialization()
    return accounts.addAccount(disk, cookie)
  }

  /** Signs out every signed-in slot of the drive, or of all drives. */
  async function logout(disk?: DiskType): Promise<void> {
    const accounts = getAccountSource()
    await accounts.waitForInitialization()
    for (const d of disk ? [disk] : DISK_TYPES) {
      const signedIn = accounts.getAllSlots(d).filter((s) => s.isLoggedIn).map((s) => s.slotId)
      for (const slotId of signedIn) await accounts.logoutFromSlot(d, slotId)
    }
  }

  function switchDiskType(disk: DiskType): void {
    getAccountSource().setCurrentDiskType(disk)
  }

  async function checkAuth(): Promise<void> {
    await getAccountSource().waitForInitialization()
  }

  return {
    userInfo,
    loading,
    selectedDiskType,
    isCurrentDiskConnected,
    currentDiskStatusText,
    isLoggedIn,
    currentDiskCookie,
    cookies,
    ...driveCookies,
    cookieOf,
    login,
    logout,
    switchDiskType,
    checkAuth,
  }
})
