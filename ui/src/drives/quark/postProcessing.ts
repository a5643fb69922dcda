// Post-processing of newly saved Quark entries: their real fids looked up
// below the folder they were saved into, renames through the processors'
// client, deletes through the cleaner processor.
import type { NativeHttpClient } from '../../bridge/http'
import { PROCESSOR_USER_AGENT, processorHttp } from '../common/fid/processors'
import {
  newFileId,
  newFileName,
  type DrivePostProcessing,
  type NewFileAnswer,
  type NewFileContext,
  type NewFileEntry,
  type PlannedNewFileSession,
} from '../postProcessing'
import { renameQuarkFile } from './client'
import { QuarkCleanerService } from './processors'
import { QUARK_PROFILE } from './profile'
import { QuarkSyncService } from './incrementalSync'
import { messageOf } from '../../bridge/errors'
import { text } from '../../bridge/json'



/** Whether the entry's fid in the user's drive is still unknown. */
function needsFid(entry: NewFileEntry): boolean {
  return entry._needsFidLookup === true || newFileId(entry) === ''
}

export class QuarkNewFiles implements PlannedNewFileSession {
  private readonly sync: QuarkSyncService
  private readonly http: NativeHttpClient
  private readonly cleaner: QuarkCleanerService

  constructor(private readonly context: NewFileContext) {
    this.sync = new QuarkSyncService(context.credential)
    this.http = processorHttp(QUARK_PROFILE, context.credential, PROCESSOR_USER_AGENT, 'application/json')
    this.cleaner = new QuarkCleanerService(context.credential)
  }

  async prepare(files: NewFileEntry[]): Promise<NewFileEntry[]> {
    const folderFid = text(files[0]?._targetFolderFid)
    if (!folderFid) {
      this.context.log('未找到目标文件夹信息，将使用降级方案', 'warning')
      return files
    }
    try {
      return await this.sync.enrichFileListWithPaths(files, folderFid)
    } catch (error) {
      this.context.log(`获取文件FID失败: ${messageOf(error)}`, 'warning')
      return files
    }
  }

  /**
   * The fid of a same-named file found by search. A hit counts only inside
   * the folder the entry was saved into, when that folder is known: a file
   * of that name elsewhere in the drive is never taken for it.
   */
  private async searchFid(entry: NewFileEntry): Promise<string> {
    const name = newFileName(entry)
    const folder = text(entry._targetFolderFid)
    try {
      const hits = await this.sync.searchFiles(name, 1, 10)
      const hit = hits.find(
        (item) => item.dir !== true && text(item.file_name) === name && (folder === '' || text(item.pdir_fid) === folder),
      )
      return hit ? text(hit.fid) : ''
    } catch {
      return ''
    }
  }

  async rename(entry: NewFileEntry, newName: string): Promise<NewFileAnswer> {
    const fid = needsFid(entry) ? await this.searchFid(entry) : newFileId(entry)
    if (!fid) return { success: false }
    const answer = await renameQuarkFile(this.http, { fid, file_name: newFileName(entry) }, newName)
    return answer.success ? { success: true } : { success: false, error: answer.message }
  }

  async remove(entry: NewFileEntry, fullPath: string): Promise<NewFileAnswer> {
    let fid = newFileId(entry)
    if (needsFid(entry)) {
      let found: string | null
      try {
        found = await this.sync.getFileFidByPath(fullPath)
      } catch (error) {
        throw new Error(`无法获取文件FID: ${messageOf(error)}`)
      }
      if (!found) throw new Error(`无法获取文件FID: 未找到 ${fullPath}`)
      fid = found
    }
    const name = newFileName(entry)
    const result = await this.cleaner.processFile({ id: fid, name, isDirectory: false }, {})
    return result.success ? { success: true } : { success: false, error: result.message }
  }
}

export const quarkPostProcessing: DrivePostProcessing = Object.freeze({
  ignoresRegexRules: false,
  newFiles: Object.freeze({ kind: 'planned' as const, open: (context: NewFileContext) => new QuarkNewFiles(context) }),
})
