// The promotion page's state and actions: the workspace filled from the
// stored settings, the generation run, the AI text, the publishing, the
// platform dialogs, the prompt editor, the template tasks and the preview's
// copy and picture actions.
import { computed, nextTick, reactive, ref, watch } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { command } from '../../bridge/commands'
import { messageOf } from '../../bridge/errors'
import { listen, type UnlistenFn } from '../../bridge/event'
import { getCurrentWindow } from '../../bridge/window'
import { writeText } from '../../bridge/clipboard'
import { getConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import { useConfig } from '../../config/useConfig'
import { confirmService } from '../../config/confirmService'
import { getShareLinkValidationService } from '../../drives/common/shareLinkValidation'
import { showMessage } from '../../kit/notices'
import { apiKeyPlaceholder } from '../../promotion/apiKeyGroups'
import { createGenerationRun, PUBLISH_RESULT } from '../../promotion/generationRun'
import { createPlatformPublisher, type PlatformConfig, type WordPressPageConfig } from '../../promotion/platformPublish'
import { createPromotionSettingsService, type ConfigSnapshot } from '../../promotion/promotionSettingsService'
import { createPromotionSaves as createPromotionSettingsRuntime } from '../../promotion/promotionSaves'
import { currentTemplate, effectivePrompt, FALLBACK_PROMPT, freshTemplateList, type PromptTemplate } from '../../promotion/promptTemplates'
import { createPublishRuntime, PLATFORM_ORDER, PUBLISH_END, PUBLISH_START, type PlatformKey } from '../../promotion/publishRuntime'
import { pictureTypeOf, readDataAddress, replacementProblem, storeReplacement, withReplacement } from '../../promotion/replacePicture'
import { boardRowOf, type TemplateBoardRow, type TemplateTask } from '../../promotion/batchTemplates'
import {
  changedFields,
  createTemplateBatch,
  fallbackHeldPatch,
  createTemplateTaskStore,
  markCompletedPatch,
  pageSyncPatch,
  publishResultPatch,
  runFinishedPatch,
  taskHeaderOf,
  taskOnPage,
} from '../../promotion/templateTasks'
import { watermarkTextOf } from '../../promotion/watermark'
import { createWordPressRuntime, type Category, type TestResult } from '../../promotion/wordpressRuntime'
import {
  canGenerate,
  emptyPlatforms,
  hasSelectedPlatforms,
  linkDrive,
  themeForDrive,
  watermarkForSending,
  copyTextOf,
  type PromotionDrive,
  type PromotionWorkspace,
} from '../../promotion/workspace'
import { TaskRunState } from '../../tasks/taskRunState'
import { getTaskSession } from '../../tasks/taskSession'
import type { TaskInput } from '../../tasks/types'
import { PLATFORM_BUTTONS } from './platformDialogs'

type Json = Record<string, unknown>

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
const str = (value: unknown): string => (typeof value === 'string' ? value : '')
const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value ?? {})) as T

export const SOCIAL_PLATFORMS = ['twitter', 'xiaohongshu', 'weibo', 'tieba', 'bilibili'] as const
export type SocialPlatform = (typeof SOCIAL_PLATFORMS)[number]

/** The task session the template board shows. */
export const TEMPLATE_BOARD_SESSION = 'promotion-template-board'
type BoardExtra = Omit<TemplateBoardRow, 'id' | 'index' | 'name' | 'newName' | 'thirdColumn' | 'fourthColumn' | 'status' | 'customStatus' | 'subStatus' | 'error'>
const platformIcon = (key: string) => PLATFORM_BUTTONS.find((button) => button.key === key)?.icon ?? ''
// A board row's status is one of the list's statuses (a task's, or "warning" for a manual ready task).
const boardRow = (task: TemplateTask, at: number) => boardRowOf(task, at + 1, platformIcon) as TaskInput<BoardExtra>

// A double click on the execute button lands its second click on the stop button that replaced it.
const STOP_GRACE_MS = 400

export interface AlertState {
  visible: boolean
  title: string
  message: string
  icon: string
}

/** What the page reads of the configuration store. */
export interface PromotionPageDeps {
  featureSettings(): unknown
  updateAiMaterialSettings(patch: Json): void
  /** The cookie of the drive's active account, else empty. */
  activeCookie(disk: DiskType): string
  /** The user record of the drive's active account, when signed in. */
  activeUser?(disk: DiskType): Readonly<Record<string, unknown>> | undefined
}

function storeDeps(): PromotionPageDeps {
  const config = getConfigService()
  const { featureSettings, updateAiMaterialSettings } = useConfig(config)
  return {
    featureSettings: () => featureSettings.value,
    updateAiMaterialSettings: (patch) => updateAiMaterialSettings(patch as never),
    activeCookie: (disk) => config.getActiveSlotCredentials(disk)?.cookie || '',
    activeUser: (disk) => (config.getActiveSlotCredentials(disk)?.userInfo ?? undefined) as Readonly<Record<string, unknown>> | undefined,
  }
}

export function usePromotionPage(deps: PromotionPageDeps = storeDeps()) {
  const settings = createPromotionSettingsService({
    featureSettings: () => deps.featureSettings(),
    updateAiMaterialSettings: (patch) => deps.updateAiMaterialSettings(patch),
  })
  const material = settings.getCurrentAiMaterial()
  const preview = isObject(material.previewContent) ? material.previewContent : {}
  const record = (key: string): PlatformConfig => (isObject(material[key]) ? clone(material[key] as PlatformConfig) : {})

  const platformConfigs = reactive<Record<SocialPlatform, PlatformConfig>>({
    twitter: record('twitterConfig'),
    xiaohongshu: record('xiaohongshuConfig'),
    weibo: record('weiboConfig'),
    tieba: record('tiebaConfig'),
    bilibili: record('bilibiliConfig'),
  })
  // The dialog's selects show the defaults of a record that has no type or status yet; they are stored with the rest.
  const wordpressConfig = reactive<WordPressPageConfig>({
    siteUrl: '',
    username: '',
    appPassword: '',
    publishType: 'article',
    publishStatus: 'publish',
    ...record('wordpressConfig'),
  })
  const selectedCategoryId = ref(str(material.selectedCategoryId) || String(material.selectedCategoryId ?? ''))

  const platforms = emptyPlatforms()
  platforms.wordpress = typeof material.enableWordPressPublish === 'boolean' ? material.enableWordPressPublish : wordpressConfig.enablePublish === true
  for (const key of SOCIAL_PLATFORMS) platforms[key] = platformConfigs[key].enablePublish === true

  const state = reactive<PromotionWorkspace>({
    shareLink: str(material.shareLink),
    enableShareLink: material.enableShareLink === true,
    enableWatermark: Boolean(material.enableWatermark),
    watermarkText: watermarkTextOf(material),
    selectedTheme: str(material.selectedTheme) || 'native_quark',
    enableAiContent: Boolean(material.enableAiContent),
    selectedModel: str(material.selectedModel) || 'gemini-3-flash-preview',
    apiKey: '',
    generatedContent: str(preview.generatedContent),
    generatedAiContent: '',
    aiFallbackText: '',
    generationResult: null,
    imageBase64: '',
    isGenerating: false,
    isGeneratingAiContent: false,
    isImageExpanded: false,
    publishPlatforms: platforms,
    enableAutoPublish: material.enableAutoPublish === true,
    isPublishing: false,
  })

  const templates = reactive({
    list: (Array.isArray(material.promptTemplates) && material.promptTemplates.length > 0
      ? clone(material.promptTemplates)
      : freshTemplateList(Date.now())) as PromptTemplate[],
    activeId: str(material.activeTemplateId) || 'default',
    editing: '',
    customPrompt: '',
    editorVisible: false,
  })

  const keyState = reactive({ apiKeySaved: false, showApiKey: false })
  const pageState = {
    get selectedModel() {
      return state.selectedModel
    },
    set selectedModel(value: string) {
      state.selectedModel = value
    },
    get apiKey() {
      return state.apiKey
    },
    set apiKey(value: string) {
      state.apiKey = value
    },
    get apiKeySaved() {
      return keyState.apiKeySaved
    },
    set apiKeySaved(value: boolean) {
      keyState.apiKeySaved = value
    },
    configSnapshot: (): ConfigSnapshot => ({
      selectedModel: state.selectedModel,
      apiKey: state.apiKey,
      enableWatermark: state.enableWatermark,
      watermarkText: state.watermarkText,
      selectedTheme: state.selectedTheme,
      enableAiContent: state.enableAiContent,
      customPrompt: templates.customPrompt,
      shareLink: state.shareLink,
      enableShareLink: state.enableShareLink,
      enableAutoPublish: state.enableAutoPublish,
      generatedContent: state.generatedContent,
      generatedImagePath: state.generationResult?.imagePath ?? '',
    }),
    get promptTemplates() {
      return templates.list
    },
    get activeTemplateId() {
      return templates.activeId
    },
    get enableWordPressPublish() {
      return state.publishPlatforms.wordpress
    },
    get wordpressConfig() {
      return wordpressConfig as Json
    },
    get selectedCategoryId() {
      return selectedCategoryId.value
    },
  }
  const saves = createPromotionSettingsRuntime(settings, pageState)

  // ---- derived ---------------------------------------------------------------
  const drive = computed<PromotionDrive | undefined>(() => linkDrive(state.shareLink))
  const canRun = computed(() => canGenerate(state))
  const anyPlatform = computed(() => hasSelectedPlatforms(state.publishPlatforms))
  const executeText = computed(() => (state.enableAutoPublish && anyPlatform.value ? '生成并发布' : '开始生成'))
  const previewAddress = computed(() => (state.imageBase64 ? `data:image/png;base64,${state.imageBase64}` : ''))
  const linkLabel = computed(() => drive.value?.promotion.linkLabel ?? '分享链接')
  const linkPlaceholder = computed(() => drive.value?.promotion.linkPlaceholder ?? '请输入夸克或百度分享链接')
  const keyPlaceholder = computed(() => apiKeyPlaceholder(state.selectedModel))
  /** The text box shows the core's canned copy, unedited. */
  const isFallbackText = computed(() => state.aiFallbackText !== '' && state.generatedContent === state.aiFallbackText)

  watch(
    () => drive.value?.id,
    (id) => {
      if (id === undefined) return
      state.selectedTheme = themeForDrive(state.selectedTheme, drive.value)
    },
  )

  // ---- run state, events, publishing ----------------------------------------
  const runState = new TaskRunState({ supportsPause: false, supportsScanning: false, autoResetAfterComplete: false })
  const alert = reactive<AlertState>({ visible: false, title: '', message: '', icon: 'fas fa-exclamation-triangle' })
  let publishing = false
  let startedAt = 0

  async function bringToFront() {
    const win = getCurrentWindow()
    try {
      await win.show()
      await win.setFocus()
      await win.setAlwaysOnTop(true)
      setTimeout(() => {
        win.setAlwaysOnTop(false).catch((error) => console.warn('取消窗口置顶失败:', error))
      }, 1000)
    } catch (error) {
      console.warn('无法将窗口置于前台:', error)
    }
  }

  function showPublishFailure(name: string, message: string) {
    void bringToFront()
    console.error(`[Promotion][Publish] ${name}: ${message}`)
    Object.assign(alert, { visible: true, title: '发布失败', icon: 'fas fa-exclamation-triangle', message })
  }

  const platformPublisher = createPlatformPublisher({
    state,
    platformConfig: (key) => (key === 'wordpress' ? {} : platformConfigs[key]),
    wordpressConfig: () => wordpressConfig,
    selectedCategoryId: () => selectedCategoryId.value,
    edgeConfig: () => settings.getBrowserAutomationConfig(),
    watermarkText: () => watermarkForSending(state.enableWatermark, state.watermarkText),
    notify: { success: (text) => showMessage.success(text), error: (text) => showMessage.error(text) },
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  })

  // A picture restored from a template task exists only as data; the sites that post a file get it written out first.
  async function ensurePictureFile() {
    const result = state.generationResult
    if (!result || result.imagePath || !state.imageBase64) return
    const base64 = state.imageBase64
    let path: string
    try {
      path = await storeReplacement(base64, pictureTypeOf(base64), undefined, 'restored')
    } catch (error) {
      throw new Error(`保存图片失败: ${messageOf(error)}`)
    }
    if (state.generationResult === result && state.imageBase64 === base64) state.generationResult = { ...result, imagePath: path }
  }

  const publishRuntime = createPublishRuntime({
    publish: async (key) => {
      await ensurePictureFile()
      return platformPublisher.executePlatformPublish(key)
    },
    cancel: (key) => platformPublisher.cancelPlatformPublish(key),
    alert: showPublishFailure,
    emit: (event) => appEventBus.emit(event as typeof PUBLISH_START),
  })

  const runPublish = (signal?: AbortSignal) => publishRuntime.run((key: PlatformKey) => state.publishPlatforms[key], signal)

  async function publishNow() {
    if (!anyPlatform.value) return showMessage.error('请先选择要发布的平台')
    if (runState.isExecuting) return showMessage.error('正在执行其他任务，请稍后再试')
    try {
      const outcome = await runPublish()
      if (outcome.ok && !outcome.aborted) showMessage.success('Publish completed')
    } catch (error) {
      console.error('[promotionRuntime] runPublish threw:', error)
    }
  }

  const onPublishStart = () => {
    publishing = true
    if (!runState.isExecuting) runState.startExecuting()
  }
  const onPublishEnd = () => {
    publishing = false
    publishRuntime.reset()
    runState.finishTask()
  }

  // ---- the run --------------------------------------------------------------
  const run = createGenerationRun({
    state,
    runState,
    notify: { error: (text) => showMessage.error(text), warning: (text) => showMessage.warning(text) },
    emit: (event, ...args) => appEventBus.emit(event as typeof PUBLISH_END, ...args),
    validateLink: async (link) => {
      const service = getShareLinkValidationService()
      // Without a signed-in account the link cannot be checked yet: the sign-in step comes first.
      return service.canCheck(link) ? service.validateLink(link) : undefined
    },
    ensureSignedIn: async (target, reason) => (await target.signIn?.ensureSignedIn?.(reason)) ?? true,
    cookieOf: (target) => deps.activeCookie(target.id) || settings.getDiskCookie(target.id),
    userOf: (target) => deps.activeUser?.(target.id),
    edgeConfig: () => settings.getBrowserAutomationConfig(),
    persistShareLink: (link) => settings.patchAiMaterial({ shareLink: link }),
    prompt: () => effectivePrompt(templates.list, templates.activeId),
    publish: (signal) => runPublish(signal),
    copyText: (text) => writeText(text),
    tick: () => nextTick(),
    onStart: () => {
      const task = taskStore.selectedTask.value
      if (task && batch.isTemplateBatchRunning()) taskStore.updateTask(task.id, { status: 'processing', error: '' })
    },
    onNote: (note) => {
      if (note.type === 'error') console.error(`[Promotion][Generation] ${note.message}`)
    },
  })

  async function execute() {
    if (runState.isRunning) return
    startedAt = Date.now()
    showManualPreview()
    await run.generateImage()
  }

  async function stop() {
    if (Date.now() - startedAt < STOP_GRACE_MS) return
    if (batch.isTemplateBatchRunning()) return batch.stopTemplateBatchExecution()
    await stopCurrent()
  }

  async function stopCurrent() {
    if (publishing) {
      await publishRuntime.abort()
    } else {
      try {
        await command(state.isPublishing ? 'twitter_cancel_publish' : 'browser_automation_stop')
      } catch (error) {
        console.warn('[Promotion] stop command failed', error)
      }
    }
    runState.stopTask()
    appEventBus.emit(PUBLISH_END)
  }

  // ---- template tasks -------------------------------------------------------
  const taskStore = createTemplateTaskStore()
  const showPreview = ref(false)
  const batch = createTemplateBatch({
    store: taskStore,
    select(task) {
      state.shareLink = task.shareLink
      state.enableAutoPublish = task.autoPublish
      for (const { key } of PLATFORM_ORDER) state.publishPlatforms[key] = task.publishPlatforms.includes(key)
    },
    async runPromotion(task) {
      const ok = await run.generateImage()
      // The task keeps what the run left on the page; a publishing failure reported meanwhile stands.
      const current = taskStore.tasks.value.find((entry) => entry.id === task.id)
      const finished =
        current?.status !== 'processing'
          ? {}
          : ok && task.autoPublish && isFallbackText.value
            ? fallbackHeldPatch()
            : runFinishedPatch(task, ok ? state.generationResult : (state.generationResult ?? { success: false, message: '' }))
      taskStore.updateTask(task.id, { ...pageRecord(), ...finished })
      return ok
    },
    stopPromotion: () => void stopCurrent(),
    async ensureSignedIn(links, reason) {
      for (const link of links) {
        const target = linkDrive(link)
        if (target?.promotion.signInRefused && !((await target.signIn?.ensureSignedIn?.(reason)) ?? true)) return false
      }
      return true
    },
    notify: (kind, message) => showMessage[kind](message),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  })
  const onPublishResult = (...args: unknown[]) => {
    const outcome = args[0] as { ok: boolean; aborted: boolean } | undefined
    const task = taskStore.selectedTask.value
    if (!task || !outcome) return
    const patch = publishResultPatch(outcome)
    if (patch) taskStore.updateTask(task.id, { ...pageRecord(), ...patch })
  }

  /** The page's text and picture address, as a task records them. */
  const pageRecord = (): Partial<TemplateTask> => ({ generatedContent: state.generatedContent, generatedImagePath: previewAddress.value })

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

  // A batch and a run work on the selected task, loaded into the page: the selection stays while either is under way.
  const selectionLocked = computed(() => batch.isTemplateBatchRunning() || runState.isRunning)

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
    if (state.generationResult?.success && previewAddress.value && anyPlatform.value) return 'publish'
    return taskStore.selectedTask.value?.status === 'ready' ? 'complete' : ''
  })

  // ---- prompt editor ----------------------------------------------------------
  const ask = (message: string) => confirmService.confirm({ message })
  const current = () => currentTemplate(templates.list, templates.activeId)
  const promptUnsaved = () => templates.editing !== (current()?.content ?? '')
  function syncPromptEditorFromTemplate() {
    if (templates.editorVisible) return
    templates.editing = current()?.content || FALLBACK_PROMPT
    templates.customPrompt = current()?.content ?? ''
  }
  function applyEditingPromptToCurrentTemplate() {
    const template = current()
    if (!template) return
    template.content = templates.editing.trim()
    template.updatedAt = Date.now()
    templates.customPrompt = template.content
    saves.saveTemplateSettingsNow()
  }
  const prompts = {
    open() {
      templates.editing = current()?.content || FALLBACK_PROMPT
      templates.editorVisible = true
    },
    async close() {
      if (promptUnsaved() && (await ask('关闭前是否保存当前模板？\n确定：保存并关闭\n取消：不保存直接关闭'))) applyEditingPromptToCurrentTemplate()
      templates.editorVisible = false
      syncPromptEditorFromTemplate()
    },
    save() {
      applyEditingPromptToCurrentTemplate()
      templates.editorVisible = false
    },
    async reset() {
      if (await ask('确定重置为默认提示词吗？\n未保存的修改将丢失。')) templates.editing = FALLBACK_PROMPT
    },
    async switchTemplate(id: string) {
      if (id === templates.activeId) return
      if (templates.editorVisible && promptUnsaved() && (await ask('切换前是否保存当前模板？\n确定：保存并切换\n取消：不保存直接切换'))) {
        applyEditingPromptToCurrentTemplate()
      }
      templates.activeId = id
      templates.editing = current()?.content || FALLBACK_PROMPT
      templates.customPrompt = current()?.content ?? ''
    },
    create() {
      const name = window.prompt('请输入模板名称')?.trim()
      if (!name) return
      const now = Date.now()
      const content = templates.editing || current()?.content || FALLBACK_PROMPT
      templates.list.push({ id: `template_${now}`, name, content, createdAt: now, updatedAt: now })
      templates.activeId = `template_${now}`
      saves.saveTemplateSettingsNow()
    },
  }
  watch(() => [templates.list.length, templates.activeId], syncPromptEditorFromTemplate, { immediate: true })

  // ---- platform dialogs ---------------------------------------------------------
  const dialogs = reactive<Record<PlatformKey, boolean>>({ ...emptyPlatforms() })
  const openPlatformSettings = (key: PlatformKey) => (dialogs[key] = true)
  const closePlatformSettings = (key: PlatformKey) => (dialogs[key] = false)
  function savePlatformConfig(key: SocialPlatform, next: PlatformConfig) {
    platformConfigs[key] = clone(next)
    state.publishPlatforms[key] = next.enablePublish === true
    settings.persistPlatformConfig(key, clone(next))
    closePlatformSettings(key)
  }

  const wordpress = reactive({
    availableCategories: [] as Category[],
    isLoadingCategories: false,
    isLoadingForumTags: false,
    isLoadingForumPlates: false,
    isTestingConnection: false,
    isTestingMediaUpload: false,
    connectionTestResult: null as TestResult | null,
    showPassword: false,
    get wordpressConfig() {
      return wordpressConfig as Json
    },
  })
  const wordpressRuntime = createWordPressRuntime({
    state: wordpress,
    notify: { success: (t) => showMessage.success(t), warning: (t) => showMessage.warning(t), error: (t) => showMessage.error(t) },
    pickImage: () => pickFile('image/*'),
  })
  wordpressRuntime.initializeWordPressData()

  // ---- saves --------------------------------------------------------------------
  watch(
    () => [state.shareLink, state.enableWatermark, state.watermarkText, state.selectedTheme, state.enableAiContent, state.enableAutoPublish, state.generatedContent, state.generationResult?.imagePath],
    () => saves.scheduleConfigSave(),
  )
  watch(() => templates.list, () => saves.scheduleTemplateSave(), { deep: true })
  watch(() => [wordpressConfig, selectedCategoryId.value, state.publishPlatforms.wordpress], () => saves.scheduleWordPressSave(), { deep: true })
  watch(
    () => [wordpressConfig.siteUrl, wordpressConfig.username, wordpressConfig.appPassword],
    () => wordpressRuntime.handleWordPressConnectionChanged(),
  )

  // ---- preview actions ----------------------------------------------------------
  async function copyText(text: string, empty = '没有可复制的内容') {
    if (!text) return showMessage.warning(empty)
    try {
      if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text)
      else copyWithTextArea(text)
      showMessage.success('已复制')
    } catch {
      showMessage.error('复制失败，请手动复制')
    }
  }

  function copyWithTextArea(text: string) {
    const area = document.createElement('textarea')
    area.value = text
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    document.execCommand('copy')
    area.remove()
  }

  // Decoded here: the page's content policy refuses a fetch of a data address.
  async function pictureBlob(): Promise<Blob> {
    const bytes = Uint8Array.from(atob(state.imageBase64), (char) => char.charCodeAt(0))
    return new Blob([bytes], { type: 'image/png' })
  }

  async function copyPicture() {
    if (!previewAddress.value) return showMessage.warning('图片尚未生成，请稍后再试')
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return showMessage.warning('当前浏览器不支持图片复制')
    try {
      const blob = await pictureBlob()
      await navigator.clipboard.write([new ClipboardItem({ [blob.type || 'image/png']: blob })])
      showMessage.success('图片已复制')
    } catch {
      showMessage.error('复制图片失败')
    }
  }

  async function copyPictureAndText() {
    if (!state.generationResult?.success) return showMessage.warning('暂无可复制图文')
    if (!state.imageBase64) return showMessage.warning('图片尚未生成，请稍后再试')
    const text = copyTextOf(state)
    try {
      if (typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
        window.focus()
        await new Promise((resolve) => setTimeout(resolve, 100))
        try {
          const blob = await pictureBlob()
          await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob, 'text/plain': new Blob([text], { type: 'text/plain' }) })])
        } catch {
          await navigator.clipboard.writeText(text)
        }
      } else {
        copyWithTextArea(text)
      }
      showMessage.success('图文已复制')
    } catch {
      showMessage.error('复制失败，请手动复制')
    }
  }

  function pickFile(accept: string): Promise<File | null> {
    return new Promise((resolve) => {
      const input = document.createElement('input')
      input.type = 'file'
      input.accept = accept
      input.addEventListener('change', () => resolve(input.files?.[0] ?? null))
      input.addEventListener('cancel', () => resolve(null))
      input.click()
    })
  }

  async function replacePicture(file: File | null) {
    if (!file) return
    const problem = replacementProblem(file)
    if (problem) return showMessage.error(problem)
    try {
      const address = await readDataAddress(file)
      const path = await storeReplacement(address, file.type)
      const comma = address.indexOf(',')
      state.imageBase64 = comma >= 0 ? address.slice(comma + 1) : address
      if (state.generationResult) state.generationResult = withReplacement(state.generationResult, address, path)
      showMessage.success('图片已更新')
    } catch (error) {
      showMessage.error(`替换图片失败: ${messageOf(error)}`)
    }
  }

  function pictureFailed() {
    showMessage.warning('图片加载失败，请重新生成或替换图片。')
  }

  function flushContent() {
    saves.flushConfigSave()
    showMessage.success('Content saved')
  }

  // ---- lifecycle ------------------------------------------------------------------
  let stopLog: UnlistenFn | null = null

  async function mount() {
    const keys = settings.migrateKeyState()
    state.selectedModel = keys.model
    saves.loadApiKeyState()
    const path = str(preview.generatedImagePath)
    // The last result shows again until a new run starts or the board is opened.
    if (path || str(preview.generatedContent)) showManualPreview()
    if (path) {
      state.generationResult = { success: true, imagePath: path, message: 'Loaded saved preview image' }
      try {
        state.imageBase64 = await command('read_image_as_base64', { imagePath: path })
      } catch (error) {
        console.warn('[Promotion] saved preview image unreadable', error)
        settings.clearInvalidPreviewImage()
        if (state.generationResult) state.generationResult = { ...state.generationResult, imagePath: '' }
      }
    }
    appEventBus.on(PUBLISH_START, onPublishStart)
    appEventBus.on(PUBLISH_END, onPublishEnd)
    appEventBus.on(PUBLISH_RESULT, onPublishResult)
    try {
      stopLog = await listen<{ level?: string; message?: string }>('twitter-log', (event) => {
        const { level = '', message = '' } = event.payload ?? {}
        const line = `[Twitter ${level}] ${message}`
        if (level === 'ERROR') console.error(line)
        else if (level === 'WARN') console.warn(line)
        else if (level === 'DEBUG') console.debug(line)
        else console.log(line)
      })
    } catch (error) {
      console.warn('[Promotion] twitter-log listener failed', error)
    }
  }

  function unmount() {
    void stopLog?.()
    stopLog = null
    appEventBus.off(PUBLISH_START, onPublishStart)
    appEventBus.off(PUBLISH_END, onPublishEnd)
    appEventBus.off(PUBLISH_RESULT, onPublishResult)
    saves.flushPending()
    saves.cancelPending()
    batch.stopTemplateBatchExecution()
    taskStore.clearTasks()
  }

  return {
    state,
    keyState,
    templates,
    platformConfigs,
    wordpressConfig,
    selectedCategoryId,
    wordpress,
    wordpressRuntime,
    dialogs,
    alert,
    runState,
    taskStore,
    batch,
    batchRunning,
    boardSession,
    selectionLocked,
    handleSelectTemplateTask,
    handleClearTemplateTasks,
    showPreview,
    hasTemplateTasks,
    taskHeader,
    manualTask,
    manualAction,
    handleTemplateTaskRetry,
    handleRetryFailedTemplateTasks,
    markSelectedTaskCompleted,
    showTemplateTaskList,
    showManualPreview,
    drive,
    canRun,
    anyPlatform,
    executeText,
    previewAddress,
    linkLabel,
    linkPlaceholder,
    keyPlaceholder,
    isFallbackText,
    platformsInOrder: PLATFORM_ORDER,
    execute,
    stop,
    stopCurrent,
    publishNow,
    prompts,
    openPlatformSettings,
    closePlatformSettings,
    savePlatformConfig,
    copyText,
    copyPicture,
    copyPictureAndText,
    replacePicture,
    pickFile,
    flushContent,
    pictureFailed,
    handleApiKeyChanged: saves.handleApiKeyChanged,
    handleModelChanged: saves.handleModelChanged,
    run,
    mount,
    unmount,
  }
}

export type PromotionPage = ReturnType<typeof usePromotionPage>
