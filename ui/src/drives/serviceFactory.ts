// The drive-service registry: one client per (drive, service kind, account
// slot), built from that slot's credential, cached, and rebuilt or dropped
// on the configuration store's account events. The business processors built
// for a slot are kept here too, and dropped with that slot's clients. Feature
// pages reach drives only through it: a service kind is one small interface
// (contract.ts); each drive module names its classes and the optional
// capabilities they carry.
import { getConfigService } from '../config/access'
import { ACCOUNT_EVENTS } from '../config/events'
import { unifiedServiceFactory } from '../tasks/processors/unifiedServiceFactory'
import type { BatchProcessor } from '../tasks/processors/types'
import { type ConfigServiceLike } from '../config/types'
import type { Capabilities, CarriedCapability, ServiceConstructor, ServiceKind, ServiceKinds } from './types'
import type { ExportTreeService } from './contract'
import { DISK_TYPES, type DiskType } from '../config/driveIds'
import { findDriveModule, hasCapability } from './registry'

export type { Capabilities, CarriedCapability, DriveCapability, ServiceConstructor, ServiceKind, ServiceKinds } from './types'

interface OptionalServiceMethods {
  updateCookie?(cookie: string): void
  setOfficialToken?(token: string): void
  /** The slot the instance is kept for: a service that reads the slot's stored tokens reads that slot's. */
  setSlotId?(slotId: number): void
}

export interface GetServiceOptions {
  slotId?: number
}

// ---- capabilities ----------------------------------------------------------

/** The service kind whose instance carries a capability. */
export const CAPABILITY_KIND: Readonly<Record<CarriedCapability, ServiceKind>> = Object.freeze({
  search: 'fileBrowser',
  fileOps: 'fileBrowser',
  incrementalSync: 'sync',
})

export { hasCapability } from './registry'

// ---- the registry ----------------------------------------------------------

export { ACCOUNT_EVENTS } from '../config/events'

interface AccountEvent {
  diskType?: unknown
  slotId?: unknown
}

function emptyInstances(): Record<DiskType, Map<ServiceKind, Map<number, object>>> {
  return Object.fromEntries(DISK_TYPES.map((disk) => [disk, new Map()])) as Record<DiskType, Map<ServiceKind, Map<number, object>>>
}

/** Per drive, per slot: the processors built for it, by type and options. */
function emptyProcessors(): Record<DiskType, Map<number, Map<string, BatchProcessor>>> {
  return Object.fromEntries(DISK_TYPES.map((disk) => [disk, new Map()])) as Record<DiskType, Map<number, Map<string, BatchProcessor>>>
}

export class DiskServiceFactory {
  private static instance: DiskServiceFactory | null = null

  static getInstance(): DiskServiceFactory {
    return (DiskServiceFactory.instance ??= new DiskServiceFactory())
  }

  /** Forgets the page's registry (its handlers stay off); for tests. */
  static resetInstanceForTests(): void {
    DiskServiceFactory.instance?.detach()
    DiskServiceFactory.instance = null
  }

  private readonly serviceConstructors = new Map<string, ServiceConstructor>()
  private serviceInstances = emptyInstances()
  private processors = emptyProcessors()
  initialized = false
  private initializing: Promise<void> | null = null
  private config: ConfigServiceLike | null = null
  private readonly handlers = new Map<string, (payload: unknown) => void>()

  constructor(private readonly configSource: () => ConfigServiceLike = getConfigService) {}

  /** Puts `serviceClass` in place of the drive module's own class of `kind` (tests). */
  registerService(drive: DiskType, kind: ServiceKind, serviceClass: ServiceConstructor): void {
    this.serviceConstructors.set(`${drive}.${kind}`, serviceClass)
  }

  /** The class of "<drive>.<kind>": one put in place by `registerService`, else the drive module's. */
  serviceClassOf(drive: DiskType, kind: ServiceKind): ServiceConstructor | undefined {
    return this.serviceConstructors.get(`${drive}.${kind}`) ?? findDriveModule(drive)?.services[kind]
  }

  /** Attaches the account-event handlers once the configuration store is ready; runs once. */
  initialize(): Promise<void> {
    if (this.initialized) return Promise.resolve()
    this.initializing ??= (async () => {
      try {
        const config = this.configSource()
        await config.waitForInitialization()
        this.config = config
        this.attach(config)
        this.initialized = true
        console.log('✅ DiskServiceFactory 初始化完成')
      } catch (error) {
        this.initializing = null
        console.error('❌ DiskServiceFactory 初始化失败:', error)
        throw error
      }
    })()
    return this.initializing
  }

  async ensureInitialized(): Promise<void> {
    if (!this.initialized) await this.initialize()
  }

  private attach(config: ConfigServiceLike): void {
    const on = (event: string, handler: (payload: AccountEvent) => void) => {
      const wrapped = (payload: unknown) => handler((payload ?? {}) as AccountEvent)
      this.handlers.set(event, wrapped)
      config.on(event, wrapped)
    }
    const driveOf = (payload: AccountEvent): DiskType | null =>
      DISK_TYPES.includes(payload.diskType as DiskType) ? (payload.diskType as DiskType) : null
    const slotOf = (payload: AccountEvent): number | undefined => (typeof payload.slotId === 'number' ? payload.slotId : undefined)
    const [login, updated, logout, slotSwitch, slotLogin, slotLogout] = ACCOUNT_EVENTS
    const refresh = (payload: AccountEvent) => {
      const drive = driveOf(payload)
      if (!drive) return
      const slot = slotOf(payload) ?? config.getActiveSlotId(drive)
      this.processors[drive].delete(slot)
      void this.refreshDiskServices(drive, slot)
    }
    on(login, refresh)
    on(updated, refresh)
    on(logout, (payload) => {
      const drive = driveOf(payload)
      if (drive) this.clearDiskServices(drive)
    })
    on(slotSwitch, (payload) => {
      console.log(`🔄 [DiskServiceFactory] ${String(payload.diskType)} active slot 切换至 ${String(payload.slotId)}（不刷新其它槽位实例）`)
    })
    on(slotLogin, (payload) => {
      console.log(`🔄 [DiskServiceFactory] ${String(payload.diskType)}.${String(payload.slotId)} 登录（按需创建实例）`)
      const drive = driveOf(payload)
      const slot = slotOf(payload)
      if (drive && slot !== undefined) this.processors[drive].delete(slot)
    })
    on(slotLogout, (payload) => {
      console.log(`🔄 [DiskServiceFactory] ${String(payload.diskType)}.${String(payload.slotId)} 登出，清除该槽位实例`)
      const drive = driveOf(payload)
      const slot = slotOf(payload)
      if (drive && slot !== undefined) this.clearDiskServices(drive, slot)
    })
  }

  private detach(): void {
    if (!this.config) return
    for (const [event, handler] of this.handlers) this.config.off(event, handler)
    this.handlers.clear()
  }

  /**
   * The service of `kind` for one slot of `drive` (default: the drive's
   * active slot), built from that slot's own credential; null when the slot
   * is not signed in or no class is registered. An instance keeps its slot:
   * a cached one is only ever given its own slot's cookie again.
   */
  async getService<K extends ServiceKind>(
    drive: DiskType,
    kind: K,
    forceNew = false,
    options: GetServiceOptions = {},
  ): Promise<ServiceKinds[K] | null> {
    await this.ensureInitialized()
    const config = this.config!
    const slotId = typeof options.slotId === 'number' && options.slotId > 0 ? options.slotId : config.getActiveSlotId(drive)
    const slot = config.getSlotCredentials(drive, slotId)
    const cookie = slot?.cookie ?? ''
    const token = slot ? (findDriveModule(drive)?.account.slotToken?.(slot) ?? '') : ''
    if ((!cookie && !token) || !slot || !slot.isLoggedIn) {
      console.warn(`${drive}网盘账号 ${slotId} 未登录（无 cookie 也无授权），无法创建${kind}服务`)
      return null
    }

    const slots = this.slotMap(drive, kind)
    const cached = slots.get(slotId) as (object & OptionalServiceMethods) | undefined
    if (cached && !forceNew) {
      if (typeof cached.updateCookie === 'function') {
        try {
          cached.updateCookie(cookie)
        } catch (error) {
          console.warn(`⚠️ 更新${drive}.${kind}[slot=${slotId}]服务Cookie失败:`, error)
        }
      }
      if (token && typeof cached.setOfficialToken === 'function') cached.setOfficialToken(token)
      return cached as ServiceKinds[K]
    }

    const serviceClass = this.serviceClassOf(drive, kind)
    if (!serviceClass) {
      console.warn(`未找到${drive}.${kind}的服务构造函数`)
      return null
    }
    try {
      const instance = new serviceClass(cookie) as object & OptionalServiceMethods
      if (typeof instance.setSlotId === 'function') instance.setSlotId(slotId)
      console.log(`✅ 创建${drive}.${kind}[slot=${slotId}]服务实例，cookie长度: ${cookie.length}${token ? '（含OAuth token）' : ''}`)
      if (token && typeof instance.setOfficialToken === 'function') instance.setOfficialToken(token)
      slots.set(slotId, instance)
      return instance as ServiceKinds[K]
    } catch (error) {
      console.error(`❌ 创建${drive}.${kind}[slot=${slotId}]服务失败:`, serviceClass.name || 'Unknown', cookie.length, error)
      return null
    }
  }

  /**
   * The processor kept under `key` for one slot of `drive`, else the one
   * `build` makes, kept until that slot's account changes. (The processor
   * store of the business-processor factory.)
   */
  async processor(drive: DiskType, slotId: number, key: string, build: () => BatchProcessor | null): Promise<BatchProcessor | null> {
    await this.ensureInitialized()
    const slots = this.processors[drive]
    const kept = slots.get(slotId)?.get(key)
    if (kept) return kept
    const built = build()
    if (!built) return null
    let keys = slots.get(slotId)
    if (!keys) slots.set(slotId, (keys = new Map()))
    keys.set(key, built)
    return built
  }

  /** The instance carrying `capability` on `drive`, or null when the drive lacks it or is not signed in. */
  async getCapability<C extends CarriedCapability>(
    drive: DiskType,
    capability: C,
    options: GetServiceOptions = {},
  ): Promise<Capabilities[C] | null> {
    if (!hasCapability(drive, capability)) return null
    return (await this.getService(drive, CAPABILITY_KIND[capability], false, options)) as Capabilities[C] | null
  }

  private slotMap(drive: DiskType, kind: ServiceKind): Map<number, object> {
    const kinds = this.serviceInstances[drive]
    let slots = kinds.get(kind)
    if (!slots) kinds.set(kind, (slots = new Map()))
    return slots
  }

  /** Rebuilds the existing instances of one slot (default: the active one) from its credential. */
  async refreshDiskServices(drive: DiskType, slotId?: number): Promise<void> {
    await this.ensureInitialized()
    const slot = typeof slotId === 'number' ? slotId : this.config!.getActiveSlotId(drive)
    console.log(`🔄 刷新${drive}.${slot}的服务实例`)
    const kinds = [...this.serviceInstances[drive]].filter(([, slots]) => slots.has(slot)).map(([kind]) => kind)
    for (const kind of kinds) await this.getService(drive, kind, true, { slotId: slot })
  }

  clearDiskServices(drive: DiskType, slotId?: number): void {
    if (typeof slotId === 'number') {
      console.log(`🧹 清除${drive}.${slotId}的服务实例`)
      for (const slots of this.serviceInstances[drive].values()) slots.delete(slotId)
      this.processors[drive].delete(slotId)
      return
    }
    console.log(`🧹 清除${drive}网盘的所有服务实例`)
    this.serviceInstances[drive] = new Map()
    this.processors[drive] = new Map()
  }

  clearAllServices(): void {
    console.log('🧹 清除所有服务实例')
    this.serviceInstances = emptyInstances()
    this.processors = emptyProcessors()
  }

  getServiceStats(): Record<DiskType, { total: number; active: number; services: string[] }> {
    const stats = (drive: DiskType) => {
      const kinds = this.serviceInstances[drive]
      return {
        total: kinds.size,
        active: [...kinds.values()].filter((slots) => slots.size > 0).length,
        services: [...kinds.keys()],
      }
    }
    return Object.fromEntries(DISK_TYPES.map((disk) => [disk, stats(disk)])) as Record<DiskType, ReturnType<typeof stats>>
  }

  healthCheck() {
    const config = this.config
    const drive = (disk: DiskType) => {
      const slots = config?.getAllSlots(disk) ?? []
      const active = config?.getSlotCredentials(disk, config.getActiveSlotId(disk))
      return { available: slots.some((slot) => slot.isLoggedIn), hasCredentials: Boolean(active?.cookie) }
    }
    return {
      factory: { initialized: this.initialized, servicesRegistered: DISK_TYPES.reduce((count, disk) => count + Object.keys(findDriveModule(disk)?.services ?? {}).length, 0) },
      services: Object.fromEntries(DISK_TYPES.map((disk) => [disk, drive(disk)])) as Record<DiskType, ReturnType<typeof drive>>,
    }
  }
}

// ---- module functions over the page's registry -----------------------------

// Business processors are kept with the page's drive services.
unifiedServiceFactory.keepProcessorsIn({
  processor: (drive, slotId, key, build) => DiskServiceFactory.getInstance().processor(drive, slotId, key, build),
})

export const diskServiceFactory = {
  get instance(): DiskServiceFactory {
    return DiskServiceFactory.getInstance()
  },
}

export function getDiskService<K extends ServiceKind>(drive: DiskType, kind: K, forceNew = false, options?: GetServiceOptions) {
  return DiskServiceFactory.getInstance().getService(drive, kind, forceNew, options)
}

export function getDriveCapability<C extends CarriedCapability>(
  drive: DiskType,
  capability: C,
  options?: GetServiceOptions,
) {
  return DiskServiceFactory.getInstance().getCapability(drive, capability, options)
}

/** The export service of a drive (default: the current drive); null for a drive without one or not signed in. */
export async function getExportTreeService(drive?: DiskType, forceNew = false): Promise<ExportTreeService | null> {
  const disk = drive ?? getConfigService().getCurrentDiskType()
  if (!DiskServiceFactory.getInstance().serviceClassOf(disk, 'exportTree')) return null
  return getDiskService(disk, 'exportTree', forceNew)
}
