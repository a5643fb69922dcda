// The drives as the cross-drive adapters reach them by default: the
// registry's services of the active account slot and the slot's cookie.
import { getConfigService } from '../../../config/access'
import { getDiskService } from '../../../drives/serviceFactory'
import { sleep } from '../../../bridge/globalTicker'

export type { UploadAnswer, FileUploadClient, FolderMaker, PagedLister, CrossDriveAccess as DriveAccess } from '../../../drives/crossDrive'
import type { CrossDriveAccess as DriveAccess } from '../../../drives/crossDrive'

/** The registry and the configuration store. */
export function defaultDriveAccess(): DriveAccess {
  return {
    fileBrowser: (drive) => getDiskService(drive, 'fileBrowser'),
    download: (drive) => getDiskService(drive, 'download'),
    upload: (drive) => getDiskService(drive, 'upload'),
    folders: (drive) => getDiskService(drive, 'transfer'),
    cookie: (drive) => getConfigService().getActiveSlotCredentials(drive)?.cookie ?? '',
    sleep,
  }
}
