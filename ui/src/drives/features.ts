// The drive a pasted folder path most likely belongs to.
import { DEFAULT_DISK, type DiskType } from '../config/driveIds'
import { driveModules } from './registry'

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/

/**
 * The drive a folder path most likely names: letters and digits only (a
 * folder id), or one leading "/" with no CJK character: the default drive;
 * else the first drive whose module claims the path's shape, or the default.
 */
export function guessDriveOfPath(value: string): DiskType {
  const text = value.trim()
  if (/^[A-Za-z0-9]+$/.test(text)) return DEFAULT_DISK
  if (/^\/[^/]*$/.test(text) && !CJK.test(text)) return DEFAULT_DISK
  return driveModules().find((module) => module.claimsFolderPath?.(text))?.id ?? DEFAULT_DISK
}
