// Post-processing of newly saved Baidu entries, named by path: renames
// through the open platform, deletes through the cleaner processor. The
// drive's "regex" rename rules do not take part.
import {
  newFileName,
  type DrivePostProcessing,
  type NewFileAnswer,
  type NewFileContext,
  type NewFileEntry,
  type PlannedNewFileSession,
} from '../postProcessing'
import { renameBaiduFile, BaiduOfficialFileService } from './officialFiles'
import { BaiduCleanerService } from './processors'
import { BaiduFileBrowserService } from './webBrowser'

/** Wait after a rename before the folder is listed again. */
export const RENAME_SETTLE_MS = 1000

function parentOf(path: string): string {
  const cut = path.lastIndexOf('/')
  return cut <= 0 ? '/' : path.slice(0, cut)
}

export class BaiduNewFiles implements PlannedNewFileSession {
  private readonly official: BaiduOfficialFileService
  private readonly browser: BaiduFileBrowserService
  private readonly cleaner: BaiduCleanerService

  constructor(private readonly context: NewFileContext) {
    this.official = new BaiduOfficialFileService(context.slotId)
    this.browser = new BaiduFileBrowserService(context.credential)
    this.cleaner = new BaiduCleanerService(context.credential, context.slotId)
  }

  private delete(path: string, name: string): Promise<{ success: boolean; message?: string }> {
    return this.cleaner.processFile({ id: path, path, name, isDirectory: false }, {})
  }

  /**
   * Renames by path. Once the rename has succeeded, a listing that still
   * shows the old name beside the new one has the old entry deleted; after
   * a failed rename nothing is deleted.
   */
  async rename(entry: NewFileEntry, newName: string, fullPath: string): Promise<NewFileAnswer> {
    const oldName = newFileName(entry)
    const answer = await renameBaiduFile(this.official, { path: fullPath, filename: oldName }, newName)
    if (!answer.success) return { success: false, error: answer.message }
    await this.context.sleep(RENAME_SETTLE_MS)
    try {
      const listed = (await this.browser.listWholeFolder(parentOf(fullPath))).files.map((file) => file.name)
      if (listed.includes(oldName) && listed.includes(newName)) await this.delete(fullPath, oldName)
    } catch (error) {
      console.warn('[百度后处理] 重命名后检查目录失败:', error instanceof Error ? error.message : error)
    }
    return { success: true }
  }

  async remove(entry: NewFileEntry, fullPath: string): Promise<NewFileAnswer> {
    const result = await this.delete(fullPath, newFileName(entry))
    return result.success ? { success: true } : { success: false, error: result.message }
  }
}

export const baiduPostProcessing: DrivePostProcessing = Object.freeze({
  ignoresRegexRules: true,
  newFiles: Object.freeze({ kind: 'planned' as const, open: (context: NewFileContext) => new BaiduNewFiles(context) }),
})
