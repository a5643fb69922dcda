// The one walk over a drive folder. Every reader that needs whole folders
// (names already there, what to move, download, clean or rename, the folder
// of a path) reads them through `wholeEntries`, so a listing the drive cut
// short fails it with the drive's words instead of passing for the folder.
// The pages of each folder are read by the paging rule (paging/pages.ts).
import { ListingCut } from '../../bridge/errors'
import type { DriveFileEntry, FileBrowserService, FolderListing } from '../contract'
import type { Collected } from '../../paging/pages'

/**
 * Collected pages as `listWholeFolder` hands them: a cut (repeat, empty page
 * promising more, failed later page) is its notice; a failed first page throws.
 */
export function folderListing<T>(collected: Collected<T>, entry: (item: T) => DriveFileEntry): FolderListing {
  if (collected.failure) throw collected.failure
  const files = collected.items.map(entry)
  if (collected.cut) return { files, complete: false, notice: collected.cut.message }
  return { files, complete: true }
}

/** The entries of a listing that must be whole; a cut one throws `ListingCut` with its notice. */
export function wholeEntries(listing: FolderListing): DriveFileEntry[] {
  if (!listing.complete) throw new ListingCut(listing.notice || ListingCut.REPEATED)
  return listing.files
}

type Lister = Pick<FileBrowserService, 'listWholeFolder'>

export interface WalkOptions {
  recursive?: boolean
  /** Levels below the folder to enter (0: the folder only). */
  maxDepth?: number
  signal?: AbortSignal
  /** What a sub-folder is listed by; its id unless the drive names folders otherwise. */
  enter?(entry: DriveFileEntry, folder: string): string
  /** Sets each entry's `path` below the folder ("/a/b"). */
  withPaths?: boolean
  order?(entries: DriveFileEntry[]): DriveFileEntry[]
}

/**
 * Every entry of a folder, and of its sub-folders when recursive, depth
 * first. A folder or sub-folder that is not listed whole fails the walk.
 */
export async function walkFolder(browser: Lister, folder: string, options: WalkOptions = {}): Promise<DriveFileEntry[]> {
  const { signal } = options
  const maxDepth = options.maxDepth ?? Infinity
  const out: DriveFileEntry[] = []
  const visit = async (ref: string, path: string, depth: number): Promise<void> => {
    if (signal?.aborted) throw new Error('已取消')
    let entries = wholeEntries(await browser.listWholeFolder(ref, signal))
    if (options.order) entries = options.order(entries)
    for (const entry of entries) {
      const placed = options.withPaths ? { ...entry, path: `${path}/${entry.name}` } : entry
      out.push(placed)
      if (!options.recursive || !entry.isDirectory || depth >= maxDepth) continue
      await visit(options.enter ? options.enter(entry, ref) : entry.id, `${path}/${entry.name}`, depth + 1)
    }
  }
  await visit(folder, '', 0)
  return out
}

export interface PathLookup {
  /** The folder the path starts at. */
  root: string
  /** The failure for a segment the listings do not hold. */
  missing(segment: string, path: string): Error
  enter?(entry: DriveFileEntry, folder: string): string
}

/**
 * The folder of a "/"-separated path, each segment a folder of its parent.
 * A segment found in a cut listing is taken; one not found there fails
 * with the drive's words, since the folder may be in the part not listed.
 */
export async function folderByPath(browser: Lister, path: string, lookup: PathLookup): Promise<string> {
  let current = lookup.root
  for (const segment of path.split('/').filter((part) => part !== '')) {
    const listing = await browser.listWholeFolder(current)
    const found = listing.files.find((entry) => entry.isDirectory && entry.name === segment)
    if (!found) {
      wholeEntries(listing)
      throw lookup.missing(segment, path)
    }
    current = lookup.enter ? lookup.enter(found, current) : found.id
  }
  return current
}
