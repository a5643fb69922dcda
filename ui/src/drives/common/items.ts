// Item mappings shared by drives whose listings use the same fields.
import type { TargetItem } from '../../tasks/processors/types'
import type { DriveFileEntry } from '../contract'
import type { DriveItemMapping, NativeItem } from '../types'
import { text } from '../../bridge/json'

/** A folder path whose folder the listings do not hold; a refused listing is another error. */
export class FolderMissing extends Error {}

/** The common name fields: name, file_name, server_filename. */
export function commonItemName(item: NativeItem): string {
  return text(item.name ?? item.file_name ?? item.server_filename)
}

/** Listings that carry `fid` and `dir` (or an already common item). */
export const fidItemMapping: DriveItemMapping = {
  isDirectory: (item) => Boolean(item.isDirectory ?? item.dir),
  itemId: (item) => text(item.fid ?? item.id),
  itemName: commonItemName,
}

/** A listing entry of the common contract as processors yield it; the entry is the item's own record. */
export function entryItem(entry: DriveFileEntry): TargetItem {
  return { id: entry.id, name: entry.name, isDirectory: entry.isDirectory, size: entry.size, original: entry }
}
