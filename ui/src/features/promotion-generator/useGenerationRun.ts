// The generation run and its stop, and the publishing that follows it or is
// started by hand; the publish events are heard from `listen` until the scope ends.
// Every run of the page has an id; its start and end events carry it, and only
// the events of the run under way move the page, so a stopped run that ends
// late never ends the run after it.
import { nextTick, onScopeDispose, reactive } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { command } from '../../bridge/commands'
import { messageOf } from '../../bridge/errors'
import { getCurrentWindow } from '../../bridge/window'
import { writeText } from '../../bridge/clipboard'
import { getShareLinkValidationService } from '../../drives/common/shareLinkValidation'
import { showMessage } from '../../kit/notices'
import { createGenerationRun } from '../../promotion/generationRun'
import { createPlatformPublisher } from '../../promotion/platformPublish'
import { effectivePrompt } from '../../promotion/promptTemplates'
import { createPublishRuntime, PUBLISH_END, PUBLISH_START, type PlatformKey, type RunId } from '../../promotion/publishRuntime'
import { pictureTypeOf, storeReplacement } from '../../promotion/replacePicture'
import { watermarkForSending } from '../../promotion/workspace'
import { sleepUnlessAborted } from '../../tasks/frame'
import { TaskRunState } from '../../tasks/taskRunState'
import { scopeSignal } from './scopeSignal'
import type { PromotionPageDeps, PromotionSettings } from './usePromotionSettings'

export interface AlertState {
  visible: boolean
  title: string
  message: string
  icon: string
}

/** What the run asks of the template board. */
export interface RunBoardHooks {
  /** A run starts: the selected task of a batch is marked under way. */
  runStarted(): void
  /** A run started by hand shows the preview. */
  showPreview(): void
  batchRunning(): boolean
  stopBatch(): void
}

export function useGenerationRun(deps: PromotionPageDeps, page: PromotionSettings, board: RunBoardHooks) {
  const { settings, state, templates, platformConfigs, wordpressConfig, selectedCategoryId } = page
  const gone = scopeSignal()
  const runState = new TaskRunState({ supportsPause: false, supportsScanning: false, autoResetAfterComplete: false })
  const alert = reactive<AlertState>({ visible: false, title: '', message: '', icon: 'fas fa-exclamation-triangle' })
  let publishing = false
  // The last run begun, and the run under way (0: none).
  let lastRun = 0
  let current: RunId = 0
  const beginRun = (): RunId => (current = ++lastRun)

  // The window stays on top for a second; a page that goes meanwhile puts it back at once.
  let onTopTimer: ReturnType<typeof setTimeout> | undefined
  const dropOnTop = () => {
    onTopTimer = undefined
    getCurrentWindow()
      .setAlwaysOnTop(false)
      .catch((error) => console.warn('取消窗口置顶失败:', error))
  }
  async function bringToFront() {
    const win = getCurrentWindow()
    try {
      await win.show()
      await win.setFocus()
      await win.setAlwaysOnTop(true)
      if (onTopTimer !== undefined) clearTimeout(onTopTimer)
      if (gone.aborted) dropOnTop()
      else onTopTimer = setTimeout(dropOnTop, 1000)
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
    wait: (ms, signal) => sleepUnlessAborted(ms, signal ? AbortSignal.any([gone, signal]) : gone),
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
    publish: async (key, signal) => {
      await ensurePictureFile()
      return platformPublisher.executePlatformPublish(key, signal)
    },
    cancel: (key) => platformPublisher.cancelPlatformPublish(key),
    alert: showPublishFailure,
    emit: (event, run) => appEventBus.emit(event as typeof PUBLISH_START, run),
  })

  // A stopped run says what it published, on the page until the next run begins.
  async function runPublish(run: RunId, signal?: AbortSignal) {
    state.publishNote = ''
    const outcome = await publishRuntime.run((key: PlatformKey) => state.publishPlatforms[key], signal, run)
    if (outcome.note && !gone.aborted && run === lastRun) {
      state.publishNote = outcome.note
      showMessage.warning(outcome.note)
    }
    return outcome
  }

  async function publishNow() {
    if (!page.anyPlatform.value) return showMessage.error('请先选择要发布的平台')
    if (runState.isExecuting) return showMessage.error('正在执行其他任务，请稍后再试')
    try {
      const outcome = await runPublish(beginRun())
      if (outcome.ok && !outcome.aborted) showMessage.success('Publish completed')
    } catch (error) {
      console.error('[promotionRuntime] runPublish threw:', error)
    }
  }

  const onPublishStart = (run: unknown) => {
    if (run !== current) return
    publishing = true
    if (!runState.isExecuting) runState.startExecuting()
  }
  const onPublishEnd = (run: unknown) => {
    if (run !== current) return
    current = 0
    publishing = false
    publishRuntime.reset()
    runState.finishTask()
  }

  const run = createGenerationRun({
    state,
    runState,
    notify: { error: (text) => showMessage.error(text), warning: (text) => showMessage.warning(text) },
    emit: (event, ...args) => appEventBus.emit(event as typeof PUBLISH_END, ...args),
    beginRun,
    isLatestRun: (run) => run === lastRun,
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
    publish: (signal, run) => runPublish(run, signal),
    copyText: (text) => writeText(text),
    tick: () => nextTick(),
    onStart: () => board.runStarted(),
    // A stop is the run's "finish" note, never logged as an error.
    onNote: (note) => {
      if (note.type === 'error') console.error(`[Promotion][Generation] ${note.message}`)
    },
  })

  async function execute() {
    if (runState.isRunning) return
    board.showPreview()
    await run.generateImage()
  }

  // Every stop is taken; the run button itself drops the second click of a double click.
  async function stop() {
    if (board.batchRunning()) return board.stopBatch()
    await stopCurrent()
  }

  async function stopCurrent() {
    const run = current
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
    appEventBus.emit(PUBLISH_END, run)
  }

  let listening = false
  /** Hears the publish events (once; not after the scope has ended). */
  function listen() {
    if (listening || gone.aborted) return
    listening = true
    appEventBus.on(PUBLISH_START, onPublishStart)
    appEventBus.on(PUBLISH_END, onPublishEnd)
  }

  onScopeDispose(() => {
    appEventBus.off(PUBLISH_START, onPublishStart)
    appEventBus.off(PUBLISH_END, onPublishEnd)
    if (onTopTimer !== undefined) {
      clearTimeout(onTopTimer)
      dropOnTop()
    }
  })

  return { runState, alert, run, execute, stop, stopCurrent, publishNow, listen }
}

export type GenerationRun = ReturnType<typeof useGenerationRun>
