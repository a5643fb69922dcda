// What shared code sees of the configuration store. The store itself is
// `ConfigService`; test doubles implement `ConfigServiceLike`.
import type { AccountSlot, AccountSource } from './diskTypes'
import type { DiskType } from './driveIds'

export type ConfigEventListener = (payload: unknown) => void

/**
 * The configuration document's sections as far as shared code reads them;
 * whatever else a stored file holds is kept by the store as it is.
 */
export type ConfigDocument = {
  version?: unknown
  globalSettings?: { randomDelay?: { min?: unknown; max?: unknown } }
  userPreferences?: Record<string, unknown>
  featureSettings?: Record<string, unknown>
  diskConfigs?: Record<string, unknown>
  renameRules?: unknown[]
  cleanKeywords?: unknown[]
  scheduledTasks?: unknown[]
}

export interface ConfigServiceLike extends AccountSource {
  /** Settles once the first load has finished, well or not; never rejects. */
  waitForInitialization(): Promise<void>
  /** The live document (its defaults until the first load has finished). */
  getConfig(): ConfigDocument
  getActiveSlotId(disk: DiskType): number
  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null
  /** The store's own account events, e.g. "disk:switch". */
  on(event: string, listener: ConfigEventListener): void
  off(event: string, listener: ConfigEventListener): void
}
