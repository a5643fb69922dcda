// What the cross-drive adapters and sessions need from the drives, in one
// small interface: the registry's services of the active account slot, the
// slot's cookie, the Baidu open-platform listing and the native folder
// statistics. Tests hand in their own; the default reaches the real ones.
import { getConfigService } from '../../config/access'
import { driveModules } from '../../drives/registry'
import type { UploadOptions } from '../../drives/common/upload'
import type { DownloadService, FileBrowserService, RangedSource } from '../../drives/contract'
import type { DiskType } from '../../config/driveIds'
import type { PagedListing } from '../../drives/types'
import { getDiskService } from '../../drives/serviceFactory'
import { command } from '../../bridge/commands'
import { sleep } from '../../bridge/globalTicker'

/** The result of one upload, as every drive's upload service answers it. */
export interface UploadAnswer {
  success: boolean
  fid?: string
  instantUpload?: boolean
  message?: string
}

/** What an upload session calls on a drive's upload service. */
export interface FileUploadClient {
  uploadFile(
    localPath: string,
    targetFolder: string,
    onProgress?: undefined,
    abortSignal?: AbortSignal,
    subFolder?: string,
    options?: UploadOptions,
  ): Promise<UploadAnswer>
  /** Only on drives that can move a remote file in by ranges. */
  uploadFileStreamed?(
    source: RangedSource,
    targetFolder: string,
    fileName: string,
    tempDir: string,
    onProgress?: undefined,
    abortSignal?: AbortSignal,
  ): Promise<UploadAnswer>
}

/** Folder creation on drives addressed by folder id. */
export interface FolderMaker {
  createFolder(parentFid: string, name: string): Promise<string>
  findFolderByName(parentFid: string, name: string): Promise<string | null>
}

/** One page of a path-addressed folder, entries as the drive gives them. */
export type PagedLister = PagedListing

export interface QuarkStats {
  include_items: number
  include_items_size: number
}

export interface BaiduStats {
  filenum: number
  size: number
}

export interface DriveAccess {
  fileBrowser(drive: DiskType): Promise<FileBrowserService | null>
  download(drive: DiskType): Promise<DownloadService | null>
  upload(drive: DiskType): Promise<FileUploadClient | null>
  folders(drive: DiskType): Promise<FolderMaker | null>
  /** The active slot's cookie, "" when none. */
  cookie(drive: DiskType): string
  baiduFiles(): PagedLister
  quarkFolderStats(cookie: string, fid: string): Promise<QuarkStats>
  baiduFolderStats(cookie: string, folderPath: string): Promise<BaiduStats[]>
  sleep(ms: number): Promise<void>
}

/** The registry, the configuration store and the native commands. */
export function defaultDriveAccess(): DriveAccess {
  return {
    fileBrowser: (drive) => getDiskService(drive, 'fileBrowser'),
    download: (drive) => getDiskService(drive, 'download'),
    upload: (drive) => getDiskService(drive, 'upload'),
    folders: (drive) => getDiskService(drive, 'transfer'),
    cookie: (drive) => getConfigService().getActiveSlotCredentials(drive)?.cookie ?? '',
    // The path-addressed drive's own paged listing, of the active slot.
    baiduFiles: () => driveModules().find((module) => module.pagedListing)!.pagedListing!(),
    quarkFolderStats: (cookie, fid) => command('quark_get_folder_stats', { cookie, fid }),
    baiduFolderStats: (cookie, folderPath) => command('baidu_get_folder_stats', { cookie, folderPath }),
    sleep,
  }
}
