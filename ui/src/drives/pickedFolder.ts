// A folder picked in the file browser (or typed into a page's field), and
// what identifies it on a drive.
import type { DiskType } from '../config/driveIds'
import { driveModule } from './registry'
import { scalarText } from '../bridge/json'

export interface PickedFolder {
  path?: unknown
  fid?: unknown
  id?: unknown
}

/** What identifies a picked folder on a drive: the path on path-addressed drives, else the fid. */
export function folderIdentifier(disk: DiskType, folder: PickedFolder): string {
  const path = scalarText(folder.path)
  const fid = scalarText(folder.fid) || scalarText(folder.id)
  return driveModule(disk).processorRoots.rename === 'path' ? path || fid || '/' : fid || path || '/'
}
