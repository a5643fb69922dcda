// What the batch framework knows of a drive: its names, how its listing
// items read, and the credential a processor runs with. The drive registry
// hands each module in as it registers, so the framework never imports a
// drive.
import type { DiskType } from '../config/driveIds'
import type { AccountSlot } from '../config/diskTypes'

/** A drive's native listing item, as its API returns it. */
export type NativeItem = Record<string, unknown>

/** How the common scan reads a drive's native items. */
export interface DriveItemMapping {
  isDirectory(item: NativeItem): boolean
  /** The walk identity of an item (a folder's id for listing it). */
  itemId(item: NativeItem): string
  itemName(item: NativeItem): string
}

/** What an account slot holds for signing requests. */
export type SlotCredential = Partial<Pick<AccountSlot, 'cookie' | 'credentials'>>

export interface TaskDrive {
  readonly id: DiskType
  readonly catalogue: {
    readonly name: string
    readonly shortName: string
    /** The drive's web host, cut with its scheme from names the task list shows. */
    readonly webHost?: string
  }
  readonly items: DriveItemMapping
  /** The credential a processor of this drive is built with, or null when the slot holds none. */
  processorCredential(slot: SlotCredential): string | null
}

const drives = new Map<DiskType, TaskDrive>()

export function provideTaskDrive(drive: TaskDrive): void {
  drives.set(drive.id, drive)
}

/** The drive's facts; throws when none was handed in. */
export function taskDrive(id: DiskType): TaskDrive {
  const drive = drives.get(id)
  if (!drive) throw new Error(`未注册的网盘类型: ${id}`)
  return drive
}

export function taskDrives(): TaskDrive[] {
  return [...drives.values()]
}

const FALLBACK_NAME = '网盘'

/** The drive's display name, or the generic word when `id` names none. */
export function taskDriveName(id: unknown): string {
  return drives.get(id as DiskType)?.catalogue.name ?? FALLBACK_NAME
}

/** The drive's short name, or the generic word when `id` names none. */
export function taskDriveShortName(id: unknown): string {
  return drives.get(id as DiskType)?.catalogue.shortName ?? FALLBACK_NAME
}
