// The features each drive offers, and the drive a pasted folder path most
// likely belongs to. The one place these facts name drives.
import type { DiskType } from '../config/driveIds'

export type DriveFeature =
  | 'browse'
  | 'download'
  | 'upload'
  | 'cleanup'
  | 'randomInsert'
  | 'share'
  | 'transfer'
  | 'linkConvert'
  | 'autoSync'
  | 'group'
  | 'highFrequencySync'
  | 'exportTree'
  | 'promotion'

const EVERY_DRIVE: readonly DiskType[] = ['quark', 'baidu', 'xunlei', 'uc']

export const DRIVE_FEATURES: Readonly<Record<DriveFeature, readonly DiskType[]>> = Object.freeze({
  browse: EVERY_DRIVE,
  download: EVERY_DRIVE,
  upload: EVERY_DRIVE,
  cleanup: EVERY_DRIVE,
  randomInsert: EVERY_DRIVE,
  share: EVERY_DRIVE,
  transfer: EVERY_DRIVE,
  linkConvert: EVERY_DRIVE,
  autoSync: EVERY_DRIVE,
  group: EVERY_DRIVE,
  highFrequencySync: EVERY_DRIVE,
  exportTree: ['quark', 'baidu', 'uc'],
  promotion: ['quark', 'baidu', 'uc'],
})

/** Whether the drive offers the feature; false for an unknown feature. */
export function driveOffers(drive: DiskType, feature: string): boolean {
  return (DRIVE_FEATURES as Record<string, readonly DiskType[] | undefined>)[feature]?.includes(drive) ?? false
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
