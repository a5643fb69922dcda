// Builds business processors by service type and drive from the
// constructors the drive registry registers (drives/index.ts), for one account slot (the
// active one unless the options name another). It keeps none: a built
// processor is kept by the processor store the drive registry installs,
// beside that slot's drive services, and dropped with them when the slot's
// account changes.
import { taskDrive } from '../driveFacts'
import { getConfigService } from '../../config/access'
import { type DiskType } from '../../config/driveIds'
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

/** The kinds of processor the factory builds, each keyed "<kind>_<drive>". */
export const PROCESSOR_KINDS = Object.freeze(['cleaner', 'rename', 'share', 'randomInsert', 'targetedInsert', 'linkConvert'] as const)

export type ProcessorKind = (typeof PROCESSOR_KINDS)[number]

export interface ProcessorRegistration {
  /** False: every request builds the processor anew (it must start from the account's current state). */
  readonly kept?: boolean
  /** Settles once what the constructor needs has loaded; each request waits on it before building. */
  readonly ready?: () => Promise<unknown>
}

/** Where built processors are kept: per (drive, slot), under a key naming the type and options. */
export interface ProcessorStore {
  /** The processor kept under `key` for the slot, else the one `build` makes (kept unless null). */
  processor(disk: DiskType, slotId: number, key: string, build: () => BatchProcessor | null): Promise<BatchProcessor | null>
}

interface Registered extends ProcessorRegistration {
  construct: ProcessorConstructor
}

export class UnifiedServiceFactory {
  private readonly constructors = new Map<string, Registered>()
  private store: ProcessorStore | null = null

  /** Keeps built processors in `store` (null: none are kept). */
  keepProcessorsIn(store: ProcessorStore | null): void {
    this.store = store
  }

  /** Registers the constructor of "<serviceType>_<diskType>"; a later one replaces it. */
  registerProcessor(serviceType: string, diskType: DiskType, construct: ProcessorConstructor, registration: ProcessorRegistration = {}): void {
    this.constructors.set(`${serviceType}_${diskType}`, { ...registration, construct })
  }

  unregisterProcessor(serviceType: string, diskType: DiskType): void {
    this.constructors.delete(`${serviceType}_${diskType}`)
  }

  hasConstructor(serviceType: string, diskType: DiskType): boolean {
    return this.constructors.has(`${serviceType}_${diskType}`)
  }

  /** The processor for the drive's slot, or null (no constructor, no credentials, or a failed build). */
  async getService(
    serviceType: string,
    diskType?: DiskType,
    options?: Record<string, unknown>,
  ): Promise<BatchProcessor | null> {
    const config = getConfigService()
    await config.waitForInitialization()
    const disk = diskType ?? config.getCurrentDiskType()

    const registered = this.constructors.get(`${serviceType}_${disk}`)
    if (!registered) {
      console.warn(`未找到服务构造函数: ${serviceType} for ${disk}`)
      return null
    }
    try {
      await registered.ready?.()
    } catch (error) {
      console.error(`创建服务实例失败: ${serviceType}`, error)
      return null
    }

    const requested = options?.slotId
    const slotId = typeof requested === 'number' && Number.isInteger(requested) ? requested : config.getActiveSlotId(disk)
    const slot = config.getSlotCredentials(disk, slotId)
    const credentials = slot ? taskDrive(disk).processorCredential(slot) : null
    if (credentials === null) {
      console.warn(`未找到 ${disk} 网盘凭据`)
      return null
    }

    const build = (): BatchProcessor | null => {
      try {
        return registered.construct({ serviceType, diskType: disk, slotId, credentials, options: options ?? {} })
      } catch (error) {
        console.error(`创建服务实例失败: ${serviceType}`, error)
        return null
      }
    }
    if (!this.store || registered.kept === false) return build()
    return this.store.processor(disk, slotId, `${serviceType}${options ? `_${hashOptions(options)}` : ''}`, build)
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
