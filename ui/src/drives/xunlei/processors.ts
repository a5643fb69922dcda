// The Xunlei cleaner and rename processors. The Xunlei list, trash and
// rename commands of the core are not there yet, so both report that the
// feature is not available on this drive.
import { UnavailableService } from '../../tasks/processors/organiseServices'
import { XUNLEI } from './constants'

export const XUNLEI_CLEANER_UNAVAILABLE = '迅雷云盘暂不支持广告清理'
export const XUNLEI_RENAME_UNAVAILABLE = '迅雷云盘暂不支持批量重命名'

export class XunleiCleanerService extends UnavailableService {
  constructor(credentials: string) {
    super(XUNLEI, credentials, XUNLEI_CLEANER_UNAVAILABLE)
  }
}

export class XunleiRenameService extends UnavailableService {
  constructor(credentials: string) {
    super(XUNLEI, credentials, XUNLEI_RENAME_UNAVAILABLE)
  }
}
