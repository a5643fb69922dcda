// The template tasks: their store mirrored into the board's task session, the
// batch run, the selected task loaded into the page and kept in step with its
// edits, and the board or preview shown on the right. When the scope ends the
// batch stops and the tasks go.
import { computed, onScopeDispose, ref, watch, type ComputedRef } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { showMessage } from '../../kit/notices'
import { boardRowOf, type TemplateBoardRow, type TemplateTask } from '../../promotion/batchTemplates'
import { PUBLISH_RESULT } from '../../promotion/generationRun'
import { notPublishedNote, PLATFORM_ORDER, type PublishOutcome } from '../../promotion/publishRuntime'
import {
  changedFields,
  createTemplateBatch,
  fallbackHeldPatch,
  createTemplateTaskStore,
  markCompletedPatch,
  pageSyncPatch,
  platformsLeft,
  publishResultPatch,
  runFinishedPatch,
  stoppedPatch,
  taskHeaderOf,
  taskOnPage,
} from '../../promotion/templateTasks'
import { linkDrive, type PromotionWorkspace } from '../../promotion/workspace'
import { sleepUnlessAborted } from '../../tasks/frame'
import { getTaskSession } from '../../tasks/taskSession'
import type { TaskInput } from '../../tasks/types'
import { PLATFORM_BUTTONS } from './platformDialogs'
import { scopeSignal } from './scopeSignal'

/** The task session the template board shows. */
export const TEMPLATE_BOARD_SESSION = 'promotion-template-board'
type BoardExtra = Omit<TemplateBoardRow, 'id' | 'index' | 'name' | 'newName' | 'thirdColumn' | 'fourthColumn' | 'status' | 'customStatus' | 'subStatus' | 'error'>
const platformIcon = (key: string) => PLATFORM_BUTTONS.find((button) => button.key === key)?.icon ?? ''
// A board row's status is one of the list's statuses (a task's, or "warning" for a manual ready task).
const boardRow = (task: TemplateTask, at: number) => boardRowOf(task, at + 1, platformIcon) as TaskInput<BoardExtra>

/** What the board reads of the page and its run. */
export interface TemplateBoardDeps {
  state: PromotionWorkspace
  previewAddress: ComputedRef<string>
  isFallbackText: ComputedRef<boolean>
  anyPlatform: ComputedRef<boolean>
  /** Runs the page's generation for the loaded task; false when it failed. */
  generate(): Promise<boolean>
  stopRun(): void
  runIsRunning(): boolean
}

export function useTemplateBoard(deps: TemplateBoardDeps) {
  const { state, previewAddress } = deps
  const gone = scopeSignal()
  const taskStore = createTemplateTaskStore()
  const showPreview = ref(false)

  /** The page's text and picture address, as a task records them. */
  const pageRecord = (): Partial<TemplateTask> => ({ generatedContent: state.generatedContent, generatedImagePath: previewAddress.value })
  // The publish outcome of the selected task's run under way in the batch.
  let runOutcome: PublishOutcome | undefined
  const platformNames = (keys: readonly string[]) => PLATFORM_ORDER.filter((platform) => keys.includes(platform.key)).map((platform) => platform.name)

  const batch = createTemplateBatch({
    store: taskStore,
    // A task a stopped run published on some platforms goes on with the others.
    select(task) {
      const left = platformsLeft(task)
      state.shareLink = task.shareLink
      state.enableAutoPublish = task.autoPublish
      for (const { key } of PLATFORM_ORDER) state.publishPlatforms[key] = left.includes(key)
    },
    async runPromotion(task) {
      runOutcome = undefined
      const ok = await deps.generate()
      const outcome = runOutcome as PublishOutcome | undefined
      // The task keeps what the run left on the page; a publishing failure reported meanwhile stands.
      const current = taskStore.tasks.value.find((entry) => entry.id === task.id) ?? task
      const published = outcome?.published ?? []
      const left = platformsLeft(current, published)
      // A stop that cut the publishing, or the run before it, leaves the task stopped; one that
      // came after the last platform published leaves it done.
      const cut = outcome?.aborted ? left.length > 0 : !ok && batch.isStopping()
      const finished =
        current.status !== 'processing'
          ? {}
          : cut
            ? stoppedPatch(current, outcome?.note || notPublishedNote(platformNames(left)), published)
            : ok && task.autoPublish && deps.isFallbackText.value
              ? fallbackHeldPatch()
              : runFinishedPatch(task, ok ? state.generationResult : (state.generationResult ?? { success: false, message: '' }))
      taskStore.updateTask(task.id, { ...pageRecord(), ...finished })
      return ok && !cut
    },
    stopPromotion: () => deps.stopRun(),
    async ensureSignedIn(links, reason) {
      for (const link of links) {
        const target = linkDrive(link)
        if (target?.promotion.signInRefused && !((await target.signIn?.ensureSignedIn?.(reason)) ?? true)) return false
      }
      return true
    },
    // A batch stopped by the page's end says nothing more.
    notify: (kind, message) => {
      if (!gone.aborted) showMessage[kind](message)
    },
    wait: (ms) => sleepUnlessAborted(ms, gone),
  })

  const onPublishResult = (...args: unknown[]) => {
    const outcome = args[0] as PublishOutcome | undefined
    const task = taskStore.selectedTask.value
    if (!task || !outcome) return
    if (task.status === 'processing') runOutcome = outcome
    const patch = publishResultPatch(outcome)
    if (patch) taskStore.updateTask(task.id, { ...pageRecord(), ...patch })
  }

  // The board's rows mirror the store: a new list of tasks reloads them, a changed task refreshes its row.
  const boardSession = getTaskSession<BoardExtra>(TEMPLATE_BOARD_SESSION, { supportsPause: false, supportsScanning: false, autoResetAfterComplete: false })
  // Template tasks live with the page, so rows left by an earlier visit go.
  boardSession.clearTasks()
  let shownTasks: readonly TemplateTask[] = []
  function mirrorBoard(list: readonly TemplateTask[]) {
    const sameTasks = list.length === shownTasks.length && list.every((task, at) => task.id === shownTasks[at].id)
    if (!sameTasks) {
      boardSession.clearTasks()
      list.forEach((task, at) => boardSession.addTask(boardRow(task, at)))
    } else {
      list.forEach((task, at) => {
        if (task !== shownTasks[at]) boardSession.store.updateTaskImmediate(task.id, boardRow(task, at))
      })
    }
    shownTasks = list
  }
  mirrorBoard(taskStore.tasks.value)
  watch(taskStore.tasks, mirrorBoard, { flush: 'sync' })

  // A newly selected task is loaded into the page, saved like an edit; later updates of its record are not.
  function loadTask(task: TemplateTask) {
    const view = taskOnPage(task)
    state.shareLink = view.shareLink
    state.generatedContent = view.generatedContent
    state.imageBase64 = view.imageBase64
    state.isImageExpanded = false
    state.enableAutoPublish = view.autoPublish
    for (const { key } of PLATFORM_ORDER) state.publishPlatforms[key] = view.platforms.includes(key)
    state.generationResult = view.result
  }
  watch(
    taskStore.selectedTaskId,
    (id, before) => {
      const task = taskStore.selectedTask.value
      if (task && id !== before) loadTask(task)
    },
    { flush: 'sync' },
  )

  // The page's edits (its text or picture differing from the task's) flow into the selected task.
  watch(
    () => [taskStore.selectedTaskId.value, taskStore.selectedTask.value?.status, state.generatedContent, previewAddress.value],
    () => {
      const task = taskStore.selectedTask.value
      if (!task || (task.generatedContent === state.generatedContent && task.generatedImagePath === previewAddress.value)) return
      const patch = pageSyncPatch(task, state.generatedContent, previewAddress.value)
      if (patch) taskStore.updateTask(task.id, changedFields(task, patch))
    },
  )

  watch(
    () => taskStore.tasks.value.length,
    () => {
      if (taskStore.tasks.value.length === 0 || !taskStore.selectedTask.value) showTemplateTaskList()
    },
  )

  const batchRunning = computed(() => batch.isTemplateBatchRunning())
  // A batch and a single run share the page's run state: neither starts while the other is under way.
  const busy = computed(() => batchRunning.value || deps.runIsRunning())
  // A batch and a run work on the selected task, loaded into the page: the selection stays while either is under way.
  const selectionLocked = computed(() => batch.isTemplateBatchRunning() || deps.runIsRunning())

  function handleSelectTemplateTask(id: string) {
    if (!selectionLocked.value) taskStore.selectTask(id)
    showManualPreview()
  }

  function handleClearTemplateTasks() {
    batch.stopTemplateBatchExecution()
    taskStore.clearTasks()
    showTemplateTaskList()
  }

  // Both run on the list's controls, which are hidden while a batch runs.
  function handleTemplateTaskRetry(id: string) {
    if (!taskStore.resetTaskForRetry(id)) return
    taskStore.selectTask(id)
    showManualPreview()
    showMessage.success('任务已重置为待执行')
  }

  function handleRetryFailedTemplateTasks() {
    taskStore.resetFailedTasksForRetry()
    showTemplateTaskList()
    showMessage.success('失败模板任务已重置')
  }

  function markSelectedTaskCompleted() {
    const task = taskStore.selectedTask.value
    if (!task) return
    taskStore.updateTask(task.id, markCompletedPatch())
    showMessage.success('任务已标记为完成')
  }

  /** A run of the selected task within a batch marks it under way. */
  function runStarted() {
    const task = taskStore.selectedTask.value
    if (task && batch.isTemplateBatchRunning()) taskStore.updateTask(task.id, { status: 'processing', error: '' })
  }

  function showTemplateTaskList() {
    showPreview.value = false
  }
  function showManualPreview() {
    showPreview.value = true
  }

  const hasTemplateTasks = computed(() => taskStore.tasks.value.length > 0)
  const taskHeader = computed(() => taskHeaderOf(taskStore.selectedTask.value))
  /** A selected task that is published by hand: its preview offers "发布" or "标记完成" instead of the quick actions. */
  const manualTask = computed(() => hasTemplateTasks.value && taskStore.selectedTask.value?.autoPublish === false)
  const manualAction = computed<'publish' | 'complete' | ''>(() => {
    if (!manualTask.value) return ''
    if (state.generationResult?.success && previewAddress.value && deps.anyPlatform.value) return 'publish'
    return taskStore.selectedTask.value?.status === 'ready' ? 'complete' : ''
  })

  let listening = false
  /** Hears the publish results for the selected task (once; not after the scope has ended). */
  function listen() {
    if (listening || gone.aborted) return
    listening = true
    appEventBus.on(PUBLISH_RESULT, onPublishResult)
  }

  onScopeDispose(() => {
    appEventBus.off(PUBLISH_RESULT, onPublishResult)
    batch.stopTemplateBatchExecution()
    taskStore.clearTasks()
    // The mirror has stopped with the scope.
    boardSession.clearTasks()
  })

  return {
    taskStore,
    batch,
    batchRunning,
    busy,
    boardSession,
    selectionLocked,
    showPreview,
    hasTemplateTasks,
    taskHeader,
    manualTask,
    manualAction,
    handleSelectTemplateTask,
    handleClearTemplateTasks,
    handleTemplateTaskRetry,
    handleRetryFailedTemplateTasks,
    markSelectedTaskCompleted,
    showTemplateTaskList,
    showManualPreview,
    runStarted,
    listen,
  }
}

export type TemplateBoard = ReturnType<typeof useTemplateBoard>
