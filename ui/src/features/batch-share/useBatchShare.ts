// The decisions of the batch share page: the selection over several drives,
// the share options, saving and restoring the selection in the resource
// library, and the run drive by drive through the batch binding.
import { computed, ref } from 'vue'
import { getConfigService } from '../../config/access'
import { getExportService, type ExportService } from '../../exchange/exportService'
import { isDiskType, type DiskType } from '../../config/driveIds'
import { useLibraryStore } from '../../library/libraryStore'
import { showMessage } from '../../kit/notices'
import { appEventBus } from '../../bridge/appEventBus'
import { text } from '../../bridge/json'
import { getDiskDisplayName } from '../../drives/diskCatalog'
import { readStoredText, storeText } from '../../bridge/storage'
import { shareRowHooks } from '../../tasks/binding/rowHooks'
import { useUnifiedBusinessComponent, type StandardFlowOutcome } from '../../tasks/binding/useUnifiedBusinessComponent'
import { useRunGate } from '../../tasks/runGate'
import { unifiedServiceFactory } from '../../tasks/processors/unifiedServiceFactory'
import { driveModule } from '../../drives/registry'
import type { ShareSource } from '../../drives/common/shareDrive'
import {
  codeForcedOn,
  groupLog,
  runOrder,
  addUnique,
  folderRoot,
  groupByDrive,
  pickedItem,
  shareOptionsFor,
  type SelectedItem,
  type Validity,
} from './shareOptions'
import { messageOf } from '../../bridge/errors'

export const LOG_KEY = 'batch-share'
export const RESTORE_REMEMBERED_KEY = 'lumdra:selectionRestoreRemembered'
export const RESTORE_MODE_KEY = 'lumdra:selectionRestoreMode'
export const MAX_SET_NAME = 20

export type RestoreMode = 'replace' | 'append'

interface BatchShareStore {
  getConfig(): unknown
  updateBatchShareSettings?(partial: Record<string, unknown>): void
}

function storedSettings(store: BatchShareStore): Record<string, unknown> {
  const document = store.getConfig() as { featureSettings?: { batchShare?: Record<string, unknown> } } | undefined
  return document?.featureSettings?.batchShare ?? {}
}

export function notAvailableText(disk: DiskType): string {
  return `${getDiskDisplayName(disk)}暂不支持批量分享`
}

export function useBatchShare() {
  const config = getConfigService() as unknown as BatchShareStore
  const library = useLibraryStore()
  const binding = useUnifiedBusinessComponent({
    featureId: LOG_KEY,
    componentName: '批量分享',
    serviceType: 'share',
    hooks: shareRowHooks,
  })

  const selection = ref<SelectedItem[]>([])
  const passcodeOn = ref(false)
  const codeInput = ref('')
  const validityOn = ref(false)
  const validity = ref<Validity>(1)
  const recursive = ref(Boolean(storedSettings(config).recursive))

  /** The short names of the selected drives that always share with a code ("" when none). */
  const codeForcedNames = computed(() =>
    [...new Set(selection.value.filter((item) => codeForcedOn(item.drive)).map((item) => driveModule(item.drive).catalogue.shortName))].join('、'),
  )
  const codeForced = computed(() => codeForcedNames.value !== '')

  // ---- selection ---------------------------------------------------------------

  function addPicked(entry: ShareSource, disk: DiskType): boolean {
    return addUnique(selection.value, [pickedItem(entry, disk)]) > 0
  }

  function removeItem(item: SelectedItem): void {
    selection.value = selection.value.filter((chosen) => chosen.id !== item.id)
  }

  function clearSelection(): void {
    selection.value = []
  }

  function confirmCode(): void {
    const code = codeInput.value
    if (code.length === 4) {
      config.updateBatchShareSettings?.({ customPasscode: code })
      showMessage.success(`提取码已设置: ${code}`)
    } else if (code.length > 0) showMessage.warning('提取码必须是4位')
    else showMessage.warning('请输入提取码')
  }

  // ---- library -----------------------------------------------------------------

  const fileSets = computed(() =>
    library.selectionSets.filter((set) => set.scope === 'file').sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)),
  )

  /** Saves the selection as a named set; answers true when saved. */
  function saveSelection(name: string): boolean {
    if (selection.value.length === 0) {
      showMessage.warning('请先勾选至少一个文件')
      return false
    }
    const trimmed = name.trim().slice(0, MAX_SET_NAME)
    if (!trimmed) {
      showMessage.warning('请填写名称')
      return false
    }
    const files = selection.value.map((item) => ({
      id: item.id,
      name: item.name,
      drive: item.drive,
      parentId: item.path || undefined,
      isFolder: item.isDirectory,
      size: item.size,
    }))
    const saved = library.saveSelection(trimmed, files, 'file', { source: 'manual' })
    if (!saved) {
      showMessage.error('保存失败：选集数量已达上限（50）')
      return false
    }
    showMessage.success(`已保存资源分类「${trimmed}」（${saved.items.length} 项）`)
    return true
  }

  function rememberedMode(): RestoreMode | null {
    if (readStoredText(RESTORE_REMEMBERED_KEY) !== '1') return null
    const mode = readStoredText(RESTORE_MODE_KEY)
    return mode === 'replace' || mode === 'append' ? mode : null
  }

  function rememberMode(mode: RestoreMode): void {
    storeText(RESTORE_REMEMBERED_KEY, '1')
    storeText(RESTORE_MODE_KEY, mode)
  }

  /**
   * Restores a set: with a remembered choice at once ("applied"), otherwise
   * the page asks ("ask"); "refused" when the set is empty or unknown.
   */
  function requestRestore(setId: string): 'applied' | 'ask' | 'refused' {
    const restore = library.getRestoreObjects(setId)
    if (!restore || restore.files.length === 0) {
      showMessage.warning('该资源分类为空，无法恢复')
      return 'refused'
    }
    const mode = rememberedMode()
    if (!mode) return 'ask'
    return applyRestore(setId, mode) ? 'applied' : 'refused'
  }

  // Sets restored in this visit: folder flags learned before a run are written back into them.
  const restoredSets = new Set<string>()

  function applyRestore(setId: string, mode: RestoreMode, remember = false): boolean {
    if (binding.taskState.isRunning) {
      showMessage.warning('任务进行中，无法恢复选择')
      return false
    }
    const restore = library.getRestoreObjects(setId)
    if (!restore) return false
    if (remember) rememberMode(mode)
    const items = restore.files.flatMap((file): SelectedItem[] => {
      if (!isDiskType(file.drive)) return []
      const item: SelectedItem = { id: file.id, name: file.name, path: file.path, drive: file.drive }
      if (file.isDirectory !== undefined) item.isDirectory = file.isDirectory
      return [item]
    })
    restoredSets.add(setId)
    if (mode === 'replace') selection.value = []
    const next = [...selection.value]
    addUnique(next, items)
    selection.value = next
    return true
  }

  function deleteSet(setId: string): void {
    library.deleteSelection(setId)
  }

  // ---- run -----------------------------------------------------------------------

  function choicesText() {
    return {
      passcodeOn: passcodeOn.value,
      code: codeInput.value || text(storedSettings(config).customPasscode),
      validityOn: validityOn.value,
      validity: validity.value,
      recursive: recursive.value,
    }
  }

  /** Rows of a drive that cannot share here: shown as failed, never dropped. */
  function markUnavailable(disk: DiskType, items: SelectedItem[], fresh: boolean): void {
    if (fresh) {
      binding.beginLogRun()
      binding.taskSession.clearTasks()
    }
    const reason = notAvailableText(disk)
    for (const item of items) {
      const row = binding.createTaskFromFile({ ...item, isDirectory: item.isDirectory === true }, { status: 'error', error: reason, _diskType: disk })
      binding.taskSession.addTask(row)
    }
    binding.addLog(`${reason}：${items.length} 个文件未分享`, 'error')
  }

  /**
   * Asks each drive's download service which flagless items are folders and
   * writes the answers onto them (and into the sets restored in this visit).
   * Items it cannot learn about run as files.
   */
  async function learnFolderFlags(): Promise<void> {
    const unknown = selection.value.filter((item) => item.isDirectory === undefined)
    if (unknown.length === 0) return
    const { getDiskService } = await import('../../drives/serviceFactory')
    const learned: Record<string, boolean> = {}
    for (const [disk, items] of groupByDrive(unknown)) {
      if (items.length === 0) continue
      try {
        const service = await getDiskService(disk, 'download')
        if (!service?.getDirFlags) continue
        const flags = await service.getDirFlags(items.map((item) => item.id))
        for (const item of items) {
          const flag = flags.get(item.id)
          if (flag === undefined) continue
          item.isDirectory = flag
          learned[item.id] = flag
        }
      } catch (error) {
        console.warn('[批量分享] 查询文件夹标记失败:', error)
      }
    }
    if (Object.keys(learned).length === 0 || restoredSets.size === 0) return
    for (const setId of restoredSets) library.setSelectionItemFolderFlags(setId, learned)
    restoredSets.clear()
  }

  const gate = useRunGate(binding.taskState)
  const canRun = computed(() => gate.idle.value && selection.value.length > 0)

  function run(): Promise<void> {
    return gate.guard(runOnce)
  }

  async function runOnce(): Promise<void> {
    appEventBus.emit('share-execution-start')
    if (selection.value.length === 0) {
      showMessage.error('请先选择要分享的文件')
      return
    }
    await learnFolderFlags()
    let fresh = true
    // Folders whose listing failed; the first run's failure was already shown by the binding.
    const failures: string[] = []
    let shownFailure = false
    // A stop ends the whole run, not only the group it caught.
    let stopped = false
    const note = (outcome: StandardFlowOutcome, first: boolean) => {
      stopped ||= outcome.stopped === true
      if (outcome.scanError === undefined) return
      failures.push(outcome.scanError)
      shownFailure ||= first
    }
    try {
      for (const [disk, items] of groupByDrive(selection.value)) {
        if (stopped) break
        if (items.length === 0) continue
        binding.addLog(groupLog(disk, items.length), 'info')
        if (!unifiedServiceFactory.hasConstructor('share', disk)) {
          markUnavailable(disk, items, fresh)
          fresh = false
          continue
        }
        const options = shareOptionsFor(disk, choicesText())
        const folders = options.recursive ? items.filter((item) => item.isDirectory === true) : []
        const files = options.recursive ? items.filter((item) => item.isDirectory !== true) : items
        if (files.length > 0) {
          note(await binding.executeStandardFlow('', { ...options, selectedFiles: files }, undefined, fresh, disk), fresh)
          fresh = false
        }
        for (const folder of folders) {
          if (stopped) break
          const root = folderRoot(disk, folder)
          if (!root) continue
          note(await binding.executeStandardFlow(root, { ...options, recursive: false }, undefined, fresh, disk), fresh)
          fresh = false
        }
      }
      if (stopped) return void binding.addLog('批量分享已停止', 'warning')
      if (failures.length > 0) {
        const text = [...new Set(failures)].join('；')
        binding.addLog(`❌ 分享失败: ${text}`, 'error')
        if (!shownFailure) showMessage.error(`扫描失败，未能获取文件列表：${text}`, '扫描失败')
        return
      }
      binding.addLog('🎉 批量分享完成！', 'success')
    } catch (error) {
      binding.addLog(`❌ 分享失败: ${messageOf(error)}`, 'error')
      binding.taskState.finishTask()
    }
  }

  /** The rows as export records. */
  function exportRows(): Record<string, string>[] {
    const status: Record<string, string> = { success: '分享完成', error: '分享失败', processing: '分享中' }
    return binding.taskSession.tasks.map((row) => {
      const share = (row.result as { shareResult?: { shareUrl?: string; sharePassword?: string } } | null | undefined)?.shareResult
      const code = text(row.thirdColumn) || text(share?.sharePassword)
      return {
        文件名: text(row.name),
        分享链接: text(row.newName) || text(share?.shareUrl),
        提取码: code === '-' ? '' : code,
        状态: status[row.status] ?? '等待分享',
      }
    })
  }

  /** The rows saved in `format` through the one export service; "导出失败，请重试" when that throws. */
  async function exportResults(format: string, exporter: ExportService = getExportService()): Promise<void> {
    const data = exportRows()
    if (data.length === 0) return void showMessage.warning('没有可导出的结果')
    try {
      await exporter.exportData(format, { data, fileName: '批量分享结果', title: '批量分享结果' })
    } catch {
      showMessage.error('导出失败，请重试')
    }
  }

  return {
    binding,
    selection,
    passcodeOn,
    codeInput,
    validityOn,
    validity,
    recursive,
    codeForced,
    codeForcedNames,
    fileSets,
    addPicked,
    removeItem,
    clearSelection,
    confirmCode,
    saveSelection,
    requestRestore,
    applyRestore,
    deleteSet,
    canRun,
    run,
    exportRows,
    exportResults,
    runOrder: runOrder(),
  }
}
