// The older one-account-per-drive records (`diskCredentials`), still read
// and written for the drive clients that use them; the account slots were
// filled from them once (see AccountStore.migrateLegacy).
import { DISK_TYPES, type DiskType } from './driveIds'
import { driveAccounts } from './driveAccounts'
import type { AccountUserInfo, SlotCredentialUpdate } from './diskTypes'
import { storeCredentials, storedCredentials, type DiskCredential, type SensitiveData, type StoredDiskCredential } from './accountSlots'
import type { ConfigEvents } from './events'
import { isPlainObject } from './merge'
import { messageOf } from '../bridge/errors'

export interface LegacyHost {
  secrets(): SensitiveData
  readonly events: ConfigEvents
  ready(): Promise<void>
  isInitialized(): boolean
  save(): Promise<void>
  getActiveSlotId(disk: DiskType): number
}

type Result = { success: true } | { success: false; error: string }

export class LegacyRecords {
  constructor(private readonly host: LegacyHost) {}

  private records(): Partial<Record<DiskType, StoredDiskCredential>> {
    const secrets = this.host.secrets()
    if (!isPlainObject(secrets.diskCredentials)) secrets.diskCredentials = {}
    return secrets.diskCredentials as Partial<Record<DiskType, StoredDiskCredential>>
  }

  async saveDiskCredentials(
    disk: DiskType,
    cookie: string,
    userInfo?: AccountUserInfo | null,
    credentials?: SlotCredentialUpdate | null,
  ): Promise<void> {
    await this.host.ready()
    const record: StoredDiskCredential = { cookie, userInfo: userInfo ?? {}, lastLoginTime: new Date().toISOString() }
    if (credentials) storeCredentials(record, credentials)
    this.records()[disk] = record
    this.host.events.accountsChanged()
    await this.host.save()
  }

  getDiskCredentials(disk: DiskType): DiskCredential | null {
    if (!this.host.isInitialized()) {
      console.log('[ConfigService] 配置服务尚未初始化，尝试等待初始化完成')
      return null
    }
    this.host.events.track()
    const stored = this.host.secrets().diskCredentials?.[disk]
    if (!stored) return null
    const record: DiskCredential = { cookie: stored.cookie, userInfo: stored.userInfo, lastLoginTime: stored.lastLoginTime }
    const credentials = storedCredentials(stored)
    if (credentials) record.credentials = credentials
    return record
  }

  hasDiskCredentials(disk: DiskType): boolean {
    return !!this.getDiskCredentials(disk)?.cookie
  }

  /** Removes the drive's record; the whole map goes with the last one. */
  async clearDiskCredentials(disk: DiskType): Promise<void> {
    const secrets = this.host.secrets()
    const records = secrets.diskCredentials
    if (!records || !records[disk]) return
    delete records[disk]
    if (Object.keys(records).length === 0) delete secrets.diskCredentials
    this.host.events.accountsChanged()
    await this.host.save()
  }

  async login(disk: DiskType, cookie: string, userInfo?: AccountUserInfo | null): Promise<Result> {
    try {
      const value = driveAccounts().loginCredential(disk, cookie)
      let user = userInfo ?? null
      if (!user) {
        try {
          user = await driveAccounts().lookUpUser(disk, value)
        } catch (error) {
          console.warn('[ConfigService] 获取用户信息失败:', messageOf(error) || error)
        }
      }
      await this.saveDiskCredentials(disk, value, user)
      this.host.events.accountsChanged()
      this.host.events.emit('disk:login', { diskType: disk, slotId: this.host.getActiveSlotId(disk) })
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error, '登录失败') }
    }
  }

  async logoutDisks(disks: DiskType[]): Promise<void> {
    for (const disk of disks) await this.clearDiskCredentials(disk)
    this.host.events.accountsChanged()
    for (const disk of disks) this.host.events.emit('disk:logout', { diskType: disk })
  }

  async logout(disk?: DiskType): Promise<Result> {
    try {
      await this.logoutDisks(disk ? [disk] : [...DISK_TYPES])
      return { success: true }
    } catch (error) {
      return { success: false, error: messageOf(error, '操作失败') }
    }
  }
}
