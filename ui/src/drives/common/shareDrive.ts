// What a batch share run asks of a drive: how an item it was handed reads
// as the processor's item, how a folder is listed for its children and how
// one item is shared. Each drive module hands its own (`DriveModule.share`);
// the drives that name folders by fid share this one.
import { text } from '../../bridge/json'
import type { TargetItem } from '../../tasks/processors/types'
import type { DriveFileEntry, FileBrowserService, ShareAnswer, ShareCreateOptions, ShareCreationCapability } from '../contract'
import { resolveFidRoot } from './fid/root'
import { entryItem } from './items'

export const SHARE_PAGE_SIZE = 30

/**
 * An item to share as a page holds it (picked, restored from the library or
 * listed): the common fields and the drive's own record.
 */
export interface ShareSource {
  id: string
  name: string
  /** Absent while the drive has not said whether it is a folder. */
  isDirectory?: boolean
  size?: number
  path?: string
  original?: unknown
}

/** One drive's part of a share run. */
export interface ShareDrive {
  defaultRoot: string
  /** The item in the processor's shape, or null when it has no id. */
  normalize(source: ShareSource): TargetItem | null
  resolveRoot(root: string): Promise<string>
  listPage(folderId: string, page: number, signal?: AbortSignal | null): Promise<TargetItem[]>
  share(item: TargetItem, options: ShareCreateOptions): Promise<ShareAnswer>
}

/** How a drive's items are shared, one link each. */
export interface DriveShare {
  /** The root a folder shared child by child runs from, or '' when it has none. */
  folderRoot(item: ShareSource): string
  /** The drive's part of a run over its browser and share clients. */
  drive(browser: FileBrowserService, sharer: ShareCreationCapability): ShareDrive
}

/** The first of `values` that is a usable root, as text; '' when none is. */
export function firstRoot(values: readonly unknown[]): string {
  for (const value of values) {
    const root = text(value)
    if (root !== '' && root !== 'undefined' && root !== 'null') return root
  }
  return ''
}

/** One page of a folder, each entry read by `normalize` (entries without an id left out). */
export async function listShareItems(
  browser: FileBrowserService,
  folderId: string,
  page: number,
  signal: AbortSignal | null | undefined,
  normalize: (source: ShareSource) => TargetItem | null,
): Promise<TargetItem[]> {
  const listed = await browser.getFolderContent(folderId, page, SHARE_PAGE_SIZE, { abortSignal: signal ?? undefined })
  return listed.files.flatMap((entry: DriveFileEntry) => {
    const item = normalize({ ...entryItem(entry), path: entry.path })
    return item ? [item] : []
  })
}

/** An item of a drive that shares by fid: the item's own id. */
export function fidShareItem(source: ShareSource): TargetItem | null {
  const id = text(source.id)
  if (!id) return null
  const name = text(source.name) || '未命名'
  const isDirectory = source.isDirectory === true
  const size = Number(source.size) || 0
  const path = text(source.path)
  return { id, name, isDirectory, size, path, original: { fid: id, file_name: name, dir: isDirectory, size, path } }
}

/** Sharing one item with the drive's share client. */
export type ShareOne = (sharer: ShareCreationCapability, item: TargetItem, options: ShareCreateOptions) => Promise<ShareAnswer>

export interface FidShareOptions {
  /** A folder without an id may run from its path. */
  readonly pathRoots?: boolean
  /** The drive's own way of sharing one item; absent: the share client's link. */
  readonly share?: ShareOne
}

const shareLink: ShareOne = (sharer, item, options) => sharer.createShareLink([item.id], item.name, options)

/** The share of a drive that names folders by fid ("0" its root). */
export function fidShare(options: FidShareOptions = {}): DriveShare {
  const shareOne = options.share ?? shareLink
  return {
    folderRoot: (item) => firstRoot(options.pathRoots ? [item.id, item.path] : [item.id]),
    drive: (browser, sharer) => ({
      defaultRoot: '0',
      normalize: fidShareItem,
      resolveRoot: (root) => resolveFidRoot(root, browser),
      listPage: (folderId, page, signal) => listShareItems(browser, folderId, page, signal, fidShareItem),
      share: (item, shareOptions) => shareOne(sharer, item, shareOptions),
    }),
  }
}
