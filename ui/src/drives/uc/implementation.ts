// The UC drive's clients, engines and page parts, loaded on first use (see `lazyDriveModule`).
import { ucBrowsing } from './browsing'
import type { DriveImplementation, DriveProcessors } from '../types'
import { UcFileBrowserService, UcTransferService } from './client'
import { UcDownloadService } from './download'
import { UcUpload } from './upload'
import { UcCleanerService, UcRenameService } from './processors'
import { checkFidShare } from '../common/linkCheck'

export const implementation: DriveImplementation = {
  services: Object.freeze({
    fileBrowser: UcFileBrowserService,
    transfer: UcTransferService,
    share: UcFileBrowserService,
    download: UcDownloadService,
    upload: UcUpload,
  }),
  processors: Object.freeze<DriveProcessors>({
    cleaner: (c) => new UcCleanerService(c.credentials),
    rename: (c) => new UcRenameService(c.credentials),
  }),
  browsing: ucBrowsing,
  linkCheck: (link) => checkFidShare(link, { apiRole: 'uc_api', webRole: 'uc_pan', pr: 'UCBrowser' }),
}
