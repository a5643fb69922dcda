// The batch-rename page's decisions: the drive and folder, the two boxes,
// the rules of the drive, the run with its preview rows.
import { computed, ref, watch } from 'vue'
import { getConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskDisplayName } from '../../drives/diskCatalog'
import { useUnifiedBusinessComponent } from '../../tasks/binding/useUnifiedBusinessComponent'
import { renameRowHooks } from '../../tasks/binding/rowHooks'
import { RenameService } from '../../tasks/processors/organiseServices'
import type { BatchProcessor, TargetItem } from '../../tasks/processors/types'
import { TASK_EVENTS } from '../../tasks/types'
import { getDiskIsolatedRenameRulesService } from '../../tasks/processors/renameRulesService'
import { driveModule } from '../../drives/registry'
import { folderIdentifier, type PickedFolder } from '../../drives/pickedFolder'
import { useRunGate } from '../../tasks/runGate'
import { showMessage } from '../../kit/notices'
import { ruleEditorActions, type RuleLog } from './ruleEditor'
import { scalarText } from '../../bridge/json'
import { messageOf } from '../../bridge/errors'

/** The log line of a drive button whose drive has no signed-in account. */
/** The notice of a drive button whose drive has no signed-in account. */
export const signInFirst = (drive: DiskType): string => driveModule(drive).notices.renameSignInFirst

// Drives whose folder the configuration keeps; the others keep it for the visit.
const storesFolder = (d: DiskType): boolean => driveModule(d).pageFolders.stored.includes('rename')

type Phase = 'idle' | 'scanning' | 'empty' | 'done' | 'failed' | 'stopped'

/** What a rename row adds to the task row: the name the scan found. */
interface RenameFields {
  originalName?: string
}

export function useBatchRename() {
  const config = getConfigService()
  const rules = getDiskIsolatedRenameRulesService()
  const binding = useUnifiedBusinessComponent({ featureId: 'rename', componentName: '批量重命名', serviceType: 'rename', hooks: renameRowHooks, scanSkipsDone: true })
  const settings = () => (config.getFeatureSettings().rename ?? {}) as Record<string, unknown>

  const disk = ref<DiskType>(config.getCurrentDiskType())
  rules.setCurrentDiskType(disk.value)
  const visitFolders = new Map<DiskType, string>()
  const rememberedFolder = (d: DiskType): string => {
    if (storesFolder(d)) return scalarText(settings()[`${d}FolderPath`]) || scalarText(settings().defaultFolderPath) || '/'
    return visitFolders.get(d) ?? driveModule(d).pageFolders.visitStart
  }
  const folder = ref(rememberedFolder(disk.value))
  const includeFolders = ref(true)
  const recursive = ref(settings().recursive === true)
  const phase = ref<Phase>('idle')
  const scanFailure = ref('')

  const enabledRules = computed(() => {
    void disk.value
    return rules.getEnabledRules()
  })
  const state = binding.taskState
  const gate = useRunGate(state)
  const canRun = computed(() => gate.idle.value && enabledRules.value.length > 0 && folder.value.trim() !== '')
  const emptyText = computed(() => {
    if (state.isScanning || phase.value === 'scanning') return '正在扫描文件，请稍候...'
    if (phase.value === 'failed') return `扫描失败：${scanFailure.value}`
    if (phase.value === 'empty') return '扫描完成，没有找到需要重命名的文件'
    if (phase.value === 'done') return '任务已完成'
    if (phase.value === 'stopped') return '任务已停止'
    return '尚未开始执行，任务将在这里显示'
  })

  function saveSettings(): void {
    config.updateRenameSettings({ recursive: recursive.value, includeFolders: includeFolders.value })
  }

  function clearWhenIdle(): void {
    if (!state.isRunning) {
      binding.taskSession.clearTasks()
      phase.value = 'idle'
    }
  }

  watch([includeFolders, recursive], () => {
    saveSettings()
    clearWhenIdle()
  })
  watch(() => enabledRules.value.map((rule) => rule.id).join(','), clearWhenIdle)

  // A refused action is a log line and a notice: the log opens only from a row.
  const report: RuleLog = (message, level) => {
    binding.addLog(message, level)
    if (level === 'warning' || level === 'error') showMessage[level](message)
  }
  const ruleActions = ruleEditorActions(rules, report)

  /** A drive button: false when the drive has no signed-in account. */
  function selectDrive(d: DiskType): boolean {
    if (!config.hasAnySlotLoggedIn(d)) {
      report(signInFirst(d), 'warning')
      return false
    }
    if (config.getCurrentDiskType() !== d) config.setCurrentDiskType(d)
    disk.value = d
    folder.value = rememberedFolder(d)
    rules.setCurrentDiskType(d)
    return true
  }

  /** A folder picked in the browser (or typed into the field). */
  function pickFolder(picked: PickedFolder): void {
    const id = folderIdentifier(disk.value, picked)
    folder.value = id
    if (storesFolder(disk.value)) {
      config.updateRenameSettings({ [`${disk.value}FolderPath`]: id, defaultFolderPath: id })
      void config.saveConfig()
    } else visitFolders.set(disk.value, id)
    binding.addLog(`已选择${getDiskDisplayName(disk.value)}文件夹: ${id}`, 'info')
  }

  function run(): Promise<void> {
    if (!canRun.value) return Promise.resolve()
    return gate.guard(runOnce)
  }

  async function runOnce(): Promise<void> {
    const d = disk.value
    const ruleList = [...enabledRules.value]
    appEventBus.emit(TASK_EVENTS.renameExecutionStart)
    binding.addLog(`开始处理${getDiskDisplayName(d)}文件...`, 'info')
    phase.value = 'scanning'
    const options = { recursive: recursive.value, includeFolders: includeFolders.value, rules: ruleList }
    // The preview is the name the run's own processor will give the item.
    const toRow = (item: TargetItem, processor: BatchProcessor) => {
      const service = processor.getInternalService()
      const newName = service instanceof RenameService ? service.newNameFor(service.getItemName(item), options) : item.name
      return binding.createTaskFromFile<RenameFields>(item, { newName, originalName: item.name })
    }
    try {
      const { scanError, stopped } = await binding.executeStandardFlow(folder.value || '/', options, toRow, true, d)
      if (stopped) {
        phase.value = 'stopped'
        return
      }
      if (scanError !== undefined) {
        scanFailure.value = scanError
        phase.value = 'failed'
        binding.addLog(`❌ 重命名失败: ${scanError}`, 'error')
        return
      }
      phase.value = binding.taskSession.tasks.length === 0 ? 'empty' : 'done'
      binding.addLog('🎉 批量重命名完成！', 'success')
    } catch (error) {
      phase.value = 'idle'
      binding.addLog(`❌ 重命名失败: ${messageOf(error)}`, 'error')
    }
  }

  function pause(): void {
    if (state.pauseTask()) binding.addLog('任务已暂停', 'warning')
  }
  function resume(): void {
    if (state.resumeTask()) binding.addLog('任务已恢复', 'info')
  }
  function stop(): void {
    if (binding.handleStopTask()) binding.addLog('任务已停止', 'warning')
  }
  function clear(): void {
    binding.handleClearTasks()
    binding.beginLogRun()
    phase.value = 'idle'
  }
  function retryFailed(): Promise<void> {
    return binding.retryFailedTasks(run)
  }

  return {
    binding,
    rules,
    ruleActions,
    disk,
    folder,
    includeFolders,
    recursive,
    enabledRules,
    canRun,
    emptyText,
    selectDrive,
    pickFolder,
    run,
    pause,
    resume,
    stop,
    clear,
    retryFailed,
  }
}
