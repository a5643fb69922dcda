// The file transfer page's decisions: settings and target folders, the
// scan of the link box into rows, the run, retries, export and import.
import { computed, onMounted, onScopeDispose, ref, watch } from 'vue'
import { DEFAULT_DISK, DISK_TYPES, type DiskType } from '../../config/driveIds'
import { getConfigService } from '../../config/access'
import { showMessage } from '../../kit/notices'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskDisplayName, getSmartDiskType } from '../../drives/diskCatalog'
import { appendTaskLog, normalizeLevel } from '../../tasks/log/taskLogStore'
import { pickGlobalDelay } from '../../tasks/retry/randomDelay'
import { getTaskSession } from '../../tasks/taskSession'
import { useRunGate } from '../../tasks/runGate'
import { isRetryable } from '../../tasks/settle'
import { getExportService } from '../../exchange/exportService'
import { linkDetectionService } from '../../drives/common/linkDetection'
import { postProcessingPort } from '../../transfer/workflowPorts'
import { runFileTransfer, type TransferTargets } from './fileTransferRun'
import { makeTransferRow } from './transferRow'
import { driveModule, driveModules, folderStoringDrives, linkCountingDrives } from '../../drives/registry'
import { sleep } from '../../bridge/globalTicker'
import { readStoredText, storeText } from '../../bridge/storage'
import type { DriveFileEntry } from '../../drives/contract'
import { messageOf } from '../../bridge/errors'

export const FEATURE_ID = 'transfer'
/** Where the link box's text is kept. */
export const LINK_TEXT_KEY = 'lumdra:transfer-links'
const ROWS_PER_PAUSE = 10
const ROW_PAUSE_MS = 100


export function useFileTransfer() {
  const config = getConfigService()
  const session = getTaskSession(FEATURE_ID, { supportsScanning: true, supportsPause: true, autoResetAfterComplete: true })
  const state = session.taskState
  const gate = useRunGate(state)
  const canStart = computed(() => gate.idle.value)

  // The link box survives a reload.
  const linkText = ref(readStoredText(LINK_TEXT_KEY) ?? '')
  watch(linkText, (text) => void storeText(LINK_TEXT_KEY, text))
  // A drive saving by folder id starts at its root "", the others at "/".
  const startTargets = (): TransferTargets =>
    Object.fromEntries(driveModules().map((module) => [module.id, module.processorRoots.transfer === 'id' ? '' : '/'])) as TransferTargets
  const targets = ref<TransferTargets>(startTargets())
  const enableRename = ref(false)
  const enableCleanAds = ref(false)
  const fieldDrive = ref<DiskType>(DEFAULT_DISK)

  function addLog(message: string, level = 'info', _context?: Record<string, unknown>): void {
    appendTaskLog(FEATURE_ID, message, normalizeLevel(level))
  }

  const links = computed(() => linkDetectionService.analyzeLinks(linkText.value))
  const counts = computed(() => {
    const found = links.value
    // The total takes every drive's links (UC's too); the badges only the drives named in summaries.
    return {
      total: DISK_TYPES.reduce((sum, drive) => sum + found[`${drive}Links`].length, 0),
      named: linkCountingDrives('named').map((module) => ({ id: module.id, name: module.catalogue.shortName, count: found[`${module.id}Links`].length })),
    }
  })

  // ---- settings -----------------------------------------------------------
  function loadSettings(): void {
    const stored = (config.getFeatureSettings?.().fileTransfer ?? {}) as Record<string, unknown>
    const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined)
    const fallback = text(stored.defaultTargetPath) ?? '/'
    const kept = Object.fromEntries(folderStoringDrives('fileTransfer').map((drive) => [drive, text(stored[`${drive}TargetPath`]) ?? fallback]))
    targets.value = { ...targets.value, ...kept }
    enableRename.value = stored.enableRename === true
    enableCleanAds.value = stored.enableCleanAds === true
  }
  function saveFolders(): void {
    const storing = folderStoringDrives('fileTransfer')
    config.updateFeatureSettings?.('fileTransfer', {
      ...Object.fromEntries(storing.map((drive) => [`${drive}TargetPath`, targets.value[drive]])),
      defaultTargetPath: (storing.length > 0 ? targets.value[storing[0]] : '') || '/',
    })
  }
  function saveOptions(): void {
    config.updateFeatureSettings?.('fileTransfer', { skipExisting: true, enableRename: enableRename.value, enableCleanAds: enableCleanAds.value })
  }

  // ---- the folder field ---------------------------------------------------
  const fieldPath = computed(() => targets.value[fieldDrive.value])

  function chooseDrive(drive: DiskType): boolean {
    if (!config.hasAnySlotLoggedIn(drive)) {
      addLog(`请先登录${getDiskDisplayName(drive)}`, 'warning')
      return false
    }
    fieldDrive.value = drive
    return true
  }

  const savesById = () => driveModule(fieldDrive.value).processorRoots.transfer === 'id'

  /** Stores a typed folder for the field's drive (a drive saving by id keeps the folder id). */
  function setFolder(path: string): void {
    const value = path.trim() || (savesById() ? '' : '/')
    targets.value = { ...targets.value, [fieldDrive.value]: value }
    saveFolders()
  }

  /** A folder chosen in the browser: its path, else its id, else "/". */
  function pickFolder(folder: Pick<DriveFileEntry, 'id' | 'path'>): void {
    const value = savesById() ? folder.id || '' : folder.path || folder.id || '/'
    setFolder(value)
    addLog(`已选择${getDiskDisplayName(fieldDrive.value)}目标文件夹: ${value || '/'}`, 'info')
  }

  // ---- scan and run -------------------------------------------------------
  async function execute(only?: ReadonlySet<string>): Promise<void> {
    state.startExecuting()
    // The drive services load with the first run.
    const { registryTransferDrives } = await import('./registryDrives')
    await runFileTransfer(
      {
        session,
        state,
        drives: registryTransferDrives(),
        log: addLog,
        warn: (message) => showMessage.warning(message),
        nextDelayMs: () => pickGlobalDelay().delayMs,
        postProcessing: postProcessingPort(),
      },
      { targets: targets.value, enableRename: enableRename.value, enableCleanAds: enableCleanAds.value, only },
    )
  }

  async function scan(): Promise<void> {
    if (counts.value.total === 0 || !folderStoringDrives('fileTransfer').some((drive) => targets.value[drive])) return
    // A run after a stopped or reloaded one takes over the links that ran; one sent with its answer unknown is
    // checked against its target folder before anything is sent for it.
    state.startScanning()
    const rows = session.startRows()
    try {
      const found = links.value
      const typed: [string, DiskType][] = DISK_TYPES.flatMap((drive) => found[`${drive}Links`].map((link): [string, DiskType] => [link, drive]))
      if (typed.length === 0) {
        addLog('未找到有效的分享链接', 'error')
        state.finishScanning(0)
        return
      }
      const cleaned = typed.map(([link]) => link).join('\n')
      if (cleaned !== linkText.value) {
        linkText.value = cleaned
        const figures = linkCountingDrives('named').map((module) => `${found[`${module.id}Links`].length} 个${module.catalogue.shortName}链接`)
        addLog(`文本清洗完成，提取到 ${figures.join('，')}`, 'info')
      }
      for (let index = 0; index < typed.length; index++) {
        const [link, drive] = typed[index]
        const row = makeTransferRow(link, drive, targets.value[drive])
        rows.add(row)
        if ((index + 1) % ROWS_PER_PAUSE === 0) await sleep(ROW_PAUSE_MS)
      }
      addLog(`扫描完成，找到 ${typed.length} 个有效链接`, 'success')
      state.finishScanning(typed.length)
    } catch (error) {
      addLog(`扫描失败: ${messageOf(error)}`, 'error')
      state.finishScanning(0)
      return
    }
    await execute()
  }

  /** One start at a time: a second click while a run starts or runs does nothing. */
  function onExecuteClick(): Promise<void> {
    return gate.guard(async () => {
      appEventBus.emit('transfer-execution-start')
      if (state.hasScanned && session.tasks.length > 0) await execute()
      else await scan()
    })
  }

  function retryRow(id: string): void {
    session.updateTask(id, { status: 'pending', error: undefined })
    session.flushTaskUpdates()
  }

  /** Runs the failed rows again, and only them: rows a stop left are not failures. */
  function retryFailed(): Promise<void> {
    return gate.guard(async () => {
      const failed = session.tasks.filter(isRetryable)
      if (failed.length === 0) {
        showMessage.info('没有失败的任务需要重试')
        return
      }
      for (const row of failed) session.updateTask(row.id, { status: 'pending', error: undefined })
      session.flushTaskUpdates()
      addLog(`重试 ${failed.length} 个失败任务`, 'info')
      await execute(new Set(failed.map((row) => row.id)))
    })
  }

  function stop(): void {
    if (state.stopTask()) session.settleStopped()
  }
  function clear(): void {
    session.clearTasks()
    session.resetRunState()
  }

  async function exportResults(format: string): Promise<void> {
    const rows = session.tasks
    if (rows.length === 0) {
      showMessage.warning('没有可导出的任务')
      return
    }
    const exporter = getExportService()
    try {
      const data = exporter.prepareTransferExportData(rows, { includeAll: true, includeFailReason: true })
      const done = rows.filter((row) => row.status === 'success' || row.status === 'error').length
      await exporter.exportData(format, {
        data,
        fileName: '转存结果',
        title: '文件转存结果导出',
        isPartialResults: state.isRunning || state.isPaused,
        currentResults: done,
        totalSelected: rows.length,
      })
    } catch {
      showMessage.error('导出失败，请重试')
    }
  }

  // The importer has said how many links it read.
  function onImported(payload: { links?: string[] }): void {
    linkText.value = (payload.links ?? []).join('\n')
  }
  const onImportFailed = (message: string) => showMessage.error(message)

  // ---- lifecycle -------------------------------------------------------------
  const onAllCompleted = () => state.finishTask()
  onMounted(() => {
    loadSettings()
    fieldDrive.value = getSmartDiskType()
    addLog(`📁 [文件转存] 智能选择网盘类型: ${fieldDrive.value}`, 'info')
    watch(() => [enableRename.value, enableCleanAds.value], saveOptions)
    appEventBus.on('all-tasks-completed', onAllCompleted)
  })
  onScopeDispose(() => appEventBus.off('all-tasks-completed', onAllCompleted))

  return {
    session,
    state,
    linkText,
    targets,
    enableRename,
    enableCleanAds,
    fieldDrive,
    fieldPath,
    counts,
    chooseDrive,
    setFolder,
    pickFolder,
    canStart,
    onExecuteClick,
    retryRow,
    retryFailed,
    stop,
    clear,
    exportResults,
    onImported,
    onImportFailed,
  }
}
