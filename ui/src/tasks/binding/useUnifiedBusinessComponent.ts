// What a batch page calls once: its task session, the business processor of
// the current drive and account slot, and the standard run — scan, fill the
// list, execute with pause and stop, log, retry the failed rows.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef, type Ref } from 'vue'
import { asString } from '../../bridge/json'
import { getConfigService } from '../../config/access'
import { type ConfigEventListener } from '../../config/types'
import { ACCOUNT_EVENTS } from '../../config/events'
import { showMessage } from '../../kit/notices'
import { taskDriveName, taskDriveShortName } from '../driveFacts'
import { isDiskType, type DiskType } from '../../config/driveIds'
import { appendTaskLog, normalizeLevel, resetTaskLog } from '../log/taskLogStore'
import type { LogContext } from '../log/useUnifiedLogger'
import { unifiedServiceFactory } from '../processors/unifiedServiceFactory'
import type { BatchProcessor, ResultStreamItem, ScanOptions, TargetItem } from '../processors/types'
import { formatDelayText, pickGlobalDelay } from '../retry/randomDelay'
import { rowItemKey, rowScopeOf, scopedRowId, taskLogKey, type RowScope } from '../taskKeys'
import { getTaskSession, type TaskSession } from '../taskSession'
import type { TaskRunStateOptions } from '../taskRunState'
import { SENT_UNKNOWN_TEXT, STOPPED_TEXT, type TaskInput, type TaskItem } from '../types'
import { withoutLocked, type RowHooks } from './rowHooks'
import { isRetryable } from '../settle'
import { messageOf } from '../../bridge/errors'

export interface TaskPageBindingParams {
  featureId?: string
  /** The feature's display name in log lines, e.g. "批量重命名". */
  componentName: string
  /** "rename", "cleaner", "randomInsert", "share", "linkConvert", … */
  serviceType: string
  serviceOptions?: Record<string, unknown>
  /** The page's own log sink. */
  addLog?: (message: string, level: string, context?: LogContext) => void
  taskSession?: TaskSession
  /** What the feature adds to its rows (see ./rowHooks). */
  hooks?: RowHooks
  /**
   * The scan lists only what is still to do on the drive (a renamed or
   * deleted file is not found again). Otherwise a run after a stopped or
   * reloaded one takes over the rows that already ran and sends them again.
   */
  scanSkipsDone?: boolean
}

/** A row for a scanned item; `processor` is the one the run uses. */
export type RowBuilder = (item: TargetItem, processor: BatchProcessor) => TaskInput

/** How a standard run ended: `scanError` when its scan failed with nothing to run; `stopped` after a stop. */
export interface StandardFlowOutcome {
  scanError?: string
  stopped?: boolean
}

/** The run state of a session the binding makes for its feature. */
export const BINDING_SESSION: Readonly<TaskRunStateOptions> = Object.freeze({ supportsScanning: true, supportsPause: true, autoResetAfterComplete: true })

/** A row the execution loop may update, with its item. */
interface RunTarget {
  rowId: string
  itemKey: string
  item: TargetItem
}


// The path a result speaks of: its own, else its data's.
function resultPath(entry: ResultStreamItem): string | undefined {
  if (entry.filePath) return entry.filePath
  const data = entry.result?.data as unknown
  if (Array.isArray(data)) return asString((data[0] as { path?: unknown } | undefined)?.path) || undefined
  return asString((data as { path?: unknown } | undefined)?.path) || undefined
}

// A bare machine code ("EMPTY_FILENAME", "code: 23008", "status:400") says nothing to a user.
const BARE_CODE = /^(?:[A-Z][A-Z0-9_]*|(?:[Cc]ode|[Ss]tatus|[Ee]rrno)\s*:\s*-?\w+)$/

/** What a failed result says: its error text, or its message when the error is only a code. */
function failureText(entry: ResultStreamItem): { text: string; code?: string } {
  const error = entry.error ?? ''
  const message = asString(entry.result?.message)
  if (message && (error === '' || BARE_CODE.test(error.trim()))) return { text: message, code: error || undefined }
  return { text: error }
}

// A row's failure in its log: the message, with the drive's code when there is one.
function failureLine(entry: ResultStreamItem): string {
  const { text: said, code } = failureText(entry)
  if (!said) return '处理失败，请稍后重试'
  return code ? `处理失败：${said}（${code}）` : `处理失败：${said}`
}

export function useUnifiedBusinessComponent(params: TaskPageBindingParams) {
  const { componentName, serviceType, serviceOptions } = params
  const hooks = params.hooks ?? {}
  const config = getConfigService()
  const logKey = params.featureId || componentName
  const taskSession =
    params.taskSession ??
    getTaskSession(logKey, BINDING_SESSION)
  const taskState = taskSession.taskState

  const currentDiskType = ref<DiskType>(config.getCurrentDiskType())
  const currentDiskName = computed(() => taskDriveName(currentDiskType.value))
  const processor = shallowRef<BatchProcessor | null>(null)
  const isServiceReady = computed(() => processor.value !== null)
  const taskListRef: Ref<unknown> = ref(null)
  let processorDisk: DiskType | null = null
  let processorSlot = 0
  const lastSlot = new Map<DiskType, number>()
  let lastRun: { root: string; options: ScanOptions; diskType?: DiskType } | null = null

  function dropProcessor(): void {
    processor.value = null
    processorDisk = null
  }

  function addLog(message: string, level: string = 'info', context?: LogContext): void {
    if (typeof message !== 'string' || message.trim() === '') return
    appendTaskLog(logKey, message, normalizeLevel(level))
    if (params.addLog) params.addLog(message, level, context)
    else console.log(`[${componentName}] ${message}`)
  }

  function addTaskLog(taskId: string, message: string, level: string = 'info'): void {
    if (!taskId || typeof message !== 'string' || message.trim() === '') return
    appendTaskLog(taskLogKey(logKey, taskId), message, normalizeLevel(level), { persist: false })
  }

  function beginLogRun(): void {
    resetTaskLog(logKey)
  }

  // The slot the factory builds for: the one named in the options, else the active one.
  function slotFor(disk: DiskType): number {
    const requested = serviceOptions?.slotId
    return typeof requested === 'number' && Number.isInteger(requested) ? requested : config.getActiveSlotId(disk)
  }

  async function initService(diskType?: DiskType): Promise<BatchProcessor | null> {
    const disk = diskType ?? config.getCurrentDiskType()
    const slot = config.getActiveSlotId(disk)
    const seen = lastSlot.get(disk)
    if (processor.value && seen !== undefined && seen !== slot) dropProcessor()
    lastSlot.set(disk, slot)
    if (processor.value && processorDisk !== disk) dropProcessor()
    if (!processor.value) {
      const name = taskDriveName(disk)
      addLog(`正在初始化${name}服务...`, 'info')
      const builtFor = slotFor(disk)
      let made: BatchProcessor | null
      try {
        made = await unifiedServiceFactory.getService(serviceType, disk, serviceOptions)
      } catch (error) {
        addLog(`服务初始化失败: ${messageOf(error, '')}`, 'error')
        throw error
      }
      if (made) {
        processor.value = made
        processorDisk = disk
        processorSlot = builtFor
        addLog(`${name}服务初始化成功`, 'success')
      }
    }
    return processor.value
  }

  async function preInitService(): Promise<void> {
    try {
      await initService()
    } catch (error) {
      console.warn(`[${componentName}] 预初始化服务失败:`, error)
    }
  }

  function toRowUpdate(entry: ResultStreamItem, row: TaskItem, proc: BatchProcessor): TaskInput {
    const result = entry.result
    // A result a stop cut short settles its row: stopped, or sent with its answer unknown (never sent again).
    if (!entry.success && result?.cancelled === true) {
      const sent = result.sent === true
      return { status: 'cancelled', result, error: sent ? SENT_UNKNOWN_TEXT : STOPPED_TEXT, _sentUnknown: sent }
    }
    const duplicated = entry.success && result?.duplicated === true
    const update: TaskInput = {
      status: entry.success ? (duplicated ? 'warning' : 'success') : 'error',
      customStatus: duplicated ? '存在同名' : undefined,
      result,
      error: entry.success ? entry.error : failureText(entry).text || entry.error,
    }
    const extra = hooks.resultFields?.(entry, row, proc)
    return extra ? { ...update, ...withoutLocked(row, extra) } : update
  }

  // The execution loop: one result at a time, the pause point before each.
  // A result belongs to one of the run's rows: by `originalUrl`, else by the
  // path (the row's file path or item key), else by its item id.
  async function runExecution(proc: BatchProcessor, root: string, options: ScanOptions, targets: RunTarget[]): Promise<void> {
    const byUrl = new Map<string, string>()
    const byPath = new Map<string, string>()
    const byItemKey = new Map<string, string>()
    for (const target of targets) {
      const row = taskSession.getTask(target.rowId)
      const url = asString(row?.originalUrl)
      if (url && !byUrl.has(url)) byUrl.set(url, target.rowId)
      if (row?.filePath && !byPath.has(row.filePath)) byPath.set(row.filePath, target.rowId)
      if (!byItemKey.has(target.itemKey)) byItemKey.set(target.itemKey, target.rowId)
    }
    const rowOf = (url: string | undefined, path: string | undefined, fileId: string): TaskItem | undefined => {
      const id =
        (url ? byUrl.get(url) : undefined) ??
        (path ? (byPath.get(path) ?? byItemKey.get(path)) : undefined) ??
        byItemKey.get(fileId)
      return id === undefined ? undefined : taskSession.getTask(id)
    }
    const findRow = (entry: ResultStreamItem) => rowOf(asString(entry.result?.originalUrl) || undefined, resultPath(entry), entry.fileId)
    const items = targets.map((target) => target.item)
    // The row whose item the processor takes up now shows as running (one sent before, as being checked).
    const onItemStart = (fileId: string, filePath?: string) => {
      const row = rowOf(undefined, filePath, fileId)
      const sentBefore = options.sentUnknown?.has(fileId) === true
      if (!row || (row.status !== 'pending' && !sentBefore)) return
      // A cut from here leaves a row sent before as sent with its answer unknown again.
      taskSession.updateTask(row.id, sentBefore ? { status: 'processing', _sent: true } : { status: 'processing' })
      taskSession.flushTaskUpdates()
    }
    // Its first write leaves: from here a cut leaves the row sent with its answer unknown.
    const onItemSent = (fileId: string, filePath?: string) => {
      const row = rowOf(undefined, filePath, fileId)
      if (row) taskSession.markSent(row.id)
    }
    options = { ...options, onItemStart, onItemSent }

    for await (const entry of proc.executeTargets(root, options, items)) {
      await taskState.checkPausePoint()
      if (entry.type === 'result') {
        const row = findRow(entry)
        const duplicated = entry.success && entry.result?.duplicated === true
        if (row) {
          taskSession.updateTask(row.id, toRowUpdate(entry, row, proc))
          if (duplicated) addTaskLog(row.id, '处理完成（目标位置已存在同名文件）', 'warning')
          else if (entry.success) addTaskLog(row.id, '处理完成', 'success')
          else addTaskLog(row.id, failureLine(entry), 'error')
        }
        if (entry.success) taskState.incrementCompleted()
        else taskState.incrementFailed()
      } else if (entry.type === 'progress') {
        addLog(entry.message, entry.level ?? 'info')
      } else if (entry.type === 'error') {
        addLog(entry.error || '扫描出错', 'error')
      }
      if (options.signal?.aborted) break
    }
  }

  /**
   * Scans `root` and runs the targets found. Answers `scanError` (the
   * drive's message) when the scan failed with nothing to run: the page then
   * reports a failure, never a finished run.
   */
  async function executeStandardFlow(
    root: string,
    options: ScanOptions = {},
    toRow: RowBuilder = (item) => createTaskFromFile(item),
    resetFirst = true,
    diskType?: DiskType,
  ): Promise<StandardFlowOutcome> {
    try {
      if (resetFirst) beginLogRun()
      const proc = await initService(diskType)
      if (!proc) throw new Error('服务初始化失败')
      const rows = resetFirst ? taskSession.startRows(!params.scanSkipsDone) : null

      taskState.startScanning()
      addLog('开始扫描目标文件...', 'info')
      const runOptions: ScanOptions = { ...options, signal: taskState.getAbortSignal() }

      // Rows are keyed by the drive and slot the scan ran on, and the item.
      const scope: RowScope = { diskType: processorDisk ?? proc.diskType, slotId: processorSlot }
      const kept: RunTarget[] = []
      // Rows a cut run left sent with their answer unknown, by item, that the processor checks on the drive.
      const sentUnknown = new Set<string>()
      let sawError = false
      let firstError = ''
      let cut = ''
      for await (const entry of proc.scanTargets(root, runOptions)) {
        if (entry.type === 'scanned') {
          for (const item of entry.items) {
            const row = toRow(item, proc)
            const itemKey = row.id === undefined || row.id === null ? '' : String(row.id)
            row.id = scopedRowId(scope, itemKey)
            if (diskType && !row._diskType) row._diskType = diskType
            const { id, carried } = rows ? rows.add(row) : { id: taskSession.addTask(row), carried: null }
            const check = carried?._sentUnknown === true && proc.checksSentUnknown === true
            if (carried && !check) continue
            if (check) sentUnknown.add(itemKey || id)
            kept.push({ rowId: id, itemKey: itemKey || id, item })
            resetTaskLog(taskLogKey(logKey, id), { persist: false })
          }
        } else if (entry.type === 'error') {
          addLog(entry.error || '扫描出错', 'error')
          if (!sawError) firstError = entry.error ?? ''
          sawError = true
          if (entry.cut === true && !cut) cut = entry.error
        }
      }

      // A stop during the scan ends the run here: nothing found is run.
      if (runOptions.signal?.aborted) {
        taskSession.settleStopped()
        addLog(`${componentName}已在扫描中停止：已找到 ${kept.length} 个，均未执行`, 'warning')
        taskState.finishTask()
        return { stopped: true }
      }

      // What a folder listed only in part holds cannot be judged whole: nothing found is run.
      if (cut) {
        addLog(`文件列表不完整，未执行任何操作：已找到 ${kept.length} 个`, 'error')
        // The list keeps saying so after the toast is gone.
        taskSession.scanFailure.value = `扫描失败：${cut}`
        if (resetFirst) showMessage.error(`扫描失败，文件列表不完整：${cut}`, '扫描失败')
        taskState.finishTask()
        return { scanError: cut }
      }

      const takenOver = (rows?.takenOver ?? 0) - sentUnknown.size
      if (sentUnknown.size > 0) addLog(`上次中断运行中已发送、结果未知的 ${sentUnknown.size} 个，先在网盘中核对`, 'info')
      if (takenOver > 0) addLog(`沿用上次中断运行的结果 ${takenOver} 个，不再重复执行`, 'info')
      if (kept.length === 0) {
        if (sawError) {
          addLog('扫描失败，未能获取可处理文件', 'error')
          // The list keeps saying so after the toast is gone.
          taskSession.scanFailure.value = `扫描失败：${firstError || '未能获取文件列表'}`
          if (resetFirst) showMessage.error(`扫描失败，未能获取文件列表${firstError ? `：${firstError}` : ''}`, '扫描失败')
        } else if (takenOver > 0) {
          addLog('上次中断运行的项目均已处理，没有需要再执行的项目', 'info')
        } else {
          addLog('未找到需要处理的文件', 'warning')
          if (resetFirst) showMessage.info('扫描完成，未找到符合条件的文件', '无匹配结果')
        }
        taskState.finishTask()
        return sawError ? { scanError: firstError || '扫描失败' } : {}
      }

      if (typeof proc.generateCompleteInsertPlan === 'function') {
        addLog('正在生成插入计划...', 'info')
        try {
          await proc.generateCompleteInsertPlan(runOptions)
          const planFields = hooks.planFields
          if (planFields) {
            taskSession.updateAllTasksDisplay((row) => withoutLocked(row, planFields(row, rowItemKey(row.id), proc)))
          }
          addLog('插入计划生成完成', 'success')
        } catch (error) {
          console.warn(`[${componentName}] 生成插入计划失败:`, error)
          addLog('生成插入计划失败', 'error')
        }
      }

      if (sentUnknown.size > 0) runOptions.sentUnknown = sentUnknown
      lastRun = { root, options, diskType }
      taskState.updateTaskCount(kept.length)
      taskState.startExecuting()
      if (!runOptions.signal) runOptions.signal = taskState.getAbortSignal()
      addLog(`开始执行${componentName}任务`, 'info')

      await runExecution(proc, root, runOptions, kept)

      taskSession.flushTaskUpdates()
      const stopped = runOptions.signal?.aborted === true
      if (stopped) taskSession.settleStopped()
      addLog(`${componentName}任务执行完成`, 'success')
      taskState.finishTask()
      return stopped ? { stopped } : {}
    } catch (error) {
      addLog(`${componentName}失败: ${messageOf(error, '未知错误')}`, 'error')
      taskState.finishTask()
      throw error
    }
  }

  async function executeWithDelay<T>(fn: () => T | Promise<T>, skipDelay = false): Promise<T> {
    const result = await fn()
    if (!skipDelay) {
      const { delayMs, range } = pickGlobalDelay()
      addLog(`🔒 ${formatDelayText(delayMs, range)}`, 'info', { isSubTask: true })
      await taskState.interruptibleDelay(delayMs)
    }
    return result
  }

  function handleStopTask(): boolean {
    const stopped = taskState.stopTask()
    // The rows say so at once; a result still on its way lands on its row.
    if (stopped) taskSession.settleStopped()
    if (stopped) addLog(`${componentName}任务已停止`, 'warning')
    else addLog(`${componentName}暂无运行中的任务`, 'info')
    return stopped
  }

  // A row put back to wait: no outcome, nothing sent yet (an unknown answer ends with the retry).
  const RESET: TaskInput = { status: 'pending', error: undefined, result: undefined, progress: undefined }

  function handleTaskRetry(id: string): void {
    const row = taskSession.getTask(id)
    if (!row) {
      console.warn(`[${componentName}] 未找到要重试的任务: ${id}`)
      return
    }
    taskSession.updateTask(id, { ...RESET })
    taskSession.flushTaskUpdates()
    addLog(`重试任务: ${row.name}`)
    addTaskLog(id, '已重置，等待重新处理')
    if (!taskState.isRunning) showMessage.info('任务已重置，请点击执行继续')
  }

  function itemDisk(item: unknown): DiskType | undefined {
    const record = item as { _diskType?: unknown; diskType?: unknown } | null
    if (isDiskType(record?._diskType)) return record._diskType
    if (isDiskType(record?.diskType)) return record.diskType
    return undefined
  }

  async function retryFailedTasks(fallback?: () => unknown): Promise<void> {
    const failed = taskSession.tasks.filter(isRetryable)
    if (failed.length === 0) {
      showMessage.info('没有失败的任务需要重试')
      return
    }
    const plan = failed.map((row) => {
      const item = (row._unifiedFile ?? row._originalFile) as TargetItem | undefined
      const target = item ? { rowId: row.id, itemKey: rowItemKey(row.id), item } : undefined
      const disk: DiskType =
        (isDiskType(row._diskType) ? row._diskType : undefined) ??
        itemDisk(item) ??
        rowScopeOf(row.id)?.diskType ??
        lastRun?.diskType ??
        config.getCurrentDiskType()
      return { row, target, disk }
    })
    const resetFailed = () => {
      for (const { row } of plan) taskSession.updateTask(row.id, { ...RESET })
      taskSession.flushTaskUpdates()
    }

    if (plan.some((entry) => !entry.target)) {
      if (fallback) {
        addLog('无法定位部分失败任务的原始数据，回退为整体重新执行', 'warning')
        await fallback()
      } else {
        resetFailed()
        showMessage.info('失败任务已重置，请点击执行继续')
      }
      return
    }

    addLog(`开始重试 ${failed.length} 个失败任务`)
    resetFailed()
    const groups = new Map<DiskType, RunTarget[]>()
    for (const { target, disk } of plan) {
      const group = groups.get(disk)
      if (group) group.push(target!)
      else groups.set(disk, [target!])
    }
    taskState.startExecuting()
    // One signal for every group: a stop ends the remaining ones at once.
    const signal = taskState.getAbortSignal()
    try {
      for (const [disk, targets] of groups) {
        const proc = await initService(disk)
        if (!proc) throw new Error('服务初始化失败')
        addLog(`开始重试${componentName}任务（${taskDriveShortName(disk)} ${targets.length} 个）`)
        const options: ScanOptions = { ...(lastRun?.options ?? {}), signal }
        await runExecution(proc, lastRun?.root ?? '', options, targets)
      }
      taskSession.flushTaskUpdates()
      if (signal?.aborted) taskSession.settleStopped()
      addLog(`${componentName}任务执行完成`, 'success')
      taskState.finishTask()
      showMessage.success(`已重试 ${failed.length} 个失败任务`)
    } catch (error) {
      addLog(`重试失败: ${messageOf(error, '')}`, 'error')
      taskState.finishTask()
    }
  }

  function handleClearTasks(): void {
    taskSession.clearTasks()
    taskSession.resetRunState()
    addLog('任务列表已清空')
  }

  /** A row of the file; `Extra`: the fields the feature adds to it. */
  function createTaskFromFile<Extra extends object = {}>(file: TargetItem, extra: TaskInput<Extra> = {}): TaskInput<Extra> {
    const id = asString(file.path) || (file.id !== undefined && file.id !== null ? String(file.id) : '')
    const size = Number(file.size)
    const row: TaskInput = {
      id,
      name: String(file.name ?? ''),
      newName: '',
      fileSize: Number.isFinite(size) ? size : 0,
      status: 'pending',
      filePath: file.path,
      _unifiedFile: file,
      _originalFile: file,
    }
    return { ...row, ...hooks.rowDefaults?.(file), ...extra } as TaskInput<Extra>
  }

  // Account changes of the processor's drive: never keep acting with the old account.
  const onAccountEvent: ConfigEventListener = (payload) => {
    const disk = (payload as { diskType?: unknown } | null)?.diskType
    if (!isDiskType(disk) || disk === processorDisk) dropProcessor()
  }
  const onDiskSwitch: ConfigEventListener = (payload) => {
    const { diskType, oldType } = (payload ?? {}) as { diskType?: unknown; oldType?: unknown }
    if (isDiskType(diskType)) currentDiskType.value = diskType
    dropProcessor()
    addLog(`🧹 已清除${serviceType}服务缓存`, 'info')
  }
  for (const event of ACCOUNT_EVENTS) config.on(event, onAccountEvent)
  config.on('disk:switch', onDiskSwitch)
  const release = () => {
    for (const event of ACCOUNT_EVENTS) config.off(event, onAccountEvent)
    config.off('disk:switch', onDiskSwitch)
  }
  if (getCurrentScope()) onScopeDispose(release)

  return {
    taskState,
    taskSession,
    taskListRef,
    currentDiskType,
    currentDiskName,
    isServiceReady,
    initService,
    preInitService,
    executeStandardFlow,
    executeWithDelay,
    handleStopTask,
    handleTaskRetry,
    retryFailedTasks,
    handleClearTasks,
    createTaskFromFile,
    addLog,
    addTaskLog,
    beginLogRun,
    /** Stops following the configuration store (done for you on scope dispose). */
    release,
  }
}

export type TaskPageBinding = ReturnType<typeof useUnifiedBusinessComponent>
