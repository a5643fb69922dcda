// The task row of one link on the file transfer page. Its id depends only on
// the drive and the link, so the same link pasted twice is one row.
import type { DiskType } from '../../config/driveIds'
import { driveModule } from '../../drives/registry'
import type { TaskInput } from '../../tasks/types'

/** 32-bit FNV-1a over the text's UTF-16 code units, as 8 lower-case hex digits. */
export function fnv1a32(text: string): string {
  let hash = 2166136261
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i)
    hash = Math.imul(hash, 16777619) >>> 0
  }
  return hash.toString(16).padStart(8, '0')
}

export function makeTransferRow(link: string, drive: DiskType, targetFolder: string): TaskInput {
  // A drive saving by folder id has "" for its root, the others "/".
  const target = driveModule(drive).processorRoots.transfer === 'id' ? targetFolder || '' : targetFolder || '/'
  return {
    id: `transfer_${fnv1a32(`transfer|${drive.trim()}|${link.trim()}`)}`,
    name: link,
    newName: target,
    thirdColumn: '-',
    status: 'pending',
    _diskType: drive,
  }
}
