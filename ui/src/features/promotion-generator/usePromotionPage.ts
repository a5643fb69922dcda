// The promotion page: one composable per concern, made in one effect scope.
// Inside a component the scope ends with it; `unmount` ends it by hand.
// Ending it flushes the saves, stops a batch, drops the template tasks and
// releases every listener and timer the parts hold.
import { effectScope } from 'vue'
import { getConfigService } from '../../config/access'
import { useConfig } from '../../config/useConfig'
import { PLATFORM_ORDER } from '../../promotion/publishRuntime'
import { useGenerationRun } from './useGenerationRun'
import { usePicturePreview } from './usePicturePreview'
import { pickFile, usePlatformDialogs } from './usePlatformDialogs'
import { usePromotionSettings, type PromotionPageDeps } from './usePromotionSettings'
import { usePromptEditor } from './usePromptEditor'
import { usePublishLog } from './usePublishLog'
import { useTemplateBoard } from './useTemplateBoard'

export { SOCIAL_PLATFORMS, type PromotionPageDeps, type SocialPlatform } from './usePromotionSettings'
export { type AlertState } from './useGenerationRun'
export { TEMPLATE_BOARD_SESSION } from './useTemplateBoard'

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

function createPage(deps: PromotionPageDeps) {
  const settings = usePromotionSettings(deps)
  const preview = usePicturePreview(settings, {
    executing: () => generation.runState.isExecuting,
    showPreview: () => board.showManualPreview(),
  })
  const generation = useGenerationRun(deps, settings, {
    runStarted: () => board.runStarted(),
    showPreview: () => board.showManualPreview(),
    batchRunning: () => board.batch.isTemplateBatchRunning(),
    stopBatch: () => board.batch.stopTemplateBatchExecution(),
  })
  const board = useTemplateBoard({
    state: settings.state,
    previewAddress: preview.previewAddress,
    isFallbackText: preview.isFallbackText,
    anyPlatform: settings.anyPlatform,
    generate: () => generation.run.generateImage(),
    stopRun: () => void generation.stopCurrent(),
    runIsRunning: () => generation.runState.isRunning,
  })
  const promptEditor = usePromptEditor(settings)
  const platformDialogs = usePlatformDialogs(settings)
  const log = usePublishLog()

  /** Shows the stored result again and starts the listeners; after the scope's end it does nothing more. */
  async function mount() {
    settings.loadKeys()
    await preview.restore()
    generation.listen()
    board.listen()
    await log.start()
  }

  return { settings, preview, generation, board, promptEditor, platformDialogs, mount }
}

export function usePromotionPage(deps: PromotionPageDeps = storeDeps()) {
  const scope = effectScope()
  const { settings, preview, generation, board, promptEditor, platformDialogs, mount } = scope.run(() => createPage(deps))!
  return {
    settings,
    preview,
    generation,
    board,
    promptEditor,
    platformDialogs,
    state: settings.state,
    keyState: settings.keyState,
    templates: settings.templates,
    platformConfigs: settings.platformConfigs,
    wordpressConfig: settings.wordpressConfig,
    selectedCategoryId: settings.selectedCategoryId,
    drive: settings.drive,
    canRun: settings.canRun,
    anyPlatform: settings.anyPlatform,
    executeText: settings.executeText,
    linkLabel: settings.linkLabel,
    linkPlaceholder: settings.linkPlaceholder,
    keyPlaceholder: settings.keyPlaceholder,
    handleApiKeyChanged: settings.handleApiKeyChanged,
    handleModelChanged: settings.handleModelChanged,
    wordpress: platformDialogs.wordpress,
    wordpressRuntime: platformDialogs.wordpressRuntime,
    dialogs: platformDialogs.dialogs,
    openPlatformSettings: platformDialogs.openPlatformSettings,
    closePlatformSettings: platformDialogs.closePlatformSettings,
    savePlatformConfig: platformDialogs.savePlatformConfig,
    alert: generation.alert,
    runState: generation.runState,
    run: generation.run,
    execute: generation.execute,
    stop: generation.stop,
    stopCurrent: generation.stopCurrent,
    publishNow: generation.publishNow,
    taskStore: board.taskStore,
    batch: board.batch,
    batchRunning: board.batchRunning,
    busy: board.busy,
    boardSession: board.boardSession,
    selectionLocked: board.selectionLocked,
    showPreview: board.showPreview,
    hasTemplateTasks: board.hasTemplateTasks,
    taskHeader: board.taskHeader,
    manualTask: board.manualTask,
    manualAction: board.manualAction,
    handleSelectTemplateTask: board.handleSelectTemplateTask,
    handleClearTemplateTasks: board.handleClearTemplateTasks,
    handleTemplateTaskRetry: board.handleTemplateTaskRetry,
    handleRetryFailedTemplateTasks: board.handleRetryFailedTemplateTasks,
    markSelectedTaskCompleted: board.markSelectedTaskCompleted,
    showTemplateTaskList: board.showTemplateTaskList,
    showManualPreview: board.showManualPreview,
    previewAddress: preview.previewAddress,
    isFallbackText: preview.isFallbackText,
    copyText: preview.copyText,
    copyPicture: preview.copyPicture,
    copyPictureAndText: preview.copyPictureAndText,
    replacePicture: preview.replacePicture,
    pictureFailed: preview.pictureFailed,
    flushContent: preview.flushContent,
    prompts: promptEditor.prompts,
    platformsInOrder: PLATFORM_ORDER,
    pickFile,
    mount,
    unmount: () => scope.stop(),
  }
}

export type PromotionPage = ReturnType<typeof usePromotionPage>
