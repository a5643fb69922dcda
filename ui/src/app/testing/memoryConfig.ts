// A configuration store for tests of the frame: eight slots per drive in
// memory, the current drive in local storage, nothing on disk.
import { SELECTED_DISK_KEY } from '../../config/ConfigService'
import { type ConfigDocument, type ConfigEventListener, type ConfigServiceLike } from '../../config/types'
import { AppEventBus } from '../../bridge/appEventBus'
import { createMemoryAccountSource } from '../../config/accountSource'
import { isDiskType, type AccountSlot, type AccountUserInfo, type AddAccountResult, type DiskType } from '../../config/diskTypes'
import { pageStorage } from '../../bridge/storage'

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>

export class MemoryConfigService implements ConfigServiceLike {
  private readonly accounts = createMemoryAccountSource()
  private readonly events = new AppEventBus()
  private readonly changeListeners = new Set<() => void>()
  private current: DiskType = 'quark'

  private readonly document: ConfigDocument = { globalSettings: { randomDelay: { min: 1000, max: 3000 } } }

  constructor(private readonly storage: Storage | null = pageStorage()) {}

  waitForInitialization(): Promise<void> {
    return Promise.resolve()
  }

  getConfig(): ConfigDocument {
    return this.document
  }

  getCurrentDiskType(): DiskType {
    let stored: string | null = null
    try {
      stored = this.storage?.getItem(SELECTED_DISK_KEY) ?? null
    } catch {
      stored = null
    }
    if (isDiskType(stored)) this.current = stored
    return this.current
  }

  setCurrentDiskType(disk: DiskType): void {
    const oldType = this.getCurrentDiskType()
    this.current = disk
    try {
      this.storage?.setItem(SELECTED_DISK_KEY, disk)
    } catch (error) {
      console.warn('[ConfigService] 保存当前网盘失败:', error)
    }
    this.emit('disk:switch', { diskType: disk, oldType })
    for (const listener of [...this.changeListeners]) listener()
  }

  hasAnySlotLoggedIn(disk: DiskType): boolean {
    return this.accounts.hasAnySlotLoggedIn(disk)
  }

  getActiveSlotCredentials(disk: DiskType): AccountSlot | null {
    return this.accounts.getActiveSlotCredentials(disk)
  }

  getActiveSlotId(disk: DiskType): number {
    return this.accounts.getActiveSlotCredentials(disk)?.slotId ?? 1
  }

  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null {
    return this.getAllSlots(disk).find((slot) => slot.slotId === slotId) ?? null
  }

  getAllSlots(disk: DiskType): AccountSlot[] {
    return this.accounts.getAllSlots(disk)
  }

  addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    return this.accounts.addAccount(disk, cookie)
  }

  logoutFromSlot(disk: DiskType, slotId: number): void {
    this.accounts.logoutFromSlot(disk, slotId)
  }

  /** Marks a slot signed in; for the stand-in's users and tests. */
  signIn(disk: DiskType, slotId: number, cookie: string, userInfo: AccountUserInfo | null = null): void {
    this.accounts.signIn(disk, slotId, cookie, userInfo)
  }

  subscribe(listener: () => void): () => void {
    this.changeListeners.add(listener)
    const stop = this.accounts.subscribe(listener)
    return () => {
      this.changeListeners.delete(listener)
      stop()
    }
  }

  on(event: string, listener: ConfigEventListener): void {
    this.events.on(event, listener)
  }

  off(event: string, listener: ConfigEventListener): void {
    this.events.off(event, listener)
  }

  private emit(event: string, payload: unknown): void {
    this.events.emit(event, payload)
  }
}
