// Post-processing of newly saved content: renamed by the drive's rename
// rules, cleaned of advertising files, sprinkled with the user's insertion
// files, with the rules, keywords and files of the batch pages. Whole folders
// go through the business processors; lists of new files through the drive's
// own new-file steps. Every step reports through the caller's log callback
// and catches its own failures: nothing here throws to the caller. The whole-
// folder steps are its base class (folderPostProcessing.ts).
import {
  drivePostProcessing,
  isNewFolder,
  newFileId,
  newFileName,
  newFileSize,
  type DirectNewFileSession,
  type NewFileContext,
  type NewFileEntry,
  type PlannedNewFileSession,
} from '../drives/postProcessing'
import type { DiskType } from '../config/driveIds'
import { extensionOf, matchAdKeywords } from '../tasks/processors/cleanKeywords'
import { anyNewFileRuleMatches, applyNewFileRules } from '../tasks/processors/renameRules'
import { isInsideBase, newFileFullPath, renamedFullPath } from './newFilePaths'
import { messageOf } from '../bridge/errors'
import {
  FolderPostProcessing,
  Cancelled,
  quietStatus,
  namesOf,
  quoted,
  type PausePoint,
  type StatusFn,
  type NewFileCounts,
} from './folderPostProcessing'

export class PostProcessingService extends FolderPostProcessing {
  // ---- new files ------------------------------------------------------------

  async executePostProcessingForNewFiles(
    files: NewFileEntry[],
    basePath: string,
    diskType: string,
    enableRename: boolean,
    enableCleanAds: boolean,
    checkPausePoint: PausePoint,
    onStatus?: StatusFn,
    slotId?: number,
  ): Promise<NewFileCounts> {
    const counts: NewFileCounts = { renamedCount: 0, cleanedCount: 0 }
    this.cancelled = false
    const status = quietStatus(onStatus)
    try {
      const disk = diskType as DiskType
      const { display, short } = namesOf(disk)
      const entries = Array.isArray(files) ? files.filter((entry) => entry && typeof entry === 'object') : []
      if (entries.length === 0) {
        this.log('没有新增文件，跳过后处理')
        return counts
      }
      const folders = entries.filter(isNewFolder).length
      const folderPart = folders > 0 ? `（含 ${folders} 个文件夹）` : ''
      this.log(`正在处理 ${entries.length - folders} 个新增文件${folderPart}（${display}）`)
      this.log('')

      const credential = this.slotCredential(disk, slotId, `未找到${short}网盘凭据信息，跳过后处理操作`)
      if ('refused' in credential) {
        this.log(credential.refused, 'error')
        return counts
      }
      const pause = checkPausePoint ?? (() => {})
      const context: NewFileContext = {
        credential: credential.cookie,
        slotId: credential.slotId,
        log: (message, level) => this.log(message, level ?? 'info'),
        sleep: (ms) => this.sources.sleep(ms),
      }
      const steps = drivePostProcessing(disk).newFiles
      if (steps?.kind === 'direct') {
        const session = steps.open(context)
        if (!session) {
          this.log(`${short}凭证无效，跳过后处理`, 'warning')
          return counts
        }
        await this.newFilesById(session, entries, disk, enableRename, enableCleanAds, pause, counts)
        return counts
      }

      const session: PlannedNewFileSession = steps ? steps.open(context) : UNSUPPORTED
      const list = session.prepare ? await session.prepare(entries) : entries
      const base = basePath || '/'
      let renamed: Map<NewFileEntry, string> | null = null
      if (enableRename) {
        status('重命名中...')
        const outcome = await this.renameNewFiles(session, list, base, disk, pause)
        counts.renamedCount = outcome.count
        renamed = outcome.newNames
      }
      if (enableCleanAds && !this.cancelled) {
        status('清理中...')
        counts.cleanedCount = await this.cleanNewFiles(session, list, base, renamed, pause)
      }
    } catch (error) {
      this.log(`新增文件后处理操作失败: ${messageOf(error)}`, 'error')
    }
    return counts
  }

  private async renameNewFiles(
    session: PlannedNewFileSession,
    files: NewFileEntry[],
    base: string,
    disk: DiskType,
    pause: PausePoint,
  ): Promise<{ count: number; newNames: Map<NewFileEntry, string> }> {
    const newNames = new Map<NewFileEntry, string>()
    let count = 0
    try {
      this.log('开始批量重命名新增文件...', 'info', { isTaskStart: true })
      const rules = this.rulesFor(disk)
      this.log(`🔍 检查${namesOf(disk).display}重命名规则: 共${rules.length}个启用规则`)
      if (rules.length === 0) {
        this.log('未配置重命名规则，请先在重命名功能中配置规则', 'warning')
        this.log('重命名跳过', 'warning', { isTaskEnd: true })
        return { count, newNames }
      }
      this.log(`使用用户配置的 ${rules.length} 个重命名规则`)
      this.logRules(rules, '')
      for (const entry of files) {
        const name = newFileName(entry)
        if (isNewFolder(entry) || !name) continue
        const newName = applyNewFileRules(rules, name)
        if (newName !== name) newNames.set(entry, newName)
      }
      const planned = files.filter((entry) => {
        if (!newNames.has(entry) || !anyNewFileRuleMatches(rules, newFileName(entry))) return false
        return isInsideBase(newFileFullPath(entry, base), base)
      })
      if (planned.length === 0) {
        this.log('新增文件中没有需要重命名的文件')
        this.log('重命名跳过', 'info', { isTaskEnd: true })
        return { count, newNames }
      }
      this.log(`预先构建完成，找到 ${planned.length} 个需要重命名的新增文件`)
      for (const entry of planned) {
        await this.pause(pause)
        const oldName = newFileName(entry)
        const newName = newNames.get(entry)!
        try {
          const answer = await session.rename(entry, newName, newFileFullPath(entry, base))
          if (answer.success) {
            count++
            this.log(`重命名成功: ${quoted(oldName)} → ${quoted(newName)}`, 'success')
          } else {
            this.log(`重命名失败: ${quoted(oldName)}`, 'error')
          }
        } catch (error) {
          this.log(`重命名失败: ${quoted(oldName)} - ${messageOf(error)}`, 'error')
        }
      }
      if (count > 0) this.log(`重命名完成，共处理 ${count} 个新增文件`, 'success', { isTaskEnd: true })
      else this.log('没有文件需要重命名', 'info', { isTaskEnd: true })
      return { count, newNames }
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
      return { count, newNames }
    }
  }

  /**
   * Deletes the new files whose names a clean keyword calls advertising,
   * with each keyword's size and type conditions. Folders are no targets.
   * With `renamed`, names (and full paths) are the ones the rename step gave.
   */
  private async cleanNewFiles(
    session: PlannedNewFileSession,
    files: NewFileEntry[],
    base: string,
    renamed: Map<NewFileEntry, string> | null,
    pause: PausePoint,
  ): Promise<number> {
    let count = 0
    try {
      this.log(renamed ? '开始清理重命名后的广告文件...' : '开始清理新增文件中的广告文件...', 'info', { isTaskStart: true })
      const keywords = this.keywordsOrSkip()
      if (!keywords) return 0
      const planned: { entry: NewFileEntry; name: string; fullPath: string }[] = []
      for (const entry of files) {
        const original = newFileName(entry)
        if (isNewFolder(entry) || !original) continue
        const own = newFileFullPath(entry, base)
        if (!isInsideBase(own, base)) continue
        const name = renamed?.get(entry) ?? original
        if (!matchAdKeywords(keywords, name, newFileSize(entry), extensionOf(name)).isAd) continue
        const fullPath = name === original ? own : renamedFullPath(entry, base, original, name)
        planned.push({ entry, name, fullPath })
      }
      if (planned.length === 0) {
        this.log(renamed ? '重命名后的文件中没有发现广告文件' : '新增文件中没有发现广告文件')
        this.log('清理跳过', 'info', { isTaskEnd: true })
        return 0
      }
      this.log(`预先构建完成，找到 ${planned.length} 个需要清理的广告文件`)
      for (const { entry, name, fullPath } of planned) {
        await this.pause(pause)
        try {
          const answer = await session.remove(entry, fullPath)
          if (answer.success) {
            count++
            this.log(`删除成功: ${quoted(name)}`, 'success')
          } else {
            this.log(`删除失败: ${quoted(name)}`, 'error')
          }
        } catch (error) {
          this.log(`删除失败: ${quoted(name)} - ${messageOf(error)}`, 'error')
        }
      }
      if (count > 0) this.log(`清理完成，共删除 ${count} 个广告文件`, 'success', { isTaskEnd: true })
      else this.log('没有文件被删除', 'info', { isTaskEnd: true })
      return count
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
      return count
    }
  }

  /** Drives whose entries are changed by id: every rule applied to every entry, no plan. */
  private async newFilesById(
    session: DirectNewFileSession,
    files: NewFileEntry[],
    disk: DiskType,
    enableRename: boolean,
    enableCleanAds: boolean,
    pause: PausePoint,
    counts: NewFileCounts,
  ): Promise<void> {
    const current = new Map<NewFileEntry, string>(files.map((entry) => [entry, newFileName(entry)]))
    try {
      if (enableRename) {
        const rules = this.rulesFor(disk)
        if (rules.length === 0) {
          this.log('未配置重命名规则，跳过改名', 'warning')
        } else {
          this.log(`开始对 ${files.length} 个新增文件应用 ${rules.length} 条改名规则...`)
          for (const entry of files) {
            const id = newFileId(entry)
            const oldName = current.get(entry) ?? ''
            if (!id || !oldName) continue
            await this.pause(pause)
            const newName = applyNewFileRules(rules, oldName)
            if (newName === oldName) continue
            try {
              const answer = await session.rename(id, newName)
              if (!answer.success) throw new Error(answer.error ?? '')
              counts.renamedCount++
              current.set(entry, newName)
              this.log(`重命名: ${oldName} → ${newName}`, 'success')
            } catch {
              this.log(`重命名失败: ${oldName}`, 'warning')
            }
          }
        }
      }
      if (enableCleanAds) {
        const keywords = this.sources.enabledKeywords()
        this.log(`开始检测 ${files.length} 个新增文件中的广告...`)
        for (const entry of files) {
          const id = newFileId(entry)
          const name = current.get(entry) ?? ''
          // Folders are no cleaning targets.
          if (!id || !name || isNewFolder(entry)) continue
          if (!matchAdKeywords(keywords, name, newFileSize(entry), extensionOf(name)).isAd) continue
          await this.pause(pause)
          try {
            const answer = await session.trash(id)
            if (!answer.success) throw new Error(answer.error ?? '')
            counts.cleanedCount++
            this.log(`清理广告: ${name}`, 'success')
          } catch {
            this.log(`清理失败: ${name}`, 'warning')
          }
        }
      }
      this.log(`${namesOf(disk).short}后处理完成：改名 ${counts.renamedCount}，清理 ${counts.cleanedCount}`, 'success')
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error
      this.logCancelled()
    }
  }
}

/** A drive without new-file steps: every rename and delete fails. */
const UNSUPPORTED: PlannedNewFileSession = {
  rename: async () => ({ success: false }),
  remove: async () => ({ success: false }),
}
