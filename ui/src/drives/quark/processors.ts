// The Quark cleaner and rename processors.
import type { NativeHttpClient } from '../../bridge/http'
import type { OperationResult, ScanOptions, TargetItem } from '../../tasks/processors/types'
import { entryItem } from '../common/items'
import { FidCleanerService, FidRenameService, PROCESSOR_USER_AGENT, processorHttp } from '../common/fid/processors'
import { getQuarkFolderPage, QuarkFileBrowserService, renameQuarkFile } from './client'
import { QUARK_PROFILE } from './profile'
import type { Page } from '../../paging/pages'

export class QuarkCleanerService extends FidCleanerService {
  constructor(cookie: string) {
    // The cleaner speaks as the desktop client.
    super('quark', cookie, QUARK_PROFILE, QUARK_PROFILE.browserUserAgent, () => new QuarkFileBrowserService(cookie))
  }
}

export class QuarkRenameService extends FidRenameService {
  private readonly http: NativeHttpClient

  constructor(cookie: string) {
    super('quark', cookie)
    this.http = processorHttp(QUARK_PROFILE, cookie, PROCESSOR_USER_AGENT, 'application/json')
  }

  protected async listPage(folderId: string, page: number, pageSize: number, options: ScanOptions): Promise<Page<TargetItem>> {
    const answer = await getQuarkFolderPage(this.http, folderId, page, { pageSize, sortByTime: options.sortByTime === true })
    return { items: answer.items.map(entryItem), total: answer.total }
  }

  protected renameItem(item: TargetItem, newName: string): Promise<OperationResult> {
    return renameQuarkFile(this.http, { fid: this.getItemId(item), file_name: this.getItemName(item) }, newName)
  }
}
