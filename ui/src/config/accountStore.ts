// The account slots of every drive: eight per drive, one active. Each
// change is saved at once, raises the account version (views follow it),
// and is announced on the store's events.
import { DISK_TYPES, type DiskType } from './driveIds'
import { driveAccounts, type SlotRef } from './driveAccounts'
import type { AccountSlot, AccountUserInfo, AddAccountResult, SlotCredentialUpdate } from './diskTypes'
import {
  SLOT_COUNT,
  dropCredentials,
  emptyMultiAccounts,
  emptySlot,
  repairDiskAccounts,
  slotView,
  storeCredentials,
  storedCredentials,
  type ConfigAccountSlot,
  type DiskAccounts,
  type MultiAccounts,
  type SensitiveData,
} from './accountSlots'
import type { ConfigEvents } from './events'
import { isPlainObject } from './merge'
import { messageOf } from '../bridge/errors'

/** What the slots need of the store around them. */
export interface AccountHost {
  /** The current secrets snapshot (replaced when a document is adopted). */
  secrets(): SensitiveData
  readonly events: ConfigEvents
  ready(): Promise<void>
  save(): Promise<void>
  /** Drops the drive's older one-account record. */
  clearLegacy(disk: DiskType): Promise<void>
}

function validDiskEntry(value: unknown): value is DiskAccounts {
  if (!isPlainObject(value) || !Array.isArray(value.slots) || value.slots.length !== SLOT_COUNT) return false
  const active = value.activeSlotId
  if (typeof active !== 'number' || !Number.isInteger(active) || active < 1 || active > SLOT_COUNT) return false
  return (value.slots as unknown[]).every((slot, i) => isPlainObject(slot) && slot.slotId === i + 1)
}

export class AccountStore {
  constructor(private readonly host: AccountHost) {}

  /** The slot structure, created or repaired on first access. */
  ensure(): MultiAccounts {
    const secrets = this.host.secrets()
    if (!isPlainObject(secrets.multiAccounts)) secrets.multiAccounts = emptyMultiAccounts()
    const accounts = secrets.multiAccounts as Partial<MultiAccounts>
    for (const disk of DISK_TYPES) {
      if (!validDiskEntry(accounts[disk])) accounts[disk] = repairDiskAccounts(accounts[disk])
    }
    return accounts as MultiAccounts
  }

  private diskAccounts(disk: DiskType): DiskAccounts {
    this.host.events.track()
    return this.ensure()[disk]
  }

  private findSlot(disk: DiskType, slotId: number): ConfigAccountSlot {
    const slot = this.diskAccounts(disk).slots.find((s) => s.slotId === slotId)
    if (!slot) throw new Error(`账号${slotId}不存在`)
    return slot
  }

  /**
   * When there are no slots yet, fills slot 1 of each drive that has an
   * older one-account record; true when it filled any (the store saves).
   */
  migrateLegacy(): boolean {
    const secrets = this.host.secrets()
    if (secrets.multiAccounts) {
      this.ensure()
      return false
    }
    const legacy: Partial<Record<DiskType, unknown>> = isPlainObject(secrets.diskCredentials) ? secrets.diskCredentials : {}
    const accounts = this.ensure()
    let filled = false
    for (const disk of DISK_TYPES) {
      const record = legacy[disk]
      if (!isPlainObject(record)) continue
      const slot: ConfigAccountSlot = {
        slotId: 1,
        isLoggedIn: true,
        cookie: typeof record.cookie === 'string' ? record.cookie : null,
        userInfo: isPlainObject(record.userInfo) ? (record.userInfo as AccountUserInfo) : null,
        lastLoginTime: typeof record.lastLoginTime === 'string' ? record.lastLoginTime : new Date().toISOString(),
      }
      for (const [key, value] of Object.entries(storedCredentials(record) ?? {})) if (value) slot[key] = value
      accounts[disk].slots[0] = slot
      filled = true
    }
    if (filled) console.log('[ConfigService] legacy credential snapshot retained for rollback')
    return filled
  }

  // ---- reading --------------------------------------------------------

  getMultiAccounts(): MultiAccounts {
    this.host.events.track()
    return this.ensure()
  }

  getAllSlots(disk: DiskType): AccountSlot[] {
    return this.diskAccounts(disk).slots.map(slotView)
  }

  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null {
    const slot = this.diskAccounts(disk).slots.find((s) => s.slotId === slotId)
    return slot ? slotView(slot) : null
  }

  getActiveSlotId(disk: DiskType): number {
    return this.diskAccounts(disk).activeSlotId
  }

  getActiveSlotCredentials(disk: DiskType): AccountSlot | null {
    return this.getSlotCredentials(disk, this.getActiveSlotId(disk))
  }

  hasAnySlotLoggedIn(disk: DiskType): boolean {
    return this.diskAccounts(disk).slots.some((s) => s.isLoggedIn)
  }

  getLoggedInSlotCount(disk: DiskType): number {
    return this.diskAccounts(disk).slots.filter((s) => s.isLoggedIn).length
  }

  // ---- changing -------------------------------------------------------

  /** Stores credentials in the slot, saves, and announces it. */
  async saveSlotCredentials(
    disk: DiskType,
    slotId: number,
    cookie: string,
    userInfo?: AccountUserInfo | null,
    credentials?: SlotCredentialUpdate | null,
  ): Promise<void> {
    await this.host.ready()
    const slot = this.findSlot(disk, slotId)
    const wasSignedIn = slot.isLoggedIn === true
    slot.isLoggedIn = true
    slot.cookie = cookie
    slot.userInfo = userInfo ?? null
    slot.lastLoginTime = new Date().toISOString()
    if (credentials) storeCredentials(slot, credentials)
    this.host.events.accountsChanged()
    await this.host.save()
    this.host.events.emit(wasSignedIn ? 'disk:credential_updated' : 'disk:slot_login', { diskType: disk, slotId })
  }

  async clearSlotCredentials(disk: DiskType, slotId: number): Promise<void> {
    const slot = this.findSlot(disk, slotId)
    slot.isLoggedIn = false
    slot.cookie = null
    slot.userInfo = null
    delete slot.lastLoginTime
    dropCredentials(slot, driveAccounts().keptAfterSignOut(disk))
    this.host.events.accountsChanged()
    await this.host.save()
    this.host.events.emit('disk:slot_logout', { diskType: disk, slotId })
  }

  async setActiveSlot(disk: DiskType, slotId: number): Promise<void> {
    const slot = this.findSlot(disk, slotId)
    if (!slot.isLoggedIn) throw new Error(`账号${slotId}未登录`)
    const accounts = this.diskAccounts(disk)
    const old = accounts.activeSlotId
    accounts.activeSlotId = slotId
    this.host.events.accountsChanged()
    await this.host.save()
    if (old !== slotId) this.host.events.emit('disk:slot_switch', { diskType: disk, slotId })
  }

  /**
   * Signs the credential into the first free slot and makes it active. The
   * credential must carry the drive's identifying cookies; the drive's user
   * lookup, when it has one, finds the user.
   */
  async addAccount(disk: DiskType, cookie: string): Promise<AddAccountResult> {
    try {
      await this.host.ready()
      const free = this.diskAccounts(disk).slots.find((s) => !s.isLoggedIn)
      if (!free) return { success: false, error: '没有空闲账号位，请先退出一个账号' }
      const refusal = driveAccounts().unrecognisedCredential(disk, cookie)
      if (refusal) return { success: false, error: refusal }
      let user: AccountUserInfo | null = null
      if (driveAccounts().hasUserLookup(disk)) {
        try {
          user = await driveAccounts().lookUpUser(disk, cookie)
        } catch {
          return { success: false, error: 'Cookie无效或已过期' }
        }
      }
      await this.saveSlotCredentials(disk, free.slotId, cookie, user)
      await this.setActiveSlot(disk, free.slotId)
      return { success: true, slotId: free.slotId }
    } catch (error) {
      return { success: false, error: messageOf(error, '添加账号失败') }
    }
  }

  /** Clears the slot; an active slot hands over to the first other signed-in one. */
  async logoutFromSlot(disk: DiskType, slotId: number): Promise<void> {
    const wasActive = this.diskAccounts(disk).activeSlotId === slotId
    await this.clearSlotCredentials(disk, slotId)
    if (!wasActive) return
    const other = this.diskAccounts(disk).slots.find((s) => s.isLoggedIn && s.slotId !== slotId)
    if (other) {
      await this.setActiveSlot(disk, other.slotId)
      return
    }
    this.diskAccounts(disk).activeSlotId = 1
    this.host.events.accountsChanged()
    await this.host.clearLegacy(disk)
  }

  async removeAccount(disk: DiskType, slotId: number): Promise<{ success: true } | { success: false; error: string }> {
    try {
      await this.logoutFromSlot(disk, slotId)
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error, '移除账号失败') }
    }
  }

  async clearAllSlots(disk: DiskType): Promise<void> {
    const accounts = this.diskAccounts(disk)
    accounts.slots = Array.from({ length: SLOT_COUNT }, (_, i) => emptySlot(i + 1))
    accounts.activeSlotId = 1
    this.host.events.accountsChanged()
    await this.host.save()
  }

  /**
   * Keeps a cookie the HTTP client renewed in the slot it belongs to: the
   * client's own slot when it still holds that account, else the slot whose
   * identifying cookies match. Views hear of the change; no "disk:*" event
   * (the slot's clients keep running with the renewed cookie).
   */
  async absorbRenewedCookie(cookie: string, owner: SlotRef | null = null): Promise<void> {
    try {
      if (typeof cookie !== 'string' || !cookie) return
      const target = owner && this.holdsAccount(owner, cookie) ? owner : driveAccounts().findCookieOwner(cookie, (disk) => this.diskAccounts(disk).slots)
      if (!target) return
      const slot = this.findSlot(target.disk, target.slotId)
      if (slot.cookie === cookie) return
      slot.cookie = cookie
      this.host.events.accountsChanged()
      await this.host.save()
    } catch (error) {
      console.warn('[ConfigService] 回收续期 cookie 失败:', messageOf(error) || error)
    }
  }

  private holdsAccount(owner: SlotRef, cookie: string): boolean {
    const slot = this.getSlotCredentials(owner.disk, owner.slotId)
    return !!slot?.isLoggedIn && driveAccounts().belongsToSlot(owner.disk, cookie, slot.cookie)
  }
}
