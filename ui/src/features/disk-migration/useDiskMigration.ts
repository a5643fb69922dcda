// The drive-migration page's decisions: source and targets, the start
// checks, one row and one migration item per target, the run through the
// cross-drive engine, and the export of the results.
import { computed, reactive, ref } from 'vue'
import { getConfigService } from '../../config/access'
import { ExportService } from '../../exchange/exportService'
import { driveModule, driveModules } from '../../drives/registry'
import { open as openDialog } from '../../bridge/dialog'
import { showMessage } from '../../kit/notices'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskIconPath } from '../../drives/diskCatalog'
import { DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import { useUnifiedBusinessComponent } from '../../tasks/binding/useUnifiedBusinessComponent'
import { useRunGate } from '../../tasks/runGate'
import type { TaskInput, TaskItem } from '../../tasks/types'
import { runDiskMigration } from '../../transfer/crossDrive/crossDisk'
import type { MigrationItem, MigrationTotals, NameConflict, RowPatch, RunContext } from '../../transfer/crossDrive/crossDiskTypes'
import type { DriveFileEntry } from '../../drives/contract'
import { messageOf } from '../../bridge/errors'

/** A drive taking part in cross-drive runs. */

/** The drives a migration runs between, in display order, with their names. */
export function migrationDrives(): { id: DiskType; label: string }[] {
  return driveModules()
    .filter((module) => module.crossDrive)
    .map((module) => ({ id: module.id, label: module.catalogue.name }))
}

export const FEATURE_ID = 'disk-migration'
const ROOT_TEXT = '根目录'
export const DOWNLOAD_DIALOG_TITLE = '选择下载临时目录（文件上传后会自动删除，目录本身保留）'

/** Whether transfers name the drive's folders by id (the pickers keep a display text beside it). */
export const byId = (drive: DiskType): boolean => driveModule(drive).processorRoots.transfer === 'id'

export const labelOf = (drive: string) => migrationDrives().find((entry) => entry.id === drive)?.label ?? drive

export interface DiskMigrationDeps {
  run: (items: MigrationItem[], context: RunContext) => Promise<MigrationTotals>
  pickDownloadFolder: () => Promise<string | null>
  /** Asks for the drive's sign-in where it prompts for one; whether it can be used. */
  ensureSignedIn: (reason: string, drive: DiskType) => Promise<boolean>
  /** Asks for the drive's API authorisation where it needs one; whether it is there. */
  ensureApiAccess: (reason: string, drive: DiskType) => Promise<boolean>
  isSignedIn: (drive: DiskType) => boolean
  /** Writes the result records; the page's exporter. */
  exportRecords: (
    records: Record<string, string>[],
    meta: { fileName: string; title: string; success: number; failed: number },
    format: string,
  ) => Promise<void>
  now: () => number
}

async function pickDownloadFolder(): Promise<string | null> {
  const picked = await openDialog({ directory: true, multiple: false, title: DOWNLOAD_DIALOG_TITLE })
  return typeof picked === 'string' && picked !== '' ? picked : null
}

export function defaultDeps(): DiskMigrationDeps {
  return {
    run: (items, context) => runDiskMigration(items, context),
    pickDownloadFolder,
    ensureSignedIn: (reason, drive) => driveModule(drive).signIn?.ensureSignedIn?.(reason) ?? Promise.resolve(true),
    ensureApiAccess: (reason, drive) => driveModule(drive).signIn?.ensureApiAccess?.(reason) ?? Promise.resolve(true),
    isSignedIn: (drive) => getConfigService().getActiveSlotCredentials(drive as DiskType)?.isLoggedIn === true,
    // The exporter shows its own notices, also for a failure.
    exportRecords: async (records, meta, format) => void (await new ExportService().exportData(format, { data: records, fileName: meta.fileName, title: meta.title })),
    now: Date.now,
  }
}

/** A folder the browser hands back. */
export type PickedFolder = Partial<Pick<DriveFileEntry, 'id' | 'path'>>

export function useDiskMigration(overrides: Partial<DiskMigrationDeps> = {}) {
  const deps: DiskMigrationDeps = { ...defaultDeps(), ...overrides }
  const binding = useUnifiedBusinessComponent({ featureId: FEATURE_ID, componentName: 'diskMigration', serviceType: 'diskMigration' })
  const { taskSession, taskState } = binding

  const sourceDisk = ref<DiskType | null>(null)
  const sourcePath = ref('')
  const sourceFolderId = ref('')
  // What the source and target fields show on a drive naming folders by id: the picked folder's path.
  const idSourceDisplay = ref('')
  const drives = migrationDrives()
  const targets = reactive(Object.fromEntries(drives.map((d) => [d.id, false])) as Record<DiskType, boolean>)
  // A drive naming folders by id has "" for its root, the others "/".
  const targetFolders = reactive(Object.fromEntries(drives.map((d) => [d.id, byId(d.id) ? '' : '/'])) as Record<DiskType, string>)
  const idTargetDisplay = ref(ROOT_TEXT)
  /** A file whose name the target folder already holds: left out, or uploaded as a copy. */
  const conflict = ref<NameConflict>('skip')
  const browser = reactive<{ open: boolean; mode: 'source' | 'target'; drive: DiskType }>({ open: false, mode: 'source', drive: drives[0]?.id ?? DEFAULT_DISK })
  /** Bumped to re-read sign-in state. */
  const signInVersion = ref(0)

  const gate = useRunGate(taskState)
  const running = computed(() => !gate.idle.value)
  const signedIn = (drive: DiskType) => (void signInVersion.value, deps.isSignedIn(drive))
  const anySignedIn = computed(() => drives.some((drive) => signedIn(drive.id)))
  const sourcePlaceholder = computed(() => (anySignedIn.value ? '点击网盘图标选择源文件夹' : '请先登录网盘账号'))
  const sourceDisplay = computed(() => (sourceDisk.value !== null && byId(sourceDisk.value) ? idSourceDisplay.value : sourcePath.value))

  const targetTag = (drive: DiskType): string => (drive === sourceDisk.value ? '同源' : signedIn(drive) ? '' : '未登录')
  const targetDisabled = (drive: DiskType): boolean => !signedIn(drive) || drive === sourceDisk.value || running.value
  const chosenTargets = (): DiskType[] => drives.map((d) => d.id).filter((d) => targets[d] && d !== sourceDisk.value && signedIn(d))

  const canStart = computed(() => !running.value && sourceDisk.value !== null && sourceDisplay.value !== '' && chosenTargets().length > 0)

  const targetFolderText = (drive: DiskType): string =>
    byId(drive) ? idTargetDisplay.value : targetFolders[drive] === '/' || targetFolders[drive] === '' ? ROOT_TEXT : targetFolders[drive]

  function openBrowser(mode: 'source' | 'target', drive: DiskType): void {
    browser.mode = mode
    browser.drive = drive
    browser.open = true
  }

  function onFolderSelected(folder: PickedFolder): void {
    const drive = browser.drive
    const path = folder.path || '/'
    const id = folder.id ?? ''
    browser.open = false
    if (browser.mode === 'source') {
      sourceDisk.value = drive
      sourcePath.value = path
      sourceFolderId.value = id
      if (byId(drive)) idSourceDisplay.value = folder.path || ROOT_TEXT
      targets[drive] = false
      binding.addLog(`已选择源文件夹: ${path}`)
      return
    }
    if (byId(drive)) {
      const root = id === '' || id === '/' || path === '/'
      targetFolders[drive] = root ? '' : id
      idTargetDisplay.value = root ? ROOT_TEXT : path
    } else {
      targetFolders[drive] = path
    }
    binding.addLog(`已选择目标文件夹: ${path}`)
  }

  /** The start checks of the source and the Baidu targets; false stops the start. */
  async function checkDrives(chosen: DiskType[]): Promise<boolean> {
    const source = sourceDisk.value
    const drive = source === null ? null : driveModule(source)
    const short = drive?.catalogue.shortName
    if (!drive || source === null) {
      // Nothing to check for a source not chosen yet.
    } else if (drive.signIn?.ensureApiAccess) {
      const reason = `使用${drive.catalogue.name}完整功能`
      if (!(await deps.ensureSignedIn(reason, source))) return (showMessage.warning(`已取消${short}登录`), false)
      if (!(await deps.ensureApiAccess(reason, source))) return (showMessage.warning(`已取消${short}开放平台授权`), false)
    } else if (!signedIn(source)) return (showMessage.warning(`请先登录${drive.catalogue.name}`), false)
    const needsAccess = chosen.map((id) => driveModule(id)).find((target) => target.signIn?.ensureApiAccess)
    if (needsAccess && !(await deps.ensureApiAccess(`使用${needsAccess.catalogue.name}完整功能`, needsAccess.id))) {
      const name = needsAccess.catalogue.shortName
      return (showMessage.warning(`已取消${name}开放平台授权，无法上传到${name}`), false)
    }
    return true
  }

  /** One start at a time: a second click while a run starts or runs does nothing. */
  function start(): Promise<void> {
    return gate.guard(startOnce)
  }

  async function startOnce(): Promise<void> {
    if (!sourceDisk.value || sourceDisplay.value === '') return void showMessage.warning('请先选择源文件夹')
    const chosen = chosenTargets()
    if (chosen.length === 0) return void showMessage.warning('请至少选择一个目标网盘')
    if (!(await checkDrives(chosen))) return
    const downloadDir = await deps.pickDownloadFolder()
    if (!downloadDir) return void showMessage.info('已取消')

    const source = sourceDisk.value
    const stamp = deps.now()
    taskSession.clearTasks()
    const items: MigrationItem[] = chosen.map((target, index) => {
      const id = `mig_${stamp}_${index + 1}`
      taskSession.addTask({
        id,
        name: sourceDisplay.value,
        newName: targetFolderText(target),
        status: 'pending',
        subStatus: '等待搬家',
        _sourcePlatformIcon: getDiskIconPath(source),
        _sourcePlatformLabel: labelOf(source),
        _platformIcon: getDiskIconPath(target),
        _platformLabel: labelOf(target),
        _diskType: target,
      })
      return {
        id,
        sourceDisk: source,
        sourceFolder: byId(source) ? sourceFolderId.value : sourcePath.value,
        targetDisk: target,
        targetFolder: targetFolders[target],
        downloadDir,
      }
    })
    taskSession.flushTaskUpdates()

    appEventBus.emit('task-execution-start')
    taskState.updateTaskCount(items.length)
    taskState.startExecuting()
    binding.beginLogRun()
    binding.addLog(`开始网盘搬家：${items.length} 个任务`)
    // Files that reached each target so far: said on the row while it runs, and counted for the run record.
    const landed = new Map<string, number>()
    const landedRow = (id: string, { landed: count, ...patch }: RowPatch): TaskInput => {
      if (count !== undefined) {
        landed.set(id, count)
        const done = [...landed.values()].reduce((sum, n) => sum + n, 0)
        taskSession.runUnits.value = { unit: '个文件', done, failed: 0 }
      }
      const files = landed.get(id) ?? 0
      const running = patch.status === undefined || patch.status === 'processing'
      // A file on the target is a write that left: a cut from here leaves the row sent with its answer unknown.
      const sent: TaskInput = running && files > 0 ? { _sent: true } : {}
      if (running && files > 0 && patch.subStatus !== undefined) return { ...patch, ...sent, subStatus: `已到 ${files} 个文件 · ${patch.subStatus}` }
      if (running && count !== undefined && patch.subStatus === undefined) return { ...patch, ...sent, subStatus: `已到 ${files} 个文件` }
      return { ...patch, ...sent }
    }
    const context: RunContext = {
      updateTask: (id, patch) => taskSession.updateTask(id, landedRow(id, patch)),
      addLog: (text, level) => binding.addLog(text, level ?? 'info'),
      signal: taskState.getAbortSignal(),
      checkPause: () => taskState.checkPausePoint(),
      conflict: conflict.value,
    }
    try {
      const { success, failed } = await deps.run(items, context)
      binding.addLog(`网盘搬家完成：成功 ${success}，失败 ${failed}`, success > 0 ? 'success' : 'warning')
      if (failed === 0) showMessage.success(`网盘搬家完成，成功 ${success} 个`)
      else showMessage.warning(`完成：成功 ${success}，失败 ${failed}`)
    } catch (error) {
      const message = messageOf(error)
      binding.addLog(`网盘搬家失败: ${message}`, 'error')
      showMessage.error(message)
    } finally {
      taskSession.flushTaskUpdates()
      taskState.finishTask()
    }
  }

  // A stop settles the run: each row keeps what landed on its drive.
  function stop(): void {
    binding.handleStopTask()
  }

  function clear(): void {
    taskSession.clearTasks()
    taskSession.resetRunState()
  }

  function retryFailed(): void {
    showMessage.info('重试功能开发中')
  }

  /** The rows as export records. */
  function exportRows(rows: readonly TaskItem[]): Record<string, string>[] {
    const statusText = (status: string) => (status === 'success' ? '搬家完成' : status === 'error' ? '搬家失败' : status)
    return rows.map((row) => ({ 源文件夹: String(row.name ?? ''), 目标网盘: String(row._platformLabel ?? ''), 状态: statusText(row.status) }))
  }

  async function exportResults(format = 'xlsx'): Promise<void> {
    const rows = taskSession.tasks
    if (rows.length === 0) return void showMessage.warning('没有可导出的结果')
    try {
      await deps.exportRecords(exportRows(rows), {
        fileName: '网盘搬家结果',
        title: '网盘搬家结果',
        success: rows.filter((row) => row.status === 'success').length,
        failed: rows.filter((row) => row.status === 'error').length,
      }, format)
    } catch (error) {
      console.warn('[diskMigration] 导出失败:', error)
      showMessage.error('导出失败，请重试')
    }
  }

  return {
    binding,
    taskSession,
    taskState,
    sourceDisk,
    sourcePath,
    sourceFolderId,
    sourceDisplay,
    sourcePlaceholder,
    targets,
    targetFolders,
    targetFolderText,
    conflict,
    targetTag,
    targetDisabled,
    browser,
    canStart,
    running,
    signedIn,
    refreshSignIn: () => void signInVersion.value++,
    openBrowser,
    onFolderSelected,
    start,
    stop,
    clear,
    retryFailed,
    exportRows,
    exportResults,
  }
}
