// Hands out business processors by service type and drive, one instance per
// account slot (and options), built by the constructors drives register.
// Cached processors of a drive are dropped whenever its accounts change, so
// none ever acts with a previous account's credentials; another drive's
// processors stay.
import { taskDrive, taskDriveName } from '../driveFacts'
import { getConfigService } from '../../config/access'
import { type ConfigServiceLike } from '../../config/types'
import { isDiskType, type DiskType } from '../../config/driveIds'
import { hashOptions } from './optionsHash'
import type { BatchProcessor } from './types'

export interface ProcessorContext {
  serviceType: string
  diskType: DiskType
  slotId: number
  /** The slot's credential as its drive module forms it (may be empty, e.g. a token-only slot). */
  credentials: string
  options: Record<string, unknown>
}

export type ProcessorConstructor = (context: ProcessorContext) => BatchProcessor

interface CacheEntry {
  processor: BatchProcessor
  serviceType: string
  diskType: DiskType
}

/** Account events after which a drive's cached processors may hold stale credentials. */
const ACCOUNT_EVENTS = ['disk:slot_login', 'disk:slot_logout', 'disk:credential_updated'] as const
const SLOT_SWITCH = 'disk:slot_switch'

function diskOf(payload: unknown): DiskType | null {
  const disk = (payload as { diskType?: unknown } | null)?.diskType
  return isDiskType(disk) ? disk : null
}

export class UnifiedServiceFactory {
  private readonly constructors = new Map<string, ProcessorConstructor>()
  private readonly cache = new Map<string, CacheEntry>()
  private attached: ConfigServiceLike | null = null

  private readonly onSlotSwitch = (payload: unknown) => {
    const disk = diskOf(payload)
    console.log(`🔄 [UnifiedServiceFactory] 检测到${disk ? taskDriveName(disk) : ''}账号切换，清除服务缓存`)
    if (disk) this.clearDisk(disk)
    else this.clearCache()
  }

  private readonly onAccountChange = (payload: unknown) => {
    const disk = diskOf(payload)
    if (disk) this.clearDisk(disk)
    else this.clearCache()
  }

  /** Registers the constructor of "<serviceType>_<diskType>"; a later one replaces it. */
  registerProcessor(serviceType: string, diskType: DiskType, construct: ProcessorConstructor): void {
    this.constructors.set(`${serviceType}_${diskType}`, construct)
  }

  unregisterProcessor(serviceType: string, diskType: DiskType): void {
    this.constructors.delete(`${serviceType}_${diskType}`)
  }

  hasConstructor(serviceType: string, diskType: DiskType): boolean {
    return this.constructors.has(`${serviceType}_${diskType}`)
  }

  /** The processor for the drive's active slot, or null (no constructor, no credentials, or a failed build). */
  async getService(
    serviceType: string,
    diskType?: DiskType,
    options?: Record<string, unknown>,
  ): Promise<BatchProcessor | null> {
    const config = getConfigService()
    this.attach(config)
    await config.waitForInitialization()
    const disk = diskType ?? config.getCurrentDiskType()
    const activeSlot = config.getActiveSlotId(disk)
    const key = `${serviceType}_${disk}_s${activeSlot}${options ? `_${hashOptions(options)}` : ''}`

    const cached = this.cache.get(key)
    if (cached) return cached.processor

    const construct = this.constructors.get(`${serviceType}_${disk}`)
    if (!construct) {
      console.warn(`未找到服务构造函数: ${serviceType} for ${disk}`)
      return null
    }

    const requested = options?.slotId
    const slotId = typeof requested === 'number' && Number.isInteger(requested) ? requested : activeSlot
    const slot = config.getSlotCredentials(disk, slotId)
    const credentials = slot ? taskDrive(disk).processorCredential(slot) : null
    if (credentials === null) {
      console.warn(`未找到 ${disk} 网盘凭据`)
      return null
    }

    try {
      const processor = construct({ serviceType, diskType: disk, slotId, credentials, options: options ?? {} })
      this.cache.set(key, { processor, serviceType, diskType: disk })
      return processor
    } catch (error) {
      console.error(`创建服务实例失败: ${serviceType}`, error)
      return null
    }
  }

  /** With both, the processors of "<serviceType>_<diskType>"; with either missing, all. */
  clearCache(serviceType?: string, diskType?: DiskType): void {
    if (serviceType === undefined || diskType === undefined) {
      this.cache.clear()
      return
    }
    const prefix = `${serviceType}_${diskType}`
    for (const key of [...this.cache.keys()]) if (key.startsWith(prefix)) this.cache.delete(key)
  }

  /** Drops every cached processor of one drive. */
  clearDisk(diskType: DiskType): void {
    for (const [key, entry] of [...this.cache]) if (entry.diskType === diskType) this.cache.delete(key)
  }

  /** The cache keys, for diagnostics. */
  cachedKeys(): string[] {
    return [...this.cache.keys()]
  }

  /** Follows the installed configuration store's account events (again after it is replaced). */
  attach(config: ConfigServiceLike = getConfigService()): void {
    if (this.attached === config) return
    this.detach()
    config.on(SLOT_SWITCH, this.onSlotSwitch)
    for (const event of ACCOUNT_EVENTS) config.on(event, this.onAccountChange)
    this.attached = config
  }

  detach(): void {
    const config = this.attached
    if (!config) return
    config.off(SLOT_SWITCH, this.onSlotSwitch)
    for (const event of ACCOUNT_EVENTS) config.off(event, this.onAccountChange)
    this.attached = null
  }
}

export const unifiedServiceFactory = new UnifiedServiceFactory()

export function getUnifiedService(
  serviceType: string,
  diskType?: DiskType,
  options?: Record<string, unknown>,
): Promise<BatchProcessor | null> {
  return unifiedServiceFactory.getService(serviceType, diskType, options)
}
