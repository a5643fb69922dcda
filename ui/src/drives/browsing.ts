// What the file browser asks of a drive: the folder model (ids or paths),
// the page size, and one session of clients for an account slot. Each drive
// module fills in its own (drives/<drive>/browsing.ts); the browser reaches
// them through `driveBrowsing`.
import type { AccountSlot } from '../config/diskTypes'
import type { DriveFileEntry, FolderPage, OperationAnswer, ShareAnswer } from './contract'
import type { DiskType } from '../config/driveIds'
import { driveModule } from './registry'

export interface BrowserCrumb {
  name: string
  /** The folder's id ("0"-rooted fid, or the path itself on drives that name folders by path). */
  id: string
  path: string
}

/** Where the browser stands: the folder's id and its path. */
export interface BrowserPlace {
  id: string
  path: string
}

export interface BrowserSearchPage {
  files: DriveFileEntry[]
  total: number
  /** What the drive said about the results, such as that they were cut short. */
  notice?: string
}

/** The batch-share settings a share from the browser follows. */
export interface BrowserShareSettings {
  /** The pass code, or empty for none. */
  password: string
  useCustomExpiry: boolean
  expiredType: number
}

export type BrowserAnswer = OperationAnswer<{ optimistic?: boolean }>

/** The clients of one account slot, as the browser uses them. */
export interface DriveBrowserSession {
  list(place: BrowserPlace, page: number, sortBy: string): Promise<FolderPage>
  breadcrumbs(path: string): Promise<BrowserCrumb[]>
  /** Search in the whole drive or below `place`, as the drive searches. */
  search(keyword: string, place: BrowserPlace): Promise<BrowserSearchPage>
  createFolder(name: string, place: BrowserPlace): Promise<OperationAnswer>
  /** `optimistic`: the drive accepted without confirming; reload once more later. */
  rename(entry: DriveFileEntry, name: string): Promise<BrowserAnswer>
  remove(entry: DriveFileEntry): Promise<BrowserAnswer>
  /** Null when the user declined a step the share needs (nothing is shown then). */
  share(entry: DriveFileEntry, settings: BrowserShareSettings): Promise<ShareAnswer | null>
}

/** How a drive is browsed. */
export interface DriveBrowsing {
  /** The root folder's id: "0", or "/" on drives that name folders by path. */
  readonly rootId: string
  /** Folders are named by their path: a folder's id is its path. */
  readonly foldersByPath: boolean
  /** Entries per page; a full page means more may follow. */
  readonly pageSize: number
  /** The size column sorts. */
  readonly sortsBySize: boolean
  /** Why the drive cannot be browsed here yet, or null. */
  readonly unavailable: string | null
  /** Whether the slot holds what the browser signs its requests with. */
  hasCredential(slot: AccountSlot): boolean
  /** Why the slot cannot upload or download before an authorisation step, or null. */
  needsAuthorisation(slot: AccountSlot, action: 'upload' | 'download'): string | null
  /** Downloads take an abort signal and can be cancelled. */
  readonly cancellableDownloads: boolean
  /** The path a double click opens for a search result folder. */
  searchResultFolderPath(entry: DriveFileEntry): string
  /** The upload target of a place: its id, or its path on drives that name folders by path. */
  uploadTarget(place: BrowserPlace): string
  /** What a download names an entry by. */
  downloadRef(entry: DriveFileEntry): string
  /** The icon-font class of an entry. */
  icon(entry: Pick<DriveFileEntry, 'isDirectory' | 'name'>): string
  sizeText(bytes: number): string
  /** The clients of one slot; null when the drive cannot be browsed. */
  open(slot: AccountSlot): DriveBrowserSession | null
}

/** The browsing of a drive; throws for a drive whose module has none. */
export function driveBrowsing(drive: DiskType): DriveBrowsing {
  const browsing = driveModule(drive).browsing
  if (!browsing) throw new Error(`${driveModule(drive).catalogue.name}不支持文件浏览`)
  return browsing
}

// ---- paths ---------------------------------------------------------------

/** "//a///b/" → "/a/b"; "" → "/". */
export function normalisePath(path: string): string {
  const parts = path.split('/').filter((part) => part !== '')
  return `/${parts.join('/')}`
}

export function joinPath(folder: string, name: string): string {
  return normalisePath(`${folder}/${name}`)
}

/** "/a/b" → "/a"; "/a" → "/". */
export function parentOfPath(path: string): string {
  const normal = normalisePath(path)
  const cut = normal.lastIndexOf('/')
  return cut <= 0 ? '/' : normal.slice(0, cut)
}

/** Root crumb plus one per segment, each named by its cumulative path. */
export function pathCrumbs(path: string): BrowserCrumb[] {
  const crumbs: BrowserCrumb[] = [{ name: '根目录', id: '/', path: '/' }]
  let sofar = ''
  for (const segment of normalisePath(path).split('/').filter(Boolean)) {
    sofar += `/${segment}`
    crumbs.push({ name: segment, id: sofar, path: sofar })
  }
  return crumbs
}

// ---- file kinds by extension ------------------------------------------------

const KINDS: [string[], string][] = [
  [['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg', 'ico'], 'fa-file-image'],
  [['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v', 'rmvb'], 'fa-file-video'],
  [['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma'], 'fa-file-audio'],
  [['zip', 'rar', '7z', 'tar', 'gz', 'bz2'], 'fa-file-zipper'],
  [['pdf'], 'fa-file-pdf'],
  [['doc', 'docx'], 'fa-file-word'],
  [['xls', 'xlsx', 'csv'], 'fa-file-excel'],
  [['ppt', 'pptx'], 'fa-file-powerpoint'],
  [['txt', 'md', 'log', 'json', 'xml'], 'fa-file-lines'],
  [['exe', 'msi', 'apk', 'dmg', 'iso'], 'fa-box-archive'],
]

/** The icon-font class of an entry by its extension (folders: the folder icon). */
export function iconByExtension(entry: Pick<DriveFileEntry, 'isDirectory' | 'name'>): string {
  if (entry.isDirectory) return 'fa-folder'
  const name = entry.name ?? ''
  const dot = name.lastIndexOf('.')
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
  return KINDS.find(([extensions]) => extensions.includes(extension))?.[1] ?? 'fa-file'
}
