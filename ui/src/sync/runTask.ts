// One run of one auto-sync task: bind the slot, check the link, ask the
// engine whether the share changed, run it, store what it learnt, judge
// the result and hand new files to post-processing.
import { getManagedIntervalNextRun } from '../bridge/globalTicker'
import { messageOf } from '../bridge/errors'
import type { DiskType } from '../config/driveIds'
import { UNKNOWN_SHARE, taskExtractCode, type DriveAutoSync, type SyncEngineContext, type SyncEngineRequest, type SyncRunResult } from '../drives/autoSync'
import type { LogLevel } from '../drives/contract'
import type { LogKind } from '../tasks/runReports'
import type { ScheduledTaskService } from '../config/scheduledTaskService'
import type { DiskIsolatedTaskService, TaskRuntimeState } from './runtimeState'
import { ROOT_TARGET, boundSlot, driveStateOf, engineOf, frequencyIntervalMs, groupCursorOf, isGroupTask, withDriveState, type AutoSyncTask, type LastSyncRun } from './taskModel'

export type LifecycleType = 'scan' | 'result' | 'finish' | 'error'

export interface LifecycleEvent {
  type: LifecycleType
  taskId: string
  diskType: DiskType
  message: string
  timestamp: number
}

export interface RowPatch {
  status?: string
  subStatus?: string
  error?: string
}

export interface RunOutcome {
  status: 'skipped' | 'preflight_blocked' | 'cancelled' | 'success' | 'error'
  taskId: string
  diskType: DiskType
  message: string
}

export interface NewFilePostProcessor {
  executePostProcessingForNewFiles(
    files: Record<string, unknown>[],
    basePath: string,
    diskType: string,
    enableRename: boolean,
    enableCleanAds: boolean,
    checkPausePoint: () => void | Promise<void>,
    onStatus?: (text: string) => void,
    slotId?: number,
  ): Promise<{ renamedCount: number; cleanedCount: number }>
}

/** What a run needs from the page and the application. */
export interface RunDeps {
  tasks: Pick<ScheduledTaskService, 'getTaskById' | 'updateTask'>
  runtime: DiskIsolatedTaskService
  activeSlot(disk: DiskType): number
  /** Readies the drive's services for the slot; false when it cannot run. */
  initServices(disk: DiskType, slotId: number): Promise<boolean>
  /** The link check of drives that validate links: a status and message, or throws. */
  validateLink(link: string, disk: DiskType, slotId: number): Promise<{ isValid: boolean; status: string; message: string }>
  postProcessor(log: (text: string, level?: LogLevel) => void): NewFilePostProcessor
  updateRow(taskId: string, patch: RowPatch): void
  refreshList(): void
  /** A run line with its task id and kind (the page writes the "step" lines into the task's log). */
  log(taskId: string, text: string, level: LogLevel, kind: LogKind): void
  lifecycle?(event: LifecycleEvent): void
  captchaHandler?: SyncEngineContext['captchaHandler']
  wait(ms: number): Promise<void>
  now?(): number
  /** The drive's engine; the drive module's own when absent. */
  engineFor?(disk: DiskType): DriveAutoSync | null
}

/** Fatal phrases: a dead link or wrong code, each as the drive says it (the end of a clause of its text). */
const FATAL_PHRASES = ['已过期', '失效', '提取码错误', '提取码验证失败']
/** Fatal error numbers, only as codes ("errno -9", "错误码: 110"), never digits somewhere in a text. */
const FATAL_CODE = /(?:errno|错误码|error_code|code)\s*[=:：]?\s*(-9|110|-62)(?![0-9])/i
/** Names the text quotes (files, titles): never the drive's own words. */
const QUOTED = /「[^」]*」|“[^”]*”|"[^"]*"|'[^']*'|《[^》]*》|‘[^’]*’/g
const CLAUSE_BREAK = /[\s:：,，;；。!！?？/|()（）[\]【】<>]+/
const NEW_FILE_TYPES = ['incremental', 'ultra_simple_incremental', 'official_incremental', 'group_incremental']
const POST_PROCESS_DELAY_MS = 5000
const DUPLICATE_LINE_MS = 1200

export function isFatalSyncError(message: string): boolean {
  if (needsManualFirstSave(message) || FATAL_CODE.test(message)) return true
  const clauses = message.replace(QUOTED, ' ').split(CLAUSE_BREAK)
  return clauses.some((clause) => FATAL_PHRASES.some((phrase) => clause.endsWith(phrase)))
}

export function needsManualFirstSave(message: string): boolean {
  return message.includes('尚未手动转存')
}

const pad = (n: number) => String(n).padStart(2, '0')

export function localStamp(ms: number): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

class RunContext {
  private lastLine: { text: string; level: string; at: number } | null = null
  private lastMessage: string | undefined

  constructor(
    readonly task: AutoSyncTask,
    readonly disk: DiskType,
    readonly deps: RunDeps,
  ) {}

  now(): number {
    return this.deps.now?.() ?? Date.now()
  }

  log = (text: string, level: LogLevel = 'info', kind: LogKind = 'step'): void => {
    const trimmed = String(text ?? '').trim()
    const at = this.now()
    if (this.lastLine && this.lastLine.text === trimmed && this.lastLine.level === level && at - this.lastLine.at < DUPLICATE_LINE_MS) return
    this.lastLine = { text: trimmed, level, at }
    this.deps.log(this.task.id, text, level, kind)
  }

  state(): TaskRuntimeState | undefined {
    return this.deps.runtime.getTaskState(this.task.id, this.disk)
  }

  setTaskState(fields: Partial<TaskRuntimeState>): void {
    const keys = Object.keys(fields)
    if (keys.length === 1 && keys[0] === 'lastMessage') {
      if (fields.lastMessage === this.lastMessage) return
    }
    if ('lastMessage' in fields) this.lastMessage = fields.lastMessage
    this.deps.runtime.setTaskState(this.task.id, fields, this.disk)
  }

  updateTaskUi(patch: RowPatch): void {
    this.deps.updateRow(this.task.id, patch)
  }

  shouldCancel = (): boolean => this.state()?.status === 'stopped'

  async disableTask(): Promise<void> {
    await this.deps.tasks.updateTask(this.task.id, { enabled: false })
  }

  async storeConfig(fields: Record<string, unknown>): Promise<void> {
    const stored = this.deps.tasks.getTaskById(this.task.id)
    if (!stored) return
    await this.deps.tasks.updateTask(this.task.id, { config: { ...(stored.config ?? {}), ...fields } })
  }

  /** Merges `fields` into the drive's state of the stored task. */
  async storeDriveState(fields: Record<string, unknown>): Promise<void> {
    const stored = this.deps.tasks.getTaskById(this.task.id)
    if (!stored) return
    await this.deps.tasks.updateTask(this.task.id, { config: withDriveState(stored.config ?? {}, this.disk, fields) })
  }

  emit(type: LifecycleType, message: string): void {
    this.deps.lifecycle?.({ type, taskId: this.task.id, diskType: this.disk, message, timestamp: this.now() })
  }

  nextRunAt(): number {
    const next = getManagedIntervalNextRun(this.state()?.timer ?? null)
    return next && next > 0 ? next : this.now() + frequencyIntervalMs(this.task.config?.frequency)
  }

  async recordRunOutcome(health: LastSyncRun['health'], summary: string, count: number): Promise<void> {
    const record: LastSyncRun = {
      health,
      resultSummary: summary,
      updatedCount: count,
      lastRunAt: this.now(),
      nextRunAt: health === 'disabled' ? null : this.nextRunAt(),
    }
    try {
      await this.storeConfig({ lastSyncRun: record })
    } catch (error) {
      console.warn('[AutoSync] 保存运行结果失败:', error)
    }
  }

  async disableAfterFailure(message: string, rowText: string): Promise<void> {
    this.deps.runtime.stopTask(this.task.id, this.disk)
    await this.disableTask()
    this.setTaskState({ status: 'failed', enabled: false, timer: null, lastMessage: message })
    this.updateTaskUi({ status: 'error', subStatus: rowText || message })
    this.deps.refreshList()
    await this.recordRunOutcome('disabled', rowText || message, 0)
  }
}

function targetOf(task: AutoSyncTask): string {
  const target = String(task.config?.targetPath ?? '').trim()
  return target || ROOT_TARGET
}

function requestOf(task: AutoSyncTask, disk: DiskType): SyncEngineRequest {
  const config = task.config ?? {}
  const stored = targetOf(task)
  const link = String(config.shareUrl ?? '')
  return {
    taskId: task.id,
    shareUrl: link,
    storedTarget: stored,
    targetPath: stored === ROOT_TARGET ? '' : stored,
    extractCode: taskExtractCode(config.extractCode, link),
    sourceSharePath: String(config.sourceSharePath ?? ''),
    groupId: isGroupTask(task) ? String(config.groupGid ?? '').trim() : '',
    groupCursor: groupCursorOf(task),
    config,
    state: driveStateOf(config, disk),
  }
}

function engineContext(run: RunContext, slotId: number, signal: AbortSignal): SyncEngineContext {
  const updated: string[] = []
  return {
    slotId,
    signal,
    captchaHandler: run.deps.captchaHandler,
    log: run.log,
    show: (text) => {
      const trimmed = String(text ?? '').trim()
      if (!trimmed) return
      run.setTaskState({ lastMessage: trimmed })
      run.updateTaskUi({ subStatus: trimmed })
    },
    noteUpdatedFile: (name) => {
      if (!name || updated.includes(name)) return
      updated.push(name)
      run.setTaskState({ lastUpdatedFiles: [...updated], lastUpdatedCount: updated.length })
    },
    shouldCancel: () => {
      if (run.shouldCancel()) {
        run.state()?.abortController?.abort()
        return true
      }
      return false
    },
  }
}

export async function runAutoSyncTask(task: AutoSyncTask, disk: DiskType, deps: RunDeps): Promise<RunOutcome> {
  const run = new RunContext(task, disk, deps)
  const outcome = (status: RunOutcome['status'], message: string): RunOutcome => ({ status, taskId: task.id, diskType: disk, message })
  const config = task.config ?? {}

  // 1. Slot binding, once.
  let slotId = boundSlot(task)
  if (slotId === null) {
    slotId = deps.activeSlot(disk)
    try {
      const stored = deps.tasks.getTaskById(task.id)
      if (stored && boundSlot(stored) === null) {
        await run.storeConfig({ slotId })
        run.log(`旧同步任务已绑定到当前账号槽位 ${slotId}（此后不再随切换账号漂移；如需换账号请编辑任务重存）`, 'warning')
      }
    } catch {
      run.log('回填旧任务账号槽位失败（不影响本次执行）', 'warning', 'detail')
    }
  }
  const link = String(config.shareUrl ?? '')
  const group = isGroupTask(task)
  const shown = group ? `group:${String(config.groupGid ?? '')}` : link
  run.log(`[Task] id=${task.id} name=${task.name || '-'} slot=${slotId} mode=${group ? 'group' : 'share'} link=${shown}`, 'info', 'detail')

  // 3. Services.
  if (!(await deps.initServices(disk, slotId))) return outcome('skipped', 'service init failed')
  const engine = (deps.engineFor ?? engineOf)(disk)
  if (!engine) return outcome('skipped', 'service init failed')

  // 4. Link check (share tasks).
  if (!group && engine.validatesLinkBeforeRun && link) {
    try {
      const verdict = await deps.validateLink(link, disk, slotId)
      if (!verdict.isValid) {
        const text = `链接失效: ${verdict.message}`
        run.log(`⚠️ 分享链接已失效: ${verdict.message}`, 'warning')
        run.updateTaskUi({ status: 'error', subStatus: text })
        deps.runtime.stopTask(task.id, disk)
        run.setTaskState({ status: 'stopped', enabled: false, lastMessage: text, linkValidationStatus: verdict.status })
        await run.disableTask()
        deps.refreshList()
        run.emit('error', 'preflight blocked')
        return outcome('preflight_blocked', text)
      }
    } catch (error) {
      run.log(`⚠️ 链接校验服务异常，继续执行同步: ${messageOf(error)}`, 'warning', 'detail')
    }
  }

  // 5.
  if (run.shouldCancel()) return outcome('cancelled', 'task already stopped')

  const request = requestOf(task, disk)
  const controller = new AbortController()
  run.setTaskState({ abortController: controller })
  const context = engineContext(run, slotId, controller.signal)

  // 6. The engine's own "unchanged" check (share tasks).
  let baseline: Record<string, unknown> = {}
  if (!group && engine.precheck && link) {
    try {
      const verdict = await engine.precheck(request, context)
      if (verdict.unchanged) {
        const text = '分享没有新内容，本次未同步'
        run.emit('finish', 'skipped: no update')
        run.setTaskState({ lastMessage: text, lastUpdatedCount: 0, status: 'success' })
        run.updateTaskUi({ status: 'success', subStatus: text })
        deps.refreshList()
        return outcome('skipped', text)
      }
      baseline = verdict.baseline ?? {}
    } catch (error) {
      run.log(`订阅预检异常，回退为直接同步: ${messageOf(error)}`, 'warning')
    }
  }

  try {
    // 7.
    run.emit('scan', 'scan')
    const checking = '正在检查分享是否有新内容...'
    run.updateTaskUi({ status: 'processing', subStatus: checking })
    run.setTaskState({ lastMessage: checking, lastUpdatedCount: 0, lastUpdatedFiles: [] })
    run.log('开始自动同步')
    run.log(`目标文件夹: ${request.storedTarget}`)

    // 8.
    const result = group ? await runGroup(engine, request, context) : await engine.run(request, context)

    // 9–12. What the engine learnt is stored for a run that succeeded; a failed one stores only the record of its saves.
    if (run.shouldCancel()) {
      run.emit('finish', 'cancelled after execute')
      return outcome('cancelled', 'cancelled after execute')
    }
    run.emit('result', 'result')
    const learnt = result.success ? (result.store || Object.keys(baseline).length > 0 ? { ...(result.store ?? {}), ...baseline } : null) : (result.storeAfterFailure ?? null)
    if (learnt) {
      try {
        await run.storeDriveState(learnt)
      } catch {
        run.log('保存更新基线失败（不影响本次同步）', 'warning')
      }
    }
    // The group watermark moves only over a run whose shares were all saved.
    if (group && result.success && typeof result.newMaxId === 'number' && result.newMaxId > request.groupCursor) {
      try {
        await run.storeConfig({ groupCursor: result.newMaxId })
        run.log(`群组游标已更新: ${result.newMaxId}`, 'info', 'detail')
      } catch {
        run.log('保存群组游标失败', 'warning', 'detail')
      }
    }

    // 13.
    await handleSyncResult(run, result, request, slotId)
    run.emit('finish', 'success')
    return outcome('success', result.message ?? '')
  } catch (error) {
    const message = messageOf(error, '未知错误')
    run.emit('error', message)
    run.log('同步异常', 'error', 'detail')
    await handleSyncException(run, message)
    run.emit('finish', 'error')
    return outcome('error', message)
  }
}

async function runGroup(engine: DriveAutoSync, request: SyncEngineRequest, context: SyncEngineContext): Promise<SyncRunResult> {
  if (!request.groupId) throw new Error('群组任务缺少群标识')
  if (!engine.runGroup) throw new Error('该网盘暂不支持群组同步')
  return engine.runGroup(request, context)
}

async function handleSyncResult(run: RunContext, result: SyncRunResult, request: SyncEngineRequest, slotId: number): Promise<void> {
  if (run.shouldCancel()) {
    run.log('⏹️ 已停止：忽略同步结果并退出', 'warning')
    return
  }
  const synced = Number(result.syncedFiles ?? result.transferredFiles) || 0
  if (result.success) {
    run.log(result.syncType === 'no_update' ? '✅ 检测完成' : '✅ 同步完成', 'success')
    if (synced > 0) {
      run.log(`本轮新增 ${synced} 个文件`, 'success')
      logSavedFiles(run, result.savedFiles ?? [])
      const text = `本轮新增 ${synced} 个文件`
      run.setTaskState({ lastMessage: text, lastUpdatedCount: synced })
      run.updateTaskUi({ subStatus: text })
      await run.recordRunOutcome('idle', `新增 ${synced} 个文件（已整理）`, synced)
    } else {
      const message = String(result.message ?? '').trim()
      const shown =
        message.includes('未找到该分享的订阅信息') || message.includes('未在订阅列表中找到匹配项') ? '暂无新增文件' : message || '暂无新增文件'
      if (message) run.log(`同步提示: ${message}`, 'info')
      run.log(shown, 'success')
      run.setTaskState({ lastMessage: shown, lastUpdatedCount: 0, status: 'success' })
      run.updateTaskUi({ subStatus: shown })
      await run.recordRunOutcome('idle', '没有新内容', 0)
    }
    if (synced > 0) {
      await postProcessNewFiles(run, result, request, slotId, synced)
      if (!run.shouldCancel()) run.setTaskState({ status: 'success' })
    }
    const timer = run.state()?.timer ?? null
    if (timer !== null) {
      const next = run.nextRunAt()
      run.deps.runtime.updateNextRun(run.task.id, new Date(next).toISOString(), run.disk)
      run.setTaskState({ lastRun: new Date(run.now()).toISOString() })
      run.log(`同步完成，下次执行时间: ${localStamp(next)}（本地时间）`)
    }
    if (!run.shouldCancel()) {
      run.setTaskState({ status: 'success' })
      run.updateTaskUi({ status: 'success' })
    }
    run.deps.refreshList()
    return
  }
  // What a failed run saved and recorded is tidied as after a success.
  if (synced > 0 && result.storeAfterFailure) await postProcessNewFiles(run, result, request, slotId, synced)
  const message = result.message || result.error || '未知错误'
  if (needsManualFirstSave(message)) {
    run.log('请先手动转存一次再运行', 'info')
    await run.disableAfterFailure(message, '请先手动转存一次再运行')
    return
  }
  run.log(message, 'error')
  if (isFatalSyncError(message)) {
    run.log('检测到严重错误（链接过期或提取码错误），停止任务', 'warning')
    await run.disableAfterFailure(message, '链接已过期，已停止（修复后重新启用）')
    return
  }
  run.setTaskState({ status: 'failed', lastMessage: message })
  run.updateTaskUi({ status: 'error', subStatus: `${message}，下次重试` })
  run.log('本次同步失败，将在下次定时执行时重试', 'warning')
  await run.recordRunOutcome('error', `${message}，下次重试`, 0)
  run.deps.refreshList()
}

async function handleSyncException(run: RunContext, message: string): Promise<void> {
  if (needsManualFirstSave(message)) {
    run.log('请先手动转存一次再运行', 'info')
    await run.disableAfterFailure(message, '请先手动转存一次再运行')
    return
  }
  run.log(`同步异常: ${message}`, 'error')
  if (isFatalSyncError(message)) {
    run.log('检测到严重错误（链接过期或提取码错误），停止任务', 'warning')
    await run.disableAfterFailure(message, message)
    return
  }
  run.updateTaskUi({ status: 'error', subStatus: `同步出错：${message}` })
  run.setTaskState({ status: 'failed', lastMessage: `同步出错：${message}` })
  run.log('本次同步出错，将在下次定时执行时重试', 'warning')
  await run.recordRunOutcome('error', '同步出错，下次重试', 0)
  run.deps.refreshList()
}

function logSavedFiles(run: RunContext, files: { path: string; folder: string }[]): void {
  for (const { path } of files.slice(0, 20)) run.log(`· ${path}`)
  const rest = files.length - 20
  if (rest <= 0) return
  const parents = new Set(files.map((file) => file.folder))
  run.log(parents.size === 1 ? `… 还有 ${rest} 个文件未逐一列出（均位于 ${[...parents][0]}）` : `… 还有 ${rest} 个文件未逐一列出`)
}

async function postProcessNewFiles(run: RunContext, result: SyncRunResult, request: SyncEngineRequest, slotId: number, synced: number): Promise<void> {
  const engine = (run.deps.engineFor ?? engineOf)(run.disk)
  const hasList = (list?: unknown[]) => Array.isArray(list) && list.length > 0
  if (!hasList(result.syncedFileList) && !hasList(result.newFileList) && !hasList(result.details)) {
    run.log('⚠️ 未获取到明确的新增文件列表，已跳过后处理（禁止回退到全目录扫描）', 'warning')
    const text = result.message || '未返回新增文件列表，跳过后处理'
    run.setTaskState({ lastMessage: text, lastUpdatedCount: 0 })
    run.updateTaskUi({ subStatus: text })
    return
  }
  run.updateTaskUi({ status: 'post-processing' })
  run.setTaskState({ status: 'post-processing' })
  run.log('⏳ 等待 5 秒后开始整理新文件...')
  await run.deps.wait(POST_PROCESS_DELAY_MS)
  if (run.shouldCancel()) {
    run.log('⏹️ 已停止：取消后处理', 'warning')
    return
  }
  run.setTaskState({ status: 'post-processing' })
  const title = (await engine?.shareTitle?.(result, request, slotId)) || result.shareTitle || UNKNOWN_SHARE
  const target = request.storedTarget
  const base = !target || target === ROOT_TARGET ? `/${title}` : target.endsWith('/') ? `${target}${title}` : `${target}/${title}`
  const files = engine?.newFiles ? engine.newFiles(result, run.log) : (result.syncedFileList ?? result.newFileList ?? [])
  const rename = run.task.config?.enableRename === true
  const clean = run.task.config?.cleanAds === true
  run.log(rename && clean ? '正在重命名并清理文件名中的广告字样' : rename ? '正在重命名文件' : '正在清理文件名中的广告字样')
  try {
    const counts = await run.deps.postProcessor((text, level) => run.log(text, level ?? 'info')).executePostProcessingForNewFiles(
      files,
      base,
      run.disk,
      rename,
      clean,
      () => {
        if (run.shouldCancel()) throw new Error('任务已取消')
      },
      undefined,
      slotId,
    )
    const parts = [`新增 ${synced} 个`]
    if (rename && counts.renamedCount > 0) parts.push(`重命名 ${counts.renamedCount} 个`)
    if (clean && counts.cleanedCount > 0) parts.push(`清理 ${counts.cleanedCount} 个`)
    run.log(`整理完成：${parts.join('，')}`, 'success')
    run.updateTaskUi({ status: 'success' })
    run.setTaskState({ status: 'success' })
  } catch (error) {
    run.log(`新增文件后处理失败: ${messageOf(error, '未知错误')}`, 'error')
  }
}
