// The Quark drive's clients, engines and page parts, loaded on first use (see `lazyDriveModule`).
import { quarkBrowsing } from './browsing'
import { quarkPostProcessing } from './postProcessing'
import type { DriveImplementation, DriveProcessors } from '../types'
import { QuarkFileBrowserService, QuarkTransferService } from './client'
import { QuarkDownloadService } from './download'
import { QuarkExportTree } from './exportTree'
import { QuarkShareApiService } from './share'
import { QuarkSyncService } from './incrementalSync'
import { QuarkUpload } from './upload'
import { QuarkShareListService } from './shareList'
import { QuarkCleanerService, QuarkRenameService } from './processors'
import { quarkAdapter } from './crossDrive'
import { checkFidShare } from '../common/linkCheck'
import { quarkLinkConvert } from './linkConvert'
import { quarkGroups } from './groups'
import { quarkSyncEngine } from './syncEngine'
import { quarkPromotion } from './promotion'

export const implementation: DriveImplementation = {
  services: Object.freeze({
    transfer: QuarkTransferService,
    sync: QuarkSyncService,
    fileBrowser: QuarkFileBrowserService,
    share: QuarkShareApiService,
    exportTree: QuarkExportTree,
    download: QuarkDownloadService,
    upload: QuarkUpload,
    shareList: QuarkShareListService,
  }),
  processors: Object.freeze<DriveProcessors>({
    cleaner: (c) => new QuarkCleanerService(c.credentials),
    rename: (c) => new QuarkRenameService(c.credentials),
  }),
  crossDrive: (access) => quarkAdapter(access),
  browsing: quarkBrowsing,
  postProcessing: quarkPostProcessing,
  linkConvert: quarkLinkConvert,
  groups: quarkGroups,
  linkCheck: (link) => checkFidShare(link, { apiRole: 'quark_share_api', webRole: 'quark_pan', pr: 'ucpro' }),
  autoSync: quarkSyncEngine(),
  promotion: quarkPromotion,
}
