// What a drive module tells the shared code about its drive. Shared code
// asks the registry for these instead of naming a drive.
import type { DiskType } from './ids'

/** Catalogue entry: how pages show the drive. */
export interface DriveCatalogueEntry {
  id: DiskType
  name: string
  shortName: string
  icon: string
  color: string
  order: number
  enabled?: boolean
}

/** A drive's native listing item, as its API returns it. */
export type NativeItem = Record<string, unknown>

/** How the drive's native item fields map to the common item. */
export interface DriveItemMapping {
  isDirectory(item: NativeItem): boolean
  /** The walk identity of an item (a folder's id for listing it). */
  itemId(item: NativeItem): string
  itemName(item: NativeItem): string
}

export interface DriveModule {
  readonly id: DiskType
  readonly catalogue: Readonly<DriveCatalogueEntry>
  /**
   * Cookie names whose values identify an account behind a cookie (a
   * renewed cookie finds its slot by them). Empty when the drive's
   * credential is not a cookie.
   */
  readonly identifyingCookies: readonly string[]
  readonly items: DriveItemMapping
  /**
   * The credential a business processor of this drive is built with from an
   * account slot, or null when the slot holds none.
   */
  processorCredential(slot: SlotCredential): string | null
}

/** What an account slot holds for signing requests. */
export interface SlotCredential {
  cookie?: string | null
  accessToken?: string
}
