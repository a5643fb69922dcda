// A configuration store for tests: eight slots per drive in memory and a
// document, the account events emitted as the real store does.
import type { ConfigDocument, ConfigEventListener, ConfigServiceLike } from '../types'
import type { AccountSlot, AddAccountResult } from '../diskTypes'
import { DISK_TYPES, SLOTS_PER_DISK, type DiskType } from '../driveIds'

export class MemoryConfig implements ConfigServiceLike {
  document: ConfigDocument = {}
  current: DiskType = 'quark'
  private readonly slots = new Map<DiskType, AccountSlot[]>()
  private readonly active = new Map<DiskType, number>()
  private readonly listeners = new Map<string, ConfigEventListener[]>()

  constructor() {
    for (const disk of DISK_TYPES) {
      this.slots.set(
        disk,
        Array.from({ length: SLOTS_PER_DISK }, (_, index) => ({ slotId: index + 1, isLoggedIn: false, userInfo: null, cookie: '' })),
      )
      this.active.set(disk, 1)
    }
  }

  waitForInitialization(): Promise<void> {
    return Promise.resolve()
  }
  getConfig(): ConfigDocument {
    return this.document
  }
  getCurrentDiskType(): DiskType {
    return this.current
  }
  setCurrentDiskType(disk: DiskType): void {
    const oldType = this.current
    this.current = disk
    this.emit('disk:switch', { diskType: disk, oldType })
  }
  hasAnySlotLoggedIn(disk: DiskType): boolean {
    return this.getAllSlots(disk).some((slot) => slot.isLoggedIn)
  }
  getActiveSlotCredentials(disk: DiskType): AccountSlot | null {
    return this.getSlotCredentials(disk, this.getActiveSlotId(disk))
  }
  getActiveSlotId(disk: DiskType): number {
    return this.active.get(disk) ?? 1
  }
  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null {
    return this.getAllSlots(disk).find((slot) => slot.slotId === slotId) ?? null
  }
  getAllSlots(disk: DiskType): AccountSlot[] {
    return this.slots.get(disk) ?? []
  }
  async addAccount(): Promise<AddAccountResult> {
    return { success: false, error: 'not in tests' }
  }
  refreshAllBaiduStoken(): Promise<void> {
    return Promise.resolve()
  }
  refreshAllXunleiToken(): Promise<void> {
    return Promise.resolve()
  }
  subscribe(): () => void {
    return () => {}
  }

  /** Signs a slot in (the real store's `saveSlotCredentials`) and emits its event. */
  signIn(disk: DiskType, slotId: number, cookie: string, extra: Partial<AccountSlot> = {}): void {
    const slot = this.getSlotCredentials(disk, slotId)!
    const before = slot.isLoggedIn
    Object.assign(slot, { isLoggedIn: true, cookie, ...extra })
    this.emit(before ? 'disk:credential_updated' : 'disk:slot_login', { diskType: disk, slotId })
  }
  logoutFromSlot(disk: DiskType, slotId: number): void {
    Object.assign(this.getSlotCredentials(disk, slotId)!, { isLoggedIn: false, cookie: '', accessToken: undefined })
    this.emit('disk:slot_logout', { diskType: disk, slotId })
  }
  logoutDrive(disk: DiskType): void {
    for (const slot of this.getAllSlots(disk)) Object.assign(slot, { isLoggedIn: false, cookie: '' })
    this.emit('disk:logout', { diskType: disk })
  }
  switchSlot(disk: DiskType, slotId: number): void {
    this.active.set(disk, slotId)
    this.emit('disk:slot_switch', { diskType: disk, slotId })
  }
  on(event: string, listener: ConfigEventListener): void {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener])
  }
  off(event: string, listener: ConfigEventListener): void {
    this.listeners.set(event, (this.listeners.get(event) ?? []).filter((entry) => entry !== listener))
  }
  listenerCount(event: string): number {
    return this.listeners.get(event)?.length ?? 0
  }
  emit(event: string, payload: unknown): void {
    for (const listener of this.listeners.get(event) ?? []) listener(payload)
  }
}
