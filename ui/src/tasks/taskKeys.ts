// Keys of task rows and their logs, by (feature, drive, slot, item).
// Sessions are per feature. Within a session a row of a drive item is keyed
// by the drive, the account slot it was listed with and the item, so the same
// path on two drives (or two accounts) keeps two rows. A row's log lives
// under its feature, so one feature resetting its row's log never touches
// another feature's log of the same item. A feature's own log is keyed by
// the feature alone: the key stored logs have always had.
import { isDiskType, type DiskType } from '../config/driveIds'

/** The drive and account slot a row's item was listed with. */
export interface RowScope {
  diskType: DiskType
  slotId: number
}

const SCOPE_PREFIX = /^([^:]+):s(\d+):/

/** The row id of an item of a drive's slot; an empty item key stays empty (the store then makes one up). */
export function scopedRowId(scope: RowScope, itemKey: string): string {
  return itemKey === '' ? '' : `${scope.diskType}:s${scope.slotId}:${itemKey}`
}

/** The drive and slot of a scoped row id, or null for a row a page keyed itself. */
export function rowScopeOf(rowId: string): RowScope | null {
  const match = SCOPE_PREFIX.exec(rowId)
  return match && isDiskType(match[1]) ? { diskType: match[1], slotId: Number(match[2]) } : null
}

/** The item part of a row id (the whole id for a row a page keyed itself). */
export function rowItemKey(rowId: string): string {
  return rowScopeOf(rowId) ? rowId.replace(SCOPE_PREFIX, '') : rowId
}

/**
 * The log key of a feature (without a row) or of one of its rows. Row keys
 * are JSON pairs, so no feature and row can share a key with another pair
 * or with a feature's own log.
 */
export function taskLogKey(featureKey: string, rowId?: string): string {
  return rowId === undefined ? featureKey : JSON.stringify([featureKey, rowId])
}
