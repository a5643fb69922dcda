// What file insertion asks of a drive that can copy: how it lists a folder's
// subfolders, resolves a run's root and copies one chosen file into a folder.
// Drives that name folders by id copy through a server task; drives that name
// folders by path copy by path. The drive's module says which it is.
import type { FileBrowserService, FileCopyCapability, OperationAnswer } from './contract'
import type { ProcessorContext } from '../tasks/processors/unifiedServiceFactory'
import type { ScanOptions, TargetItem } from '../tasks/processors/types'
import { text } from '../bridge/json'
import { buildDriveService } from './driveServices'
import { findDriveModule } from './registry'
import { resolveFidRoot } from './common/fid/root'
import { entryItem } from './common/items'

/** The fixed wait between folders of drives that copy by task. */
export const TASK_DRIVE_FOLDER_DELAY_MS = 600

export interface InsertDrive {
  pageSize: number
  /** Fixed wait between folders; null: the configured random delay. */
  folderDelayMs: number | null
  resolveRoot(root: string): Promise<string>
  /** One page of a folder's subfolders, as unified items. */
  listFolders(folderId: string, page: number, options: ScanOptions): Promise<TargetItem[]>
  /** Copies a chosen file (its id, name and path) into a listed folder. */
  copy(source: TargetItem, folder: TargetItem, signal?: AbortSignal | null): Promise<OperationAnswer>
}

type CopyingBrowser = FileBrowserService & FileCopyCapability

/** Drives that name folders by fid and copy through a server task. */
export function fidInsertDrive(browser: CopyingBrowser): InsertDrive {
  return {
    pageSize: 80,
    folderDelayMs: TASK_DRIVE_FOLDER_DELAY_MS,
    resolveRoot: (root) => resolveFidRoot(root, browser),
    async listFolders(folderId, page, options) {
      const listed = await browser.getFolderContent(folderId, page, 80, {
        sortBy: options.sortByTime ? 'time' : 'name',
        abortSignal: options.signal ?? undefined,
      })
      return listed.files.map((entry) => ({ ...entryItem(entry), path: entry.path })).filter((item) => item.isDirectory)
    },
    copy: (source, folder, signal) =>
      browser.copyIntoFolder({ fid: source.id, name: source.name || undefined }, { fid: folder.id, path: folder.path }, signal ?? undefined),
  }
}

/** Drives that name folders and files by path. */
export function pathInsertDrive(browser: CopyingBrowser): InsertDrive {
  return {
    pageSize: 30,
    folderDelayMs: null,
    resolveRoot: async (root) => text(root).trim() || '/',
    async listFolders(folderId, page, options) {
      const listed = await browser.getFolderContent(folderId || '/', page, 30, { abortSignal: options.signal ?? undefined })
      return listed.files
        .map((entry) => ({ ...entryItem(entry), id: text(entry.path), path: text(entry.path) }))
        .filter((item) => item.isDirectory)
    },
    copy: (source, folder, signal) => {
      const path = text(folder.path) || '/'
      const file = { fid: source.id, path: source.path || undefined, name: source.name || '未知文件' }
      return browser.copyIntoFolder(file, { fid: path, path }, signal ?? undefined)
    },
  }
}

/** The insertion drive of a processor's drive and slot; null when the drive cannot copy. */
export function insertDriveFor(context: Pick<ProcessorContext, 'diskType' | 'slotId' | 'credentials'>): InsertDrive | null {
  const module = findDriveModule(context.diskType)
  if (!module) return null
  // The copy capability lives on the drive's file browser.
  const browser = buildDriveService(context, 'fileBrowser') as CopyingBrowser | null
  if (!browser) return null
  return module.browsing?.foldersByPath ? pathInsertDrive(browser) : fidInsertDrive(browser)
}
