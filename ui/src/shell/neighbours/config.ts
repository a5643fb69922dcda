// What the frame needs of the configuration store. The page's store is
// `ConfigService` (src/config); `DefaultConfigService` is a small in-memory
// store that keeps nothing on disk, for tests of the frame.
import { ConfigService } from '../../config/ConfigService'
import { invoke } from '../core'
import {
  createMemoryAccountSource,
  isDiskType,
  setAccountSource,
  type AccountSlot,
  type AccountSource,
  type AccountUserInfo,
  type AddAccountResult,
  type DiskType,
} from '../services'

/** Local-storage key of the current drive. */
export const SELECTED_DISK_KEY = 'selectedDisk'

export type ConfigEventListener = (payload: unknown) => void

/** The configuration document as far as shared code reads it; other keys pass through. */
export interface ConfigDocument {
  globalSettings?: { randomDelay?: { min?: unknown; max?: unknown } }
  [key: string]: unknown
}

export interface ConfigServiceLike extends AccountSource {
  /** Settles once the first load has finished, well or not; never rejects. */
  waitForInitialization(): Promise<void>
  /** The live document (its defaults until the first load has finished). */
  getConfig(): ConfigDocument
  getActiveSlotId(disk: DiskType): number
  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null
  /** Renews the STOKEN of every signed-in Baidu slot from its BDUSS; never rejects. */
  refreshAllBaiduStoken(): Promise<void>
  /** Renews the token of every signed-in Xunlei slot; never rejects. */
  refreshAllXunleiToken(): Promise<void>
  /** The store's own account events, e.g. "disk:switch". */
  on(event: string, listener: ConfigEventListener): void
  off(event: string, listener: ConfigEventListener): void
}

/** The BDUSS value of a cookie text: after "BDUSS=" up to the next ";". */
export function bdussOf(cookie: string): string {
  const start = cookie.indexOf('BDUSS=')
  if (start < 0) return ''
  const value = cookie.slice(start + 'BDUSS='.length)
  const end = value.indexOf(';')
  return end < 0 ? value : value.slice(0, end)
}

interface XunleiCredential {
  accessToken?: string
  refreshToken?: string
  deviceId?: string
  userId?: string
}

function readCredential(text: string): XunleiCredential | null {
  try {
    const value: unknown = JSON.parse(text)
    return value !== null && typeof value === 'object' ? (value as XunleiCredential) : null
  } catch {
    return null
  }
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export class DefaultConfigService implements ConfigServiceLike {
  private readonly accounts = createMemoryAccountSource()
  private readonly ready: Promise<void>
  private readonly listeners = new Map<string, ConfigEventListener[]>()
  private readonly changeListeners = new Set<() => void>()
  private current: DiskType = 'quark'

  constructor(private readonly storage: Storage | null = defaultStorage()) {
    // The application folder is the first thing the page asks the core for.
    this.ready = invoke<string>('get_app_directory').then(
      () => undefined,
      (error) => console.warn('[ConfigService] 初始化失败，使用默认配置:', error),
    )
  }

  waitForInitialization(): Promise<void> {
    return this.ready
  }

  private readonly document: ConfigDocument = { globalSettings: { randomDelay: { min: 1000, max: 3000 } } }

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
    const list = this.listeners.get(event) ?? []
    list.push(listener)
    this.listeners.set(event, list)
  }

  off(event: string, listener: ConfigEventListener): void {
    const list = this.listeners.get(event)
    const index = list?.indexOf(listener) ?? -1
    if (list && index >= 0) list.splice(index, 1)
  }

  private emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(payload)
      } catch (error) {
        console.error(`[ConfigService] 事件回调失败 [${event}]:`, error)
      }
    }
  }

  async refreshAllBaiduStoken(): Promise<void> {
    for (const slot of this.getAllSlots('baidu')) {
      if (!slot.isLoggedIn || !slot.cookie) continue
      const bduss = bdussOf(slot.cookie).trim()
      if (!bduss) continue
      try {
        const cookie = await invoke<unknown>('baidu_complete_cookie_from_bduss', { bduss })
        if (typeof cookie === 'string' && cookie.includes('BDUSS=') && cookie.includes('STOKEN=')) {
          this.accounts.signIn('baidu', slot.slotId, cookie, slot.userInfo)
          console.log(`[ConfigService] 百度账号${slot.slotId} STOKEN 已用 BDUSS 刷新`)
        }
      } catch (error) {
        console.warn(`[ConfigService] 百度账号${slot.slotId} STOKEN 刷新失败:`, error)
      }
    }
  }

  async refreshAllXunleiToken(): Promise<void> {
    for (const slot of this.getAllSlots('xunlei')) {
      if (!slot.isLoggedIn || !slot.cookie) continue
      const credential = readCredential(slot.cookie)
      if (!credential) continue
      const refreshToken = credential.refreshToken || slot.refreshToken
      if (!refreshToken) continue
      try {
        const text = await invoke<unknown>('xunlei_refresh_token', { refreshToken })
        const reply = (typeof text === 'string' ? JSON.parse(text) : text) as Record<string, unknown> | null
        const accessToken = reply?.access_token
        if (typeof accessToken !== 'string' || !accessToken) continue
        const next = {
          accessToken,
          refreshToken: typeof reply?.refresh_token === 'string' && reply.refresh_token ? reply.refresh_token : refreshToken,
          deviceId: credential.deviceId || slot.deviceId || '',
          userId: credential.userId || '',
        }
        Object.assign(slot, { accessToken: next.accessToken, refreshToken: next.refreshToken, deviceId: next.deviceId })
        this.accounts.signIn('xunlei', slot.slotId, JSON.stringify(next), slot.userInfo)
        console.log(`[ConfigService] 迅雷账号${slot.slotId} token 已用 refresh_token 刷新`)
      } catch (error) {
        console.warn(`[ConfigService] 迅雷账号${slot.slotId} token 刷新失败:`, error)
      }
    }
  }
}

/** Creates the page's configuration store; its initialisation starts at once. */
export function createConfigService(): ConfigServiceLike {
  return ConfigService.getInstance()
}

let installed: ConfigServiceLike | null = null

/** Makes `service` the page's configuration store, also for the shared account views. */
export function installConfigService(service: ConfigServiceLike): void {
  installed = service
  setAccountSource(service)
}

/** The installed configuration store. */
export function getConfigService(): ConfigServiceLike {
  if (!installed) throw new Error('configuration store not created yet')
  return installed
}
