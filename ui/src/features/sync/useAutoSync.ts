// The auto-sync page's decisions: the task form, the rows of the task list,
// start and stop through the scheduler, edit, delete, import and export.
import { reactive, ref } from 'vue'
import { sleep } from '../../bridge/globalTicker'
import { getConfigService } from '../../config/access'
import { ScheduledTaskService } from '../../config/scheduledTaskService'
import { driveModules } from '../../drives'
import type { DiskType } from '../../config/driveIds'
import { ShareLinkValidationService } from '../../drives/common/shareLinkValidation'
import { showMessage } from '../../kit/notices'
import { createPostProcessingService } from '../../postprocessing'
import { adoptCurrentShape, autoSyncRuntime, createAutoSyncScheduler, engineOf, type AutoSyncTask, type RowPatch } from '../../sync'
import { appendTaskLog, resetTaskLog } from '../../tasks/log/taskLogStore'
import { getTaskSession } from '../../tasks/taskSession'
import { useAutoSyncBatchActions } from './autoSyncBatchActions'
import { FEATURE_ID, LOG_PREFIX, type AutoSyncContext } from './autoSyncContext'
import { useAutoSyncForm } from './autoSyncForm'
import { useAutoSyncRowActions } from './autoSyncRowActions'
import { useAutoSyncRows } from './autoSyncRows'
import { useCaptchaPrompt } from './captchaPrompt'

export { FEATURE_ID } from './autoSyncContext'
export { ACCOUNT_MENU_HINT, shortShareLink, type AccountBadge } from './autoSyncRows'

export function useAutoSync() {
  const config = getConfigService()
  const store = ScheduledTaskService.getInstance()
  const tasks = store.getTasks()
  const runtime = autoSyncRuntime
  const session = getTaskSession(FEATURE_ID, { supportsScanning: false, supportsPause: false })
  const version = ref(0)
  const rowPatches = reactive(new Map<string, RowPatch>())
  const browserDrive = ref<DiskType>(config.getCurrentDiskType())
  runtime.setCurrentDiskType(browserDrive.value)

  const list = () => tasks.value as AutoSyncTask[]
  const slotReady = (disk: DiskType, slotId: number) => {
    const slot = config.getSlotCredentials(disk, slotId)
    return !!slot?.isLoggedIn
  }

  async function initServices(disk: DiskType, slotId: number, options: { showCookiePrompt: boolean }): Promise<boolean> {
    const engine = engineOf(disk)
    if (!engine) return false
    const reason = await engine.prepare(slotId, { prompt: options.showCookiePrompt })
    if (reason) console.warn(`[AutoSync] ${reason}`)
    return reason === null
  }

  // Tasks saved in the older shape are stored again in the current one once the store has loaded.
  void store
    .whenReady()
    .then(() => adoptCurrentShape(store, [...list()], (task) => runtime.getTaskDiskType(task)))
    .catch((error) => console.warn('[AutoSync] 转换旧任务格式失败:', error))

  const captcha = useCaptchaPrompt()

  const scheduler = createAutoSyncScheduler({
    tasks: store,
    runtime,
    list,
    activeSlot: (disk) => config.getActiveSlotId(disk),
    initServices,
    validateLink: (link, disk, slotId) => {
      const cookie = config.getSlotCredentials(disk, slotId)?.cookie ?? ''
      return new ShareLinkValidationService({ [disk]: cookie }).validateLink(link)
    },
    postProcessor: (log) => createPostProcessingService((message, level) => log(String(message ?? ''), level)),
    updateRow: (id, patch) => {
      rowPatches.set(id, { ...(rowPatches.get(id) ?? {}), ...patch })
      version.value++
    },
    refreshList: () => version.value++,
    bumpVersion: () => version.value++,
    log: (taskId, text, level, kind) => {
      if (kind !== 'detail') appendTaskLog(LOG_PREFIX + taskId, text, level)
    },
    lifecycle: (event) => {
      if (event.type === 'scan') resetTaskLog(LOG_PREFIX + event.taskId)
    },
    notify: (kind, text) => showMessage[kind](text),
    wait: sleep,
    captchaHandler: captcha.handler,
  })

  const context: AutoSyncContext = {
    config,
    store,
    runtime,
    session,
    scheduler,
    version,
    rowPatches,
    browserDrive,
    groupFolderKeys: [...new Set(driveModules().flatMap((module) => module.autoSync?.groupFolderKeys ?? []))],
    list,
    slotReady,
    initServices,
  }
  const { accountBadges, rows, startedCount, header } = useAutoSyncRows(context)
  const { form, groupDrives, linkType, validationMessage, canSubmit, resetForm, pickGroup, submit } = useAutoSyncForm(context)
  const { toggle, toggleLabel, edit, remove, logLines } = useAutoSyncRowActions(context, form)
  const { allEnabled, toggleAll, missingCodeCount, startAll, stopAll, clearAll, importFile, exportTasks, downloadTemplate, onSlotLogout } =
    useAutoSyncBatchActions(context)

  return {
    form,
    groupDrives,
    pickGroup,
    captcha,
    browserDrive,
    linkType,
    validationMessage,
    canSubmit,
    session,
    rows,
    startedCount,
    header,
    accountBadges,
    allEnabled,
    toggleAll,
    missingCodeCount,
    submit,
    resetForm,
    toggle,
    toggleLabel,
    edit,
    remove,
    logLines,
    startAll,
    stopAll,
    clearAll,
    importFile,
    exportTasks,
    downloadTemplate,
    onSlotLogout,
    config,
    scheduler,
  }
}
