// A folder picked in the file browser (or typed into a page's field), and
// what identifies it on a drive.
import type { DiskType } from '../config/driveIds'
import { driveModule } from './registry'

export interface PickedFolder {
  path?: unknown
  fid?: unknown
  id?: unknown
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : ''
}

/** What identifies a picked folder on a drive: the path on path-addressed drives, else the fid. */
export function folderIdentifier(disk: DiskType, folder: PickedFolder): string {
  const path = textOf(folder.path)
  const fid = textOf(folder.fid) || textOf(folder.id)
  return driveModule(disk).processorRoots.rename === 'path' ? path || fid || '/' : fid || path || '/'
}
