// The Xunlei drive's clients, engines and page parts, loaded on first use (see `lazyDriveModule`).
import { XUNLEI_COMMANDS, command } from './commands'
import { xunleiBrowsing } from './browsing'
import { xunleiPostProcessing } from './postProcessing'
import type { DriveImplementation, DriveProcessors } from '../types'
import { XunleiFileBrowserService } from './client'
import { XunleiDownloadService } from './download'
import { XunleiUpload } from './upload'
import { XunleiShareListService } from './shareList'
import { XunleiCleanerService, XunleiRenameService } from './processors'
import { xunleiAdapter } from './crossDrive'
import { checkXunleiLink } from './linkCheck'
import { xunleiLinkConvert } from './linkConvert'
import { xunleiGroups } from './groups'
import { xunleiSyncEngine } from './syncEngine'

export const implementation: DriveImplementation = {
  services: Object.freeze({
    fileBrowser: XunleiFileBrowserService,
    share: XunleiFileBrowserService,
    download: XunleiDownloadService,
    upload: XunleiUpload,
    shareList: XunleiShareListService,
  }),
  processors: Object.freeze<DriveProcessors>({
    cleaner: (c) => new XunleiCleanerService(c.credentials),
    rename: (c) => new XunleiRenameService(c.credentials),
  }),
  crossDrive: xunleiAdapter,
  browsing: xunleiBrowsing,
  postProcessing: xunleiPostProcessing,
  tokenShareSave: (args) => command('xunlei_transfer', { ...args }),
  linkConvert: xunleiLinkConvert,
  groups: xunleiGroups,
  linkCheck: checkXunleiLink,
  autoSync: xunleiSyncEngine(),
}
