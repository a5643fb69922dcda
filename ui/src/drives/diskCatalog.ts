// The catalogue of the four drives: display names, icons, colours, order.
import { DEFAULT_DISK, DISK_TYPES, type DiskType } from '../config/driveIds'
import { driveModule, findDriveModule } from './registry'
import type { DriveCatalogueEntry } from './types'
import { getAccountSource } from '../config/accountSource'

export type DiskInfo = DriveCatalogueEntry

/** The drive list pages show: enabled entries by `order`. */
export function enabledDisks(): Readonly<DiskInfo>[] {
  return DISK_TYPES.map((id) => driveModule(id).catalogue)
    .filter((d) => d.enabled !== false)
    .sort((a, b) => a.order - b.order)
}

const FALLBACK_NAME = '网盘'

function entry(id: unknown): Readonly<DiskInfo> | undefined {
  return findDriveModule(id)?.catalogue
}

export function getDiskDisplayName(id?: unknown): string {
  return entry(id)?.name ?? FALLBACK_NAME
}

export function getDiskShortName(id?: unknown): string {
  return entry(id)?.shortName ?? FALLBACK_NAME
}

export function getDiskIconPath(id?: unknown): string {
  return entry(id)?.icon ?? driveModule(DEFAULT_DISK).catalogue.icon
}

/**
 * The drive a page should start on: the only signed-in drive; among several,
 * the current drive when it is one of them, else the first; with none, Quark.
 */
export function getSmartDiskType(): DiskType {
  const source = getAccountSource()
  const signedIn = DISK_TYPES.filter((d) => source.hasAnySlotLoggedIn(d))
  console.log('[智能选择] 已登录网盘:', signedIn)
  if (signedIn.length === 1) return signedIn[0]
  if (signedIn.length > 1) {
    const current = source.getCurrentDiskType()
    return signedIn.includes(current) ? current : signedIn[0]
  }
  console.log(`[智能选择] 没有网盘登录，默认选择${getDiskDisplayName(DEFAULT_DISK)}`)
  return DEFAULT_DISK
}
