// Whether a drive offers a feature (its module says), and the drive a pasted
// folder path most likely belongs to.
import type { DiskType } from '../config/driveIds'
import { findDriveModule } from './registry'

export type { DriveFeature } from './types'

/** Whether the drive offers the feature; false for an unknown feature. */
export function driveOffers(drive: DiskType, feature: string): boolean {
  return (findDriveModule(drive)?.features as readonly string[] | undefined)?.includes(feature) ?? false
}

/** As `driveOffers`, answering `fallback` when no drive is given. */
export function isFeatureSupported(drive: DiskType | null | undefined, feature: string, fallback = true): boolean {
  return drive ? driveOffers(drive, feature) : fallback
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/

/**
 * The drive a folder path most likely names: letters and digits only (a
 * folder id), or one leading "/" with no CJK character: Quark; any CJK
 * character, a start with "/apps/", or more than two "/": Baidu; else Quark.
 */
export function guessDriveOfPath(value: string): DiskType {
  const text = value.trim()
  if (/^[A-Za-z0-9]+$/.test(text)) return 'quark'
  if (/^\/[^/]*$/.test(text) && !CJK.test(text)) return 'quark'
  if (CJK.test(text) || text.startsWith('/apps/') || (text.match(/\//g)?.length ?? 0) > 2) return 'baidu'
  return 'quark'
}
