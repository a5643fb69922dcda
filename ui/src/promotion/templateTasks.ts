// The template tasks of the promotion page, kept in memory only, and the
// batch run that takes them one after another: each waits its delay, is
// loaded into the page and runs the page's promotion run.
import { computed, ref } from 'vue'
import { FALLBACK_HELD } from './aiText'
import type { PlatformKey } from '../publish'
import { SAVE_CANCELLED, saveBinaryFileWithDialog, saveTextFileWithDialog, type SaveResult } from '../exchange'
import {
  buildTemplateTasks,
  excelTemplate,
  jsonTemplate,
  readTemplateFile,
  READY_NOTE_AUTO,
  READY_NOTE_MANUAL,
  platformLabel,
  TEMPLATE_FILE_NAME,
  txtTemplate,
  type TemplateFormat,
  type TemplateRow,
  type TemplateTask,
  type TemplateTaskStatus,
} from './batchTemplates'

export interface TemplateTaskStoreOptions {
  now?: () => number
  /** Called with each task written, so the board refreshes its row. */
  onTaskChanged?: (task: TemplateTask) => void
}

export function createTemplateTaskStore(options: TemplateTaskStoreOptions = {}) {
  const now = options.now ?? Date.now
  const tasks = ref<TemplateTask[]>([])
  const selectedTaskId = ref('')
  const selectedTask = computed(() => tasks.value.find((task) => task.id === selectedTaskId.value) ?? null)

  function updateTask(id: string, patch: Partial<TemplateTask>): TemplateTask | null {
    const index = tasks.value.findIndex((task) => task.id === id)
    if (index < 0) return null
    const current = tasks.value[index]
    const changed = (Object.keys(patch) as (keyof TemplateTask)[]).some((key) => patch[key] !== current[key])
    if (!changed) return current
    const next = { ...current, ...patch }
    tasks.value = tasks.value.map((task, at) => (at === index ? next : task))
    options.onTaskChanged?.(next)
    return next
  }

  return {
    tasks,
    selectedTaskId,
    selectedTask,
    importTasks(rows: readonly TemplateRow[]): TemplateTask[] {
      const built = buildTemplateTasks(rows, now())
      tasks.value = built
      selectedTaskId.value = built[0]?.id ?? ''
      return built
    },
    selectTask(id: string) {
      selectedTaskId.value = id
    },
    updateTask,
    updateTaskStatus(id: string, status: TemplateTaskStatus, error = '') {
      return updateTask(id, { status, error })
    },
    replaceTasks(list: TemplateTask[]) {
      tasks.value = [...list]
      if (!list.some((task) => task.id === selectedTaskId.value)) selectedTaskId.value = list[0]?.id ?? ''
    },
    resetTaskForRetry(id: string, note = RETRY_NOTE) {
      return updateTask(id, retryPatch(note))
    },
    resetFailedTasksForRetry(note = RETRY_FAILED_NOTE) {
      for (const task of tasks.value) if (isUnfinished(task)) updateTask(task.id, retryPatch(note))
    },
    clearTasks() {
      tasks.value = []
      selectedTaskId.value = ''
    },
  }
}

export type TemplateTaskStore = ReturnType<typeof createTemplateTaskStore>

/** A failed or stopped task: the next batch takes it, 重试失败 offers it. */
export const isUnfinished = (task: TemplateTask): boolean => task.status === 'error' || task.status === 'stopped'

// ---- batch run -------------------------------------------------------------

export const QUEUED_NOTE = '等待进入执行队列'
export const STOPPED_NOTE = '批量执行已停止'
export const RUNNING_NOTE_AUTO = '正在生成内容并准备自动发布'
export const RUNNING_NOTE_MANUAL = '正在生成内容，完成后可手动编辑发布'
export const COUNTDOWN_STEP_MS = 1000

export type Notice = 'info' | 'success' | 'warning' | 'error'

export interface TemplateBatchDeps {
  store: TemplateTaskStore
  /** Loads the task into the page (link, platforms, auto-publish switch). */
  select(task: TemplateTask): void
  /** The page's promotion run for the loaded task; it writes how the run left the task, a stop included. */
  runPromotion(task: TemplateTask): Promise<unknown>
  /** Stops the promotion run under way. */
  stopPromotion(): void
  /** Makes sure the drives of the links that need an account are signed in; false on a refusal. */
  ensureSignedIn(links: string[], reason: string): Promise<boolean>
  notify(kind: Notice, message: string): void
  /** Resolves after `ms` (the countdown's steps). */
  wait(ms: number): Promise<void>
}

/** "mm:ss" of the remaining milliseconds, seconds rounded up, minutes not capped. */
export function countdownText(remainingMs: number): string {
  const seconds = Math.ceil(remainingMs / 1000)
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`
}

export function createTemplateBatch(deps: TemplateBatchDeps) {
  const { store } = deps
  // A ref, so the board's controls follow the batch.
  const running = ref(false)
  let stopped = false

  async function countDown(task: TemplateTask): Promise<boolean> {
    let remaining = task.finalDelayMinutes * 60_000
    while (remaining > 0) {
      if (stopped) return false
      store.updateTask(task.id, { runtimeNote: `距离执行还剩 ${countdownText(remaining)}` })
      const step = Math.min(COUNTDOWN_STEP_MS, remaining)
      await deps.wait(step)
      remaining -= step
    }
    return !stopped
  }

  async function runAll(ids: string[]) {
    for (const id of ids) {
      if (stopped) break
      const task = store.tasks.value.find((entry) => entry.id === id)
      if (!task) continue
      store.selectTask(id)
      deps.select(task)
      store.updateTask(id, { status: 'pending', error: '', runtimeNote: QUEUED_NOTE })
      if (task.finalDelayMinutes > 0) {
        deps.notify('info', `任务将在 ${task.finalDelayMinutes} 分钟后开始执行：${task.shareLink}`)
        if (!(await countDown(task))) {
          store.updateTask(id, { runtimeNote: STOPPED_NOTE })
          break
        }
      }
      const current = store.updateTask(id, {
        status: 'processing',
        error: '',
        runtimeNote: task.autoPublish ? RUNNING_NOTE_AUTO : RUNNING_NOTE_MANUAL,
      })
      await deps.runPromotion(current ?? task)
      // The run wrote how the stop left the task.
      if (stopped) break
    }
  }

  function summary(ids: string[]) {
    const of = (status: TemplateTaskStatus) =>
      store.tasks.value.filter((task) => ids.includes(task.id) && task.status === status).length
    const success = of('success')
    const error = of('error')
    const ready = of('ready')
    const cut = of('stopped')
    const suffix = `${ready > 0 ? `，待编辑 ${ready}` : ''}${cut > 0 ? `，已停止 ${cut}` : ''}`
    if (stopped) deps.notify('info', `模板批量执行已停止（完成 ${success}，失败 ${error}${suffix}）`)
    else if (error > 0) deps.notify('error', `模板批量执行结束：完成 ${success}，失败 ${error}${suffix}，请检查失败项`)
    else deps.notify('success', `模板批量执行完成：完成 ${success}${suffix}`)
  }

  return {
    isTemplateBatchRunning: () => running.value,
    /** Whether the batch under way has been stopped. */
    isStopping: () => running.value && stopped,
    async startTemplateBatchExecution(): Promise<void> {
      if (running.value) return
      const queue = store.tasks.value.filter((task) => task.status === 'pending' || isUnfinished(task))
      if (queue.length === 0) {
        deps.notify('info', '没有待执行的模板任务')
        return
      }
      running.value = true
      try {
        if (!(await deps.ensureSignedIn(queue.map((task) => task.shareLink), '推广图'))) {
          deps.notify('info', '已取消：批量任务含百度链接，需要登录百度网盘')
          return
        }
        const ids = queue.map((task) => task.id)
        stopped = false
        deps.notify('info', `开始顺序执行 ${ids.length} 个模板任务`)
        await runAll(ids)
        summary(ids)
      } catch (error) {
        console.error('[promotion] template batch failed', error)
        deps.notify('error', '模板任务批量执行失败')
      } finally {
        running.value = false
      }
    },
    stopTemplateBatchExecution() {
      if (!running.value) return
      stopped = true
      deps.stopPromotion()
    },
  }
}

// ---- the selected task and the page ------------------------------------------

export const FAILED_NOTE = '任务执行失败，请重试'
export const DONE_NOTE_AUTO = '生成完成，已接入自动发布流程'

/** What a finished run of the task writes: a result's success and message, or none when the run ended without one. */
export function runFinishedPatch(
  task: TemplateTask,
  result: { success: boolean; message?: string } | null,
  now: () => Date = () => new Date(),
): Partial<TemplateTask> {
  if (result?.success) {
    return task.autoPublish
      ? { status: 'success', error: '', runtimeNote: DONE_NOTE_AUTO, completedAt: now().toISOString() }
      : { status: 'ready', error: '', runtimeNote: READY_NOTE_MANUAL, completedAt: '' }
  }
  return { status: 'error', error: result?.message ?? '', runtimeNote: FAILED_NOTE, completedAt: '' }
}

/**
 * A task a stop cut: it reads stopped and says what was published and what not (`note`); the
 * platforms published so far are kept, so the next run publishes only the others.
 */
export function stoppedPatch(task: TemplateTask, note: string, published: readonly PlatformKey[] = []): Partial<TemplateTask> {
  const kept = new Set([...(task.publishedPlatforms ?? []), ...published])
  return {
    status: 'stopped',
    error: note,
    runtimeNote: note,
    completedAt: '',
    publishedPlatforms: task.publishPlatforms.filter((key) => kept.has(key)),
  }
}

/** The task's platforms still to publish (those a stopped run published are done). */
export function platformsLeft(task: TemplateTask, published: readonly PlatformKey[] = []): PlatformKey[] {
  const done = new Set([...(task.publishedPlatforms ?? []), ...published])
  return task.publishPlatforms.filter((key) => !done.has(key))
}

/** A task whose AI text is the core's canned copy waits for the user instead of publishing it. */
export function fallbackHeldPatch(): Partial<TemplateTask> {
  return { status: 'ready', error: '', runtimeNote: FALLBACK_HELD, completedAt: '' }
}

/** What a publish result writes to the selected task: only an outcome neither ok nor aborted fails it. */
export function publishResultPatch(outcome: { ok: boolean; aborted: boolean }): Partial<TemplateTask> | null {
  if (outcome.ok || outcome.aborted) return null
  return { status: 'error', error: '自动发布失败', runtimeNote: '自动发布失败，请重试', completedAt: '' }
}

/** The page's text and picture address taken into a task that is not running. */
export function pageSyncPatch(task: TemplateTask, content: string, imageAddress: string): Partial<TemplateTask> | null {
  if (task.status === 'processing') return null
  const patch: Partial<TemplateTask> = { generatedContent: content, generatedImagePath: imageAddress }
  if (content || imageAddress) {
    patch.runtimeNote = task.autoPublish ? READY_NOTE_AUTO : READY_NOTE_MANUAL
    if (task.status !== 'success') patch.status = 'ready'
  }
  return patch
}

/** Only the fields of `patch` that differ from the task. */
export function changedFields(task: TemplateTask, patch: Partial<TemplateTask>): Partial<TemplateTask> {
  const changed: Partial<TemplateTask> = {}
  for (const key of Object.keys(patch) as (keyof TemplateTask)[]) {
    if (patch[key] !== task[key]) (changed as Record<string, unknown>)[key] = patch[key]
  }
  return changed
}

export const RESTORED_MESSAGE = '已恢复模板任务的生成结果'

/** What the page takes from a task when it is selected. */
export interface TaskOnPage {
  shareLink: string
  generatedContent: string
  /** The Base64 part of the task's picture address, else empty. */
  imageBase64: string
  autoPublish: boolean
  platforms: readonly string[]
  result: { success: boolean; message: string } | null
}

export function taskOnPage(task: TemplateTask): TaskOnPage {
  const address = task.generatedImagePath || ''
  const comma = address.indexOf(',')
  const imageBase64 = comma >= 0 ? address.slice(comma + 1) : ''
  const generatedContent = task.generatedContent || ''
  let result: TaskOnPage['result'] = null
  if (task.status === 'error' && task.error) result = { success: false, message: task.error }
  else if (generatedContent || imageBase64) result = { success: true, message: RESTORED_MESSAGE }
  return { shareLink: task.shareLink, generatedContent, imageBase64, autoPublish: task.autoPublish, platforms: task.publishPlatforms, result }
}

export const retryPatch = (note: string): Partial<TemplateTask> => ({ status: 'pending', error: '', runtimeNote: note, completedAt: '' })
export const RETRY_NOTE = '任务已重置，等待重新执行'
export const RETRY_FAILED_NOTE = '失败任务已重置，等待重新执行'

export function markCompletedPatch(now: () => Date = () => new Date()): Partial<TemplateTask> {
  return { status: 'success', runtimeNote: '已手动确认发布完成', completedAt: now().toISOString(), error: '' }
}

export interface TaskHeader {
  /** The link shown, "未选择任务" without a task. */
  link: string
  /** The full link for the tooltip, empty without a task. */
  title: string
  platforms: string
  mode: string
  /** "延时 N 分钟" for a task that waits before it starts, else empty. */
  delay: string
  hint: string
}

export const AUTO_HINT = '当前任务已生成完成，可继续自动发布。'
export const MANUAL_HINT = '当前任务不会自动发布，请继续修改文案和图片后手动发布。'

/** What the preview's header shows of the selected task. */
export function taskHeaderOf(task: TemplateTask | null): TaskHeader {
  if (!task) return { link: '未选择任务', title: '', platforms: '', mode: '', delay: '', hint: '' }
  const readyHint = task.status === 'ready' ? (task.autoPublish ? AUTO_HINT : MANUAL_HINT) : ''
  return {
    link: task.shareLink,
    title: task.shareLink,
    platforms: task.publishPlatforms.map(platformLabel).join(' / '),
    mode: task.autoPublish ? '自动发布' : '手动发布',
    delay: task.finalDelayMinutes > 0 ? `延时 ${task.finalDelayMinutes} 分钟` : '',
    hint: task.runtimeNote || readyHint,
  }
}

// ---- import and download -----------------------------------------------------

/**
 * Reads a picked template file into the store. A file without a usable row or
 * one that fails to read leaves the tasks as they were; the new tasks, else none.
 */
export async function importTemplateFile(
  file: File,
  store: TemplateTaskStore,
  notify: (kind: Notice, message: string) => void,
): Promise<TemplateTask[] | null> {
  try {
    const rows = await readTemplateFile(file)
    if (rows.length === 0) {
      notify('warning', '模板中没有识别到有效任务')
      return null
    }
    const tasks = store.importTasks(rows)
    notify('success', `已导入 ${tasks.length} 个模板任务`)
    return tasks
  } catch (error) {
    notify('error', (error instanceof Error && error.message) || '模板导入失败，请检查文件格式')
    return null
  }
}

export interface TemplateSavers {
  saveText: typeof saveTextFileWithDialog
  saveBinary: typeof saveBinaryFileWithDialog
}

const savers: TemplateSavers = { saveText: saveTextFileWithDialog, saveBinary: saveBinaryFileWithDialog }

/** Offers the example template in `format` with the save dialog; a cancelled dialog says nothing. */
export async function downloadTemplate(
  format: TemplateFormat = 'excel',
  notify: (kind: Notice, message: string) => void,
  save: TemplateSavers = savers,
): Promise<void> {
  let result: SaveResult
  try {
    if (format === 'excel') {
      result = await save.saveBinary({ defaultFileName: TEMPLATE_FILE_NAME, data: await excelTemplate(), fileType: 'xlsx' })
    } else {
      const content = format === 'json' ? jsonTemplate() : txtTemplate()
      result = await save.saveText({ defaultFileName: TEMPLATE_FILE_NAME, content, fileType: format })
    }
  } catch {
    result = { success: false, error: '' }
  }
  if (result.success) notify('success', '模板已保存')
  else if (result.error !== SAVE_CANCELLED) notify('error', '模板下载失败')
}
