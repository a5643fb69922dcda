// The export page's decisions: which drive and folder, the file name, where
// the text goes, and one run at a time with its task row.
import { computed, ref, shallowRef } from 'vue'
import { getConfigService } from '../../config/access'
import type { DriveFileEntry, ExportTreeOptions } from '../../drives/contract'
import { DEFAULT_DISK, DISK_TYPES, type DiskType } from '../../config/driveIds'
import { findDriveModule, hasCapability } from '../../drives/registry'
import { formatFileSize } from '../../drives/common/format'
import { command } from '../../bridge/commands'
import { join } from '../../bridge/path'
import { WINDOW_INTERVAL } from '../../bridge/intervals'
import { getSmartDiskType } from '../../drives/diskCatalog'
import { useRunGate } from '../../tasks/runGate'
import { getTaskSession } from '../../tasks/taskSession'
import type { TaskItem } from '../../tasks/types'
import { settledRow } from '../../tasks/settle'
import { ensureDriveSignedIn } from '../../transfer/crossDrive/driveAccess'
import { messageOf } from '../../bridge/errors'

export const FEATURE_ID = 'export-tree'

/** What an export row adds to the task row. */
export interface ExportFields {
  description: string
  progress: number
  startTime: number
  endTime?: number
  /** The written file and its size, once done. */
  result?: string
  type: 'export'
}

/** An export row: the file the run writes is its new name, its full path once written. */
export type ExportTaskRow = TaskItem<ExportFields> & { newName: string; status: 'processing' | 'success' | 'error' | 'cancelled' }

export interface ExportDeps {
  now?: () => number
  notify?: (kind: 'success' | 'error' | 'warning' | 'info', text: string) => void
  /** The drive's cookie guard before a run (Baidu asks for a sign-in when it has none). */
  ensureCookie?: (drive: DiskType) => Promise<boolean>
  /** How often the watchdog looks at a run (ms). */
  watchdogEvery?: number
}

const UNSAFE_NAME = /[/\\:*?<>|"]/g
const PREFERENCE = 'exportTreeSaveFolderPath'
// A run that has reported nothing for this long gets a note, at most this often.
const STALL_AFTER = 20_000
const STALL_NOTE_EVERY = 15_000

const defaultEnsureCookie = (drive: DiskType) => ensureDriveSignedIn(drive, '目录树导出')

function preferences(): Record<string, unknown> | null {
  const config = getConfigService().getConfig() as unknown as Record<string, unknown>
  const prefs = config.userPreferences
  return prefs && typeof prefs === 'object' ? (prefs as Record<string, unknown>) : null
}

/** The smart choice of drive when it exports trees, else the default drive. */
export function initialExportDrive(): DiskType {
  const smart = getSmartDiskType()
  return hasCapability(smart, 'exportTree') ? smart : DEFAULT_DISK
}

const lastSegment = (path: string) => path.split(/[\\/]/).filter(Boolean).at(-1) ?? ''

/** The drives the source field offers: those whose module says they export trees. */
export function exportTreeDrives(): DiskType[] {
  return DISK_TYPES.filter((disk) => hasCapability(disk, 'exportTree'))
}

/** Why a drive cannot export here, or null when it can: it offers no export, or has no exporter. */
export function exportRefusal(disk: DiskType): string | null {
  const module = findDriveModule(disk)
  if (hasCapability(disk, 'exportTree') && module?.services.exportTree) return null
  return `${module?.catalogue.name ?? disk}暂不支持导出目录树`
}

export function useExportDirectoryTree(deps: ExportDeps = {}) {
  const now = deps.now ?? Date.now
  const notify = deps.notify ?? (() => {})
  const ensureCookie = deps.ensureCookie ?? defaultEnsureCookie
  const watchdogEvery = deps.watchdogEvery ?? 5000
  const drive = ref<DiskType>(initialExportDrive())
  const sourceId = ref('')
  const sourcePath = ref('')
  const sourceName = ref('')
  const fileName = ref('')
  const depthLimit = ref<number | null>(null)
  const remembered = preferences()?.[PREFERENCE]
  const saveFolder = ref(typeof remembered === 'string' ? remembered : '')
  const session = getTaskSession<ExportFields>(FEATURE_ID)
  const tasks = computed(() => session.tasks as ExportTaskRow[])
  const gate = useRunGate(session.taskState)
  const running = computed(() => !gate.idle.value)
  const loginPrompt = ref(false)
  const controller = shallowRef<AbortController | null>(null)

  function selectFolder(entry: DriveFileEntry): boolean {
    if (!entry.isDirectory) {
      notify('warning', '请选择文件夹，不是文件')
      return false
    }
    // Drives that name folders by path export by path; the others by id.
    const byPath = findDriveModule(drive.value)?.browsing?.foldersByPath ?? false
    sourceId.value = (byPath ? entry.path : entry.id) || entry.id || String(entry.path ?? '')
    sourcePath.value = String(entry.path || entry.name)
    sourceName.value = entry.name
    fileName.value = `${entry.name}_文件目录`.replace(UNSAFE_NAME, '_')
    notify('success', `已选择源文件夹: ${entry.name}`)
    return true
  }

  /**
   * A choice of the save dialog: a folder is remembered (and names the file
   * after the source when no name is set yet); a file's name sets the folder
   * to its parent and the file name to its name without ".txt".
   */
  function chooseSaveLocation(chosen: string): void {
    const last = lastSegment(chosen)
    if (last.includes('.')) {
      saveFolder.value = chosen.slice(0, chosen.length - last.length).replace(/[\\/]+$/, '')
      fileName.value = last.replace(/\.txt$/i, '')
      notify('success', '保存位置和文件名已设置')
    } else {
      saveFolder.value = chosen
      if (!fileName.value) fileName.value = `${lastSegment(sourcePath.value)}_文件目录`
    }
    const prefs = preferences()
    if (prefs) prefs[PREFERENCE] = saveFolder.value
  }

  const canStart = () => Boolean(sourceId.value && fileName.value && saveFolder.value) && !running.value

  const anyDriveSignedIn = () => DISK_TYPES.some((disk) => getConfigService().hasAnySlotLoggedIn(disk))

  /** One export at a time: a second click while one starts or runs does nothing. */
  async function start(): Promise<ExportTaskRow | null> {
    return (await gate.guard(startOnce)) ?? null
  }

  async function startOnce(): Promise<ExportTaskRow | null> {
    if (!anyDriveSignedIn()) {
      loginPrompt.value = true
      return null
    }
    if (!(await ensureCookie(drive.value))) return null
    const module = findDriveModule(drive.value)
    const slot = getConfigService().getActiveSlotCredentials(drive.value)
    const row: Omit<ExportTaskRow, 'index'> = {
      id: `export_${now()}`,
      name: `导出 ${sourcePath.value || '目录树'}`,
      newName: `${fileName.value}.txt`,
      description: `导出到: ${fileName.value}.txt`,
      status: 'processing',
      progress: 0,
      startTime: now(),
      type: 'export',
    }
    session.addTask({ ...row })
    const live = () => session.getTask(row.id) as ExportTaskRow
    const update = (changes: Partial<ExportTaskRow>) => session.store.updateTaskImmediate(row.id, changes)
    const fail = (error: string, toast: string) => {
      update({ status: 'error', error, endTime: now() })
      notify('error', toast)
    }
    if (!slot?.cookie) {
      fail('未找到Cookie', `未找到${module?.catalogue.shortName ?? drive.value}网盘Cookie信息，请先配置`)
      return live()
    }
    const refusal = exportRefusal(drive.value)
    if (refusal) {
      fail(refusal, refusal)
      return live()
    }
    // The registry and its clients load with the first run, not with the page.
    const { getExportTreeService } = await import('../../drives/serviceFactory')
    const service = await getExportTreeService(drive.value).catch(() => null)
    if (!service) {
      fail('服务初始化失败', '初始化服务失败，请重试')
      return live()
    }
    controller.value?.abort()
    const stop = new AbortController()
    controller.value = stop
    session.markRunningState('executing')
    let runId: string | null = null
    let lastProgress = now()
    let lastNote = 0
    const watchdog = WINDOW_INTERVAL.set(() => {
      const at = now()
      if (at - lastProgress < STALL_AFTER || at - lastNote < STALL_NOTE_EVERY) return
      lastNote = at
      update({ subStatus: `仍在运行中，已约 ${Math.round((at - lastProgress) / 1000)} 秒无进展（可继续等待）` })
    }, watchdogEvery)
    try {
      const savePath = service.prepareDriveSaveFolder ? await service.prepareDriveSaveFolder() : saveFolder.value
      const options: ExportTreeOptions = { signal: stop.signal, rootName: sourceName.value }
      if (depthLimit.value && depthLimit.value > 0) Object.assign(options, { forceCustomCrawler: true, maxDepth: depthLimit.value })
      const result = await service.exportTree(
        sourceId.value,
        fileName.value,
        savePath,
        (message, percent, progress) => {
          // A scanner's lines name their run; lines of another run are not this row's.
          if (progress) {
            runId ??= progress.runId
            if (progress.runId !== runId) return
          }
          lastProgress = now()
          update(typeof percent === 'number' ? { subStatus: message, progress: Math.min(100, Math.max(0, percent)) } : { subStatus: message })
        },
        options,
      )
      let written = result.filePath
      let size = result.size
      if (result.content && saveFolder.value) {
        written = await join(saveFolder.value, `${fileName.value}.txt`)
        await command('write_text_file', { path: written, content: result.content })
        size = result.content.length
      }
      update({
        status: 'success',
        progress: 100,
        endTime: now(),
        newName: written,
        subStatus: `文件大小: ${formatFileSize(size)}`,
        result: `文件路径: ${written}\n文件大小: ${formatFileSize(size)}`,
      })
      notify('success', '目录树导出成功！')
    } catch (error) {
      const message = messageOf(error)
      // A stop settles the row: stopped, not failed.
      if (message.includes('已取消') || stop.signal.aborted) {
        update({ ...(settledRow(live()) as Partial<ExportTaskRow>), endTime: now() })
        notify('info', '已取消')
      } else fail(message, `导出失败: ${message}`)
    } finally {
      WINDOW_INTERVAL.clear(watchdog)
      // A stopped run ends stopped, not finished.
      if (stop.signal.aborted) session.taskState.stopTask()
      else session.markRunningState('finished')
    }
    return live()
  }

  function stopRun(): void {
    controller.value?.abort()
  }

  function clear(): void {
    session.clearTasks()
    notify('success', '已清空导出任务列表')
  }

  return {
    drive,
    sourceId,
    sourcePath,
    fileName,
    depthLimit,
    saveFolder,
    session,
    tasks,
    running,
    loginPrompt,
    selectFolder,
    chooseSaveLocation,
    canStart,
    start,
    stop: stopRun,
    clear,
  }
}
