// The drives as the cross-drive adapters reach them by default: the
// registry's services of the active account slot, the slot's cookie, the
// path-addressed drive's paged listing and the native folder statistics.
import { getConfigService } from '../../config/access'
import { driveModules } from '../../drives/registry'
import { getDiskService } from '../../drives/serviceFactory'
import { command } from '../../bridge/commands'
import { sleep } from '../../bridge/globalTicker'

export type { UploadAnswer, FileUploadClient, FolderMaker, PagedLister, QuarkStats, BaiduStats, CrossDriveAccess as DriveAccess } from '../../drives/crossDrive'
import type { CrossDriveAccess as DriveAccess } from '../../drives/crossDrive'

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
