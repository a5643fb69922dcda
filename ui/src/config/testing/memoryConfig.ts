// The configuration store for tests: eight slots per drive in memory, a
// document and feature settings, the account events emitted as the real
// store does; the current drive optionally kept in a page storage as the
// real store keeps it.
import type { ConfigDocument, ConfigEventListener, ConfigServiceLike } from '../types'
import type { AccountSlot, AddAccountResult } from '../diskTypes'
import { DISK_TYPES, SLOTS_PER_DISK, isDiskType, type DiskType } from '../driveIds'
import { SELECTED_DISK_KEY } from '../ConfigService'

type PageStorage = Pick<Storage, 'getItem' | 'setItem'>

export interface MemoryConfigOptions {
  document?: ConfigDocument
  /** Where the current drive is kept ("selectedDisk"); in memory only when absent. */
  storage?: PageStorage | null
}

/** The document of the batch pages' tests: the default random delay of 1–3 s. */
export function batchPageDocument(): ConfigDocument {
  return { globalSettings: { randomDelay: { min: 1000, max: 3000 } } }
}

export class MemoryConfig implements ConfigServiceLike {
  document: ConfigDocument
  private currentDisk: DiskType = 'quark'
  private readonly storage: PageStorage | null
  private readonly slots = new Map<DiskType, AccountSlot[]>()
  private readonly active = new Map<DiskType, number>()
  private readonly listeners = new Map<string, ConfigEventListener[]>()
  private readonly changeListeners = new Set<() => void>()
  private readonly featureSettings: Record<string, Record<string, unknown>> = {}

  constructor(options: MemoryConfigOptions = {}) {
    this.document = options.document ?? {}
    this.storage = options.storage ?? null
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
  get current(): DiskType {
    return this.getCurrentDiskType()
  }
  set current(disk: DiskType) {
    this.currentDisk = disk
  }
  getCurrentDiskType(): DiskType {
    let stored: string | null = null
    try {
      stored = this.storage?.getItem(SELECTED_DISK_KEY) ?? null
    } catch {
      stored = null
    }
    if (isDiskType(stored)) this.currentDisk = stored
    return this.currentDisk
  }
  setCurrentDiskType(disk: DiskType): void {
    const oldType = this.getCurrentDiskType()
    this.currentDisk = disk
    try {
      this.storage?.setItem(SELECTED_DISK_KEY, disk)
    } catch (error) {
      console.warn('[ConfigService] 保存当前网盘失败:', error)
    }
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
  /** Signs the first free slot in and makes it active, as the real store does. */
  async addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    const free = this.getAllSlots(disk).find((slot) => !slot.isLoggedIn)
    if (!free) return { success: false, error: '没有空闲账号位，请先退出一个账号' }
    this.signIn(disk, free.slotId, cookie)
    this.switchSlot(disk, free.slotId)
    return { success: true, slotId: free.slotId }
  }
  refreshAllBaiduStoken(): Promise<void> {
    return Promise.resolve()
  }
  refreshAllXunleiToken(): Promise<void> {
    return Promise.resolve()
  }
  /** Called after every account event and drive switch. */
  subscribe(listener: () => void): () => void {
    this.changeListeners.add(listener)
    return () => this.changeListeners.delete(listener)
  }

  getFeatureSettings(): Record<string, Record<string, unknown>> {
    return this.featureSettings
  }
  updateFeatureSettings(feature: string, partial: Record<string, unknown>): void {
    this.featureSettings[feature] = { ...this.featureSettings[feature], ...partial }
  }
  updateRenameSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('rename', partial)
  }
  updateAdCleanerSettings(partial: Record<string, unknown>): void {
    this.updateFeatureSettings('adCleaner', partial)
  }
  saveConfig(): Promise<void> {
    return Promise.resolve()
  }

  /** Signs a slot in (the real store's `saveSlotCredentials`) and emits its event. */
  signIn(disk: DiskType, slotId: number, cookie: string, extra: Partial<AccountSlot> = {}): void {
    const slot = this.getSlotCredentials(disk, slotId)!
    const before = slot.isLoggedIn
    Object.assign(slot, { isLoggedIn: true, cookie, ...extra })
    this.emit(before ? 'disk:credential_updated' : 'disk:slot_login', { diskType: disk, slotId })
  }
  logoutFromSlot(disk: DiskType, slotId: number): void {
    Object.assign(this.getSlotCredentials(disk, slotId)!, { isLoggedIn: false, cookie: '', credentials: undefined })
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
    for (const listener of [...this.changeListeners]) listener()
  }
}
