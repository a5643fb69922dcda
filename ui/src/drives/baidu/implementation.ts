// The Baidu drive's clients, engines and page parts, loaded on first use (see `lazyDriveModule`).
import { baiduBrowsing } from './browsing'
import { baiduPostProcessing } from './postProcessing'
import type { DriveImplementation, DriveProcessors } from '../types'
import { BaiduDownloadService } from './download'
import { BaiduExportTreeSelector } from './exportTree'
import { BaiduShareApiService } from './shareCreate'
import { BaiduShareListService } from './shareList'
import { BaiduTransferService } from './shareTransfer'
import { BaiduUploadService } from './upload'
import { BaiduFileBrowserService } from './webBrowser'
import { BaiduCleanerService, BaiduRenameService } from './processors'
import { baiduAdapter } from './crossDrive'
import { checkBaiduLink } from './linkCheck'
import { baiduSyncEngine } from './syncEngine'
import { baiduLinkConvert } from './linkConvert'
import { BaiduOfficialFileService } from './officialFiles'
import { baiduPromotion } from './promotion'
import { baiduGroups } from './groups'

export const implementation: DriveImplementation = {
  services: Object.freeze({
    recordTransfer: BaiduTransferService,
    fileBrowser: BaiduFileBrowserService,
    share: BaiduShareApiService,
    download: BaiduDownloadService,
    upload: BaiduUploadService,
    exportTree: BaiduExportTreeSelector,
    shareList: BaiduShareListService,
  }),
  processors: Object.freeze<DriveProcessors>({
    cleaner: (c) => new BaiduCleanerService(c.credentials, c.slotId),
    rename: (c) => new BaiduRenameService(c.credentials, c.slotId),
  }),
  crossDrive: (access) => baiduAdapter(access),
  browsing: baiduBrowsing,
  postProcessing: baiduPostProcessing,
  // A slot signed in through the open platform alone works with an empty credential.
  // The open-platform file client; it is not a registry kind.
  pagedListing: (slotId) => new BaiduOfficialFileService(slotId),
  linkConvert: baiduLinkConvert,
  groups: baiduGroups,
  linkCheck: checkBaiduLink,
  autoSync: baiduSyncEngine(),
  promotion: baiduPromotion,
}
