// What the frame needs of the configuration store; the page's store is
// `ConfigService` (src/config).
import { ConfigService } from '../../config/ConfigService'
import { setAccountSource, type AccountSlot, type AccountSource, type DiskType } from '../services'

export { SELECTED_DISK_KEY } from '../../config/ConfigService'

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
