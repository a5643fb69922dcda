// The UC cleaner and rename processors.
import type { OperationResult, TargetItem } from '../../tasks/processors/types'
import { entryItem } from '../common/items'
import { FidCleanerService, FidRenameService, PROCESSOR_USER_AGENT } from '../common/fid/processors'
import { UcFileBrowserService } from './client'
import { UC_PROFILE } from './profile'
import type { Page } from '../../paging/pages'

export class UcCleanerService extends FidCleanerService {
  constructor(cookie: string) {
    super('uc', cookie, UC_PROFILE, PROCESSOR_USER_AGENT, () => new UcFileBrowserService(cookie))
  }
}

export class UcRenameService extends FidRenameService {
  private readonly browser: UcFileBrowserService

  constructor(cookie: string) {
    super('uc', cookie)
    this.browser = new UcFileBrowserService(cookie)
  }

  protected async listPage(folderId: string, page: number, pageSize: number): Promise<Page<TargetItem>> {
    const listing = await this.browser.getFolderContent(folderId, page, pageSize)
    return { items: listing.files.map(entryItem), total: listing.total }
  }

  protected async renameItem(item: TargetItem, newName: string): Promise<OperationResult> {
    const answer = await this.browser.renameFile(this.getItemId(item), newName)
    const data = { originalName: this.getItemName(item), newName }
    if (answer.success) return { success: true, message: '重命名成功', data }
    return { success: false, message: answer.error || '重命名失败', error: answer.error || '重命名失败', data }
  }
}
