// The auto-sync page's decisions: the task form, the rows of the task list,
// start and stop through the scheduler, edit, delete, import and export.
import { computed, reactive, ref, watch } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { messageOf } from '../../bridge/errors'
import { sleep } from '../../bridge/globalTicker'
import { getConfigService } from '../../config/access'
import { ScheduledTaskService } from '../../config/scheduledTaskService'
import { driveModule, driveModules, driveModulesBy, findDriveModule, type DiskType } from '../../drives'
import { ShareLinkValidationService } from '../../drives/common/shareLinkValidation'
import { exportFile, parseExcelToStructuredData, saveBinaryFileWithDialog, saveTextFileWithDialog, buildWorkbook } from '../../exchange'
import { csvText, jsonText, txtText } from '../../exchange/exportService'
import { showMessage } from '../../kit/notices'
import { createPostProcessingService } from '../../postprocessing'
import {
  ImportError,
  ROOT_TARGET,
  TEMPLATE_BASE_NAME,
  TEMPLATE_WIDTHS,
  autoSyncRuntime,
  boundSlot,
  createAutoSyncScheduler,
  csvTemplate,
  engineOf,
  exportRows,
  frequencyLabel,
  groupCursorOf,
  isGroupTask,
  importFormatOf,
  importedTask,
  jsonTemplate,
  keepsInTaskLog,
  linkDrive,
  parseCsvTasks,
  parseJsonTasks,
  parseTxtTasks,
  parseXlsxTasks,
  scheduleOf,
  templateRows,
  txtTemplate,
  type AutoSyncTask,
  type RowPatch,
  type SyncTaskImportRow,
} from '../../sync'
import { appendTaskLog, clearAllTaskLogs, getTaskLog, removeTaskLog, resetTaskLog } from '../../tasks/log/taskLogStore'
import { getTaskSession } from '../../tasks/taskSession'
import { useCaptchaPrompt } from './captchaPrompt'
import type { TaskItem } from '../../tasks/types'

export const FEATURE_ID = 'auto-sync'
const LOG_PREFIX = 'auto-sync:'

const pad = (n: number) => String(n).padStart(2, '0')
const hhmm = (ms: number) => {
  const d = new Date(ms)
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`
}

/** The row's account button: the drive icon and the bound slot's badge. */
export interface AccountBadge {
  icon: string
  alt: string
  /** The slot number, or "?" for a task bound to no slot. */
  badge: string
  /** The drive's badge colour; none for the theme's, and none without a slot (grey). */
  badgeColor?: string
  bound: boolean
  /** False when the bound slot is signed out: the button is greyed. */
  signedIn: boolean
  title: string
}

export const ACCOUNT_MENU_HINT = '左键/右键打开操作菜单'

export function shortShareLink(link: string): string {
  const short = link.replace(/^https?:\/\/[^/]+/, '')
  return short.length > 30 ? `${short.slice(0, 30)}...` : short
}

export function useAutoSync() {
  const config = getConfigService()
  const store = ScheduledTaskService.getInstance()
  const tasks = store.getTasks()
  const runtime = autoSyncRuntime
  const session = getTaskSession(FEATURE_ID, { supportsScanning: false, supportsPause: false })
  const version = ref(0)
  const rowPatches = reactive(new Map<string, RowPatch>())

  const form = reactive({
    link: '',
    target: '',
    targetDisplay: '',
    extractCode: '',
    sourceSharePath: '',
    /** The picked share folder's id, on drives that keep one. */
    sourceFolderId: '',
    enableRename: false,
    cleanAds: true,
    frequency: 'daily',
    remark: '',
    editingId: null as string | null,
    syncMode: 'share' as 'share' | 'group',
    groupDrive: config.getCurrentDiskType() as DiskType,
    groupGid: '',
    groupName: '',
    groupLabel: '',
    /** The drive's task fields for the chosen group folder. */
    groupConfig: {} as Record<string, unknown>,
    sinceDays: 0,
  })
  /** The drives whose engines run group tasks, in the groups' order. */
  const groupDrives = driveModulesBy('groups').filter((module) => !!module.autoSync?.runGroup && !!module.groups)
  if (!groupDrives.some((module) => module.id === form.groupDrive) && groupDrives[0]) form.groupDrive = groupDrives[0].id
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
    log: (taskId, text, level) => {
      if (keepsInTaskLog(text)) appendTaskLog(LOG_PREFIX + taskId, text, level)
    },
    lifecycle: (event) => {
      if (event.type === 'scan') resetTaskLog(LOG_PREFIX + event.taskId)
    },
    notify: (kind, text) => showMessage[kind](text),
    wait: sleep,
    captchaHandler: captcha.handler,
  })

  // ---- rows ------------------------------------------------------------------

  function rowOf(task: AutoSyncTask, index: number): TaskItem {
    const cfg = task.config ?? {}
    const disk = runtime.getTaskDiskType(task)
    const state = runtime.getTaskState(task.id, disk)
    const patch = rowPatches.get(task.id) ?? {}
    const last = cfg.lastSyncRun
    let status: TaskItem['status'] =
      state?.status === 'failed' ? 'error'
        : state?.status === 'running' ? 'processing'
          : state?.status === 'post-processing' ? 'post-processing'
            : state?.status === 'stopped' ? 'cancelled'
              : state?.status === 'success' ? 'success'
                : task.enabled ? 'pending' : 'cancelled'
    if (patch.status && state && state.status !== 'stopped' && state.timer !== null) status = patch.status as TaskItem['status']
    let subStatus =
      status === 'processing' || status === 'post-processing'
        ? (state?.lastMessage ?? patch.subStatus ?? '')
        : last?.resultSummary
          ? `${last.lastRunAt > 0 ? `上次 ${hhmm(last.lastRunAt)} · ` : ''}${last.resultSummary}`
          : task.enabled ? '尚未同步（启用后按频率自动运行）' : '未启用'
    let error: string | undefined
    if (status === 'error') {
      error = '同步失败'
      if (!subStatus || subStatus.startsWith('上次')) subStatus = last?.resultSummary || state?.lastMessage || '同步失败'
    }
    const nextAt = last?.nextRunAt && last.nextRunAt > 0 ? last.nextRunAt : state?.nextRun ? Date.parse(state.nextRun) : 0
    const started = scheduler.isStarted(task)
    return {
      id: task.id,
      index: index + 1,
      name: String(cfg.remark || (isGroupTask(task) ? `群组 · ${cfg.groupName || cfg.groupGid || ''}` : shortShareLink(String(cfg.shareUrl ?? '')))),
      newName: String(cfg.targetPathDisplay || cfg.targetPath || ROOT_TARGET),
      thirdColumn: frequencyLabel(cfg.frequency),
      fourthColumn: accountBadge(task, disk).title.split('\n')[0],
      status,
      subStatus,
      error,
      nextRunText: task.enabled && started && status !== 'processing' && status !== 'error' && nextAt > 0 ? `下次 ${hhmm(nextAt)}` : undefined,
      _platformIcon: findDriveModule(disk)?.catalogue.icon,
    }
  }

  function accountBadge(task: AutoSyncTask, disk: DiskType): AccountBadge {
    const catalogue = findDriveModule(disk)?.catalogue
    const short = catalogue?.shortName ?? '网盘'
    const face = { icon: catalogue?.icon ?? '', alt: catalogue?.iconAlt ?? short.slice(0, 1) }
    const slot = boundSlot(task)
    if (slot === null) {
      return { ...face, badge: '?', bound: false, signedIn: true, title: `${short} · 未指定账号（旧任务，运行时使用当前 active 账号）\n${ACCOUNT_MENU_HINT}` }
    }
    const account = config.getSlotCredentials(disk, slot)
    const signedIn = !!account?.isLoggedIn
    const user = account?.userInfo?.name || `账号${slot}`
    return {
      ...face,
      badge: String(slot),
      badgeColor: catalogue?.slotBadgeColor,
      bound: true,
      signedIn,
      title: `${short} · 账号${slot} · ${user}（${signedIn ? '已登录' : '未登录'}）\n${ACCOUNT_MENU_HINT}`,
    }
  }

  /** Each task's account button, by task id. */
  const accountBadges = computed(() => {
    void version.value
    return new Map(list().map((task) => [task.id, accountBadge(task, runtime.getTaskDiskType(task))]))
  })

  const rows = computed(() => {
    void version.value
    return list().map(rowOf)
  })

  watch(
    rows,
    (next) => {
      session.clearTasks()
      for (const row of next) session.addTask(row)
      session.flushTaskUpdates?.()
    },
    { immediate: true, deep: true },
  )

  const startedCount = computed(() => {
    void version.value
    return list().filter((task) => scheduler.isStarted(task)).length
  })

  /** The list's header: the started tasks (running or waiting for their turn) out of all tasks. */
  const header = computed(() => {
    const total = list().length
    const count = startedCount.value
    return { text: '进行中', progress: { count, total, percent: total > 0 ? Math.round((count / total) * 100) : 0 } }
  })

  // ---- the form --------------------------------------------------------------

  const linkType = computed(() => linkDrive(form.link))
  watch(
    () => form.link,
    (link) => {
      const drive = linkDrive(link)
      if (!drive) {
        if (!link.trim()) form.extractCode = ''
        return
      }
      browserDrive.value = drive.id
      runtime.setCurrentDiskType(drive.id)
      form.extractCode = drive.autoSync?.codeInLink ? (/[?&]pwd=([^&|#]*)/.exec(link)?.[1] ?? '') : ''
    },
  )

  const validationMessage = computed(() => {
    const drive = linkType.value
    if (!form.link.trim() || !drive?.autoSync?.missingCodeText || form.extractCode) return ''
    return drive.autoSync.missingCodeText(form.link)
  })

  const canSubmit = computed(() =>
    form.syncMode === 'group' ? form.groupGid !== '' : form.link.trim() !== '' && (form.editingId !== null || validationMessage.value === ''),
  )

  function resetForm(): void {
    Object.assign(form, {
      link: '',
      target: '',
      targetDisplay: '',
      extractCode: '',
      sourceSharePath: '',
      sourceFolderId: '',
      enableRename: false,
      cleanAds: true,
      frequency: 'daily',
      remark: '',
      editingId: null,
      syncMode: 'share',
      groupGid: '',
      groupName: '',
      groupLabel: '',
      groupConfig: {},
      sinceDays: 0,
    })
  }

  function pickGroup(choice: { drive: DiskType; gid: string; groupName: string; label: string; config: Record<string, unknown> }): void {
    Object.assign(form, { groupDrive: choice.drive, groupGid: choice.gid, groupName: choice.groupName, groupLabel: choice.label, groupConfig: choice.config })
    browserDrive.value = choice.drive
    runtime.setCurrentDiskType(choice.drive)
  }

  /** A new group task starts at the group's current watermark: only later shares are synced. */
  async function startingCursor(disk: DiskType, slotId: number, gid: string): Promise<number> {
    try {
      return (await engineOf(disk)?.groupWatermark?.(slotId, gid)) ?? 0
    } catch (error) {
      console.warn('获取群组起始游标失败，将从 0 开始:', messageOf(error))
      return 0
    }
  }

  async function groupFields(disk: DiskType, slotId: number, editing: AutoSyncTask | undefined): Promise<Record<string, unknown>> {
    const fields: Record<string, unknown> = {
      syncMode: 'group',
      groupGid: form.groupGid,
      groupName: form.groupName || String(editing?.config?.groupName ?? ''),
      groupCursor: editing ? groupCursorOf(editing) : await startingCursor(disk, slotId, form.groupGid),
    }
    // An edit drops the folder fields of the previous choice (undefined: left out of the stored task).
    if (editing) for (const key of [...GROUP_FOLDER_KEYS, 'sinceDays']) fields[key] = undefined
    for (const [key, value] of Object.entries(form.groupConfig)) if (value !== '' && value !== undefined && value !== null) fields[key] = value
    if (form.sinceDays > 0) fields.sinceDays = form.sinceDays
    if (!fields.groupName) fields.groupName = undefined
    return fields
  }

  async function submit(): Promise<void> {
    if (!canSubmit.value) {
      if (validationMessage.value) showMessage.warning(validationMessage.value)
      return
    }
    const group = form.syncMode === 'group'
    const disk = group ? form.groupDrive : (linkType.value?.id ?? browserDrive.value)
    if (!engineOf(disk)) {
      showMessage.warning(`${driveModule(disk).catalogue.name}暂不支持自动同步`)
      return
    }
    const slotId = config.getActiveSlotId(disk)
    if (!slotReady(disk, slotId)) {
      showMessage.warning('请选择一个已登录的账号')
      return
    }
    if (!(await initServices(disk, slotId, { showCookiePrompt: true }))) {
      showMessage.error('权限验证失败，无法添加任务')
      return
    }
    const link = form.link.includes('|') ? form.link.split('|')[0].trim() : form.link
    const target = form.target.trim()
    const cfg: Record<string, unknown> = {
      folderPath: target || '/',
      recursive: false,
      targetPath: target || ROOT_TARGET,
      frequency: form.frequency,
      enableRename: form.enableRename,
      cleanAds: form.cleanAds,
      slotId,
    }
    if (form.targetDisplay.trim()) cfg.targetPathDisplay = form.targetDisplay.trim()
    if (form.remark.trim()) cfg.remark = form.remark.trim().slice(0, 50)
    if (group) {
      const editing = form.editingId ? (store.getTaskById(form.editingId) as AutoSyncTask | undefined) : undefined
      Object.assign(cfg, await groupFields(disk, slotId, editing))
      return saveTask(disk, cfg, `群组同步 ${form.groupLabel || form.groupGid}`, (task) => isGroupTask(task) && task.config?.groupGid === form.groupGid && task.config?.targetPath === cfg.targetPath)
    }
    cfg.shareUrl = link
    if (form.sourceSharePath.trim()) cfg.sourceSharePath = form.sourceSharePath.trim()
    const folderKey = engineOf(disk)?.shareFolderKey
    // An edit that clears the sub-folder clears its id too.
    if (folderKey && (form.sourceFolderId || form.editingId)) cfg[folderKey] = form.sourceSharePath.trim() ? form.sourceFolderId : ''
    if (form.extractCode.trim()) cfg.extractCode = form.extractCode.trim()
    await saveTask(
      disk,
      cfg,
      `同步任务 ${Date.now()}`,
      (task) => task.config?.shareUrl === link && task.config?.targetPath === (target || ROOT_TARGET) && String(task.config?.sourceSharePath ?? '') === form.sourceSharePath.trim(),
    )
  }

  async function saveTask(disk: DiskType, cfg: Record<string, unknown>, name: string, same: (task: AutoSyncTask) => boolean): Promise<void> {
    if (form.editingId) {
      const editing = store.getTaskById(form.editingId) as AutoSyncTask | undefined
      const merged: Record<string, unknown> = { ...(editing?.config ?? {}), ...cfg }
      for (const key of Object.keys(cfg)) if (cfg[key] === undefined) delete merged[key]
      const ok = await store.updateTask(form.editingId, { config: merged, schedule: scheduleOf(form.frequency) })
      if (!ok || !editing) {
        showMessage.error('更新失败，任务不存在')
      } else {
        scheduler.resetEdited(editing)
        showMessage.success('任务已更新')
        appEventBus.emit('task-execution-start')
      }
      resetForm()
      return
    }
    if (list().some(same)) {
      showMessage.warning('已存在相同的同步任务，请勿重复添加')
      return
    }
    await store.addTask({ name, type: 'sync', enabled: false, diskType: disk, schedule: scheduleOf(form.frequency), config: cfg, status: 'pending' })
    showMessage.success('同步任务已添加')
    appEventBus.emit('task-execution-start')
    resetForm()
  }

  // ---- row actions -----------------------------------------------------------

  const byId = (id: string) => store.getTaskById(id) as AutoSyncTask | undefined

  async function toggle(id: string): Promise<void> {
    const task = byId(id)
    if (!task) {
      showMessage.warning('该任务已不存在')
      return
    }
    rowPatches.delete(id)
    await scheduler.toggleTask(task)
    version.value++
  }

  /** The menu's label follows what its action will do: stop a started task, else start it. */
  function toggleLabel(id: string): string {
    void version.value
    const task = byId(id)
    return task && scheduler.isStarted(task) ? '停止任务' : '启动任务'
  }

  function edit(id: string): void {
    const task = byId(id)
    if (!task) return void showMessage.warning('该任务已不存在')
    if (runtime.getTaskState(id, runtime.getTaskDiskType(task))?.status === 'running' && gatesRunning(task)) {
      showMessage.warning('无法编辑正在运行的任务')
      return
    }
    const cfg = task.config ?? {}
    if (isGroupTask(task)) return fillGroupTask(task)
    Object.assign(form, {
      syncMode: 'share',
      link: String(cfg.shareUrl ?? ''),
      target: cfg.targetPath === ROOT_TARGET ? '' : String(cfg.targetPath ?? ''),
      targetDisplay: String(cfg.targetPathDisplay ?? ''),
      sourceSharePath: String(cfg.sourceSharePath ?? ''),
      sourceFolderId: String(cfg[engineOf(runtime.getTaskDiskType(task))?.shareFolderKey ?? ''] ?? ''),
      enableRename: cfg.enableRename === true,
      cleanAds: cfg.cleanAds !== false,
      frequency: String(cfg.frequency ?? 'daily'),
      remark: String(cfg.remark ?? ''),
      editingId: id,
    })
    queueMicrotask(() => (form.extractCode = String(cfg.extractCode ?? form.extractCode)))
    showMessage.info('任务信息已填充，修改后点击“更新任务”')
  }

  /** The fields a group task keeps for its chosen folder, as the drive's picker gave them. */
  const GROUP_FOLDER_KEYS = [...new Set(driveModules().flatMap((module) => module.autoSync?.groupFolderKeys ?? []))]

  function fillGroupTask(task: AutoSyncTask): void {
    const cfg = task.config ?? {}
    const gid = String(cfg.groupGid ?? '')
    const name = String(cfg.groupName ?? '')
    const last = String(cfg.sourceSharePath ?? '').split('/').filter(Boolean).pop()
    const groupConfig: Record<string, unknown> = {}
    for (const key of GROUP_FOLDER_KEYS) if (cfg[key] !== undefined && cfg[key] !== '') groupConfig[key] = cfg[key]
    Object.assign(form, {
      syncMode: 'group',
      link: '',
      groupDrive: runtime.getTaskDiskType(task),
      groupGid: gid,
      groupName: name,
      groupLabel: name ? (last ? `${name} / ${last}` : name) : `群 ${gid}`,
      groupConfig,
      target: cfg.targetPath === ROOT_TARGET ? '' : String(cfg.targetPath ?? ''),
      targetDisplay: String(cfg.targetPathDisplay ?? ''),
      sinceDays: Number(cfg.sinceDays) > 0 ? Number(cfg.sinceDays) : 0,
      enableRename: cfg.enableRename === true,
      cleanAds: cfg.cleanAds !== false,
      frequency: String(cfg.frequency ?? 'daily'),
      remark: String(cfg.remark ?? ''),
      editingId: task.id,
    })
    showMessage.info('任务信息已填充，修改后点击“更新任务”')
  }

  const gatesRunning = (task: AutoSyncTask) => scheduler.queue.isQueued(task.id)

  async function remove(id: string): Promise<void> {
    const task = byId(id)
    if (!task) return
    if (runtime.getTaskState(id, runtime.getTaskDiskType(task))?.status === 'running' && gatesRunning(task)) {
      showMessage.warning('任务正在运行中，无法删除。请先停止任务后再删除')
      return
    }
    scheduler.forget(task)
    await store.deleteTask(id)
    removeTaskLog(LOG_PREFIX + id)
    rowPatches.delete(id)
    version.value++
  }

  const logLines = (id: string) => getTaskLog(LOG_PREFIX + id)

  // ---- batch actions ---------------------------------------------------------

  async function startAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可启动的任务')
    const { changed } = await scheduler.startAllTasks()
    if (changed === 0) showMessage.info('所有任务都已在运行中')
    else showMessage.success(`已启动 ${changed} 个任务`)
  }

  /** "全部禁用" once every task is enabled, else "全部启用". */
  const allEnabled = computed(() => {
    void version.value
    return list().length > 0 && list().every((task) => task.enabled)
  })

  async function toggleAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可操作的任务')
    const { changed, action } = await scheduler.toggleAllTasks(allEnabled.value)
    const verb = action === 'enable' ? '启用' : '禁用'
    version.value++
    if (changed === 0) showMessage.info(`所有任务都已${verb}`)
    else showMessage.success(`已${verb} ${changed} 个任务`)
  }

  async function stopAll(): Promise<void> {
    if (list().length === 0) return void showMessage.info('没有可停止的任务')
    const stopped = await scheduler.stopAllTasks()
    if (stopped === 0) showMessage.info('当前没有正在执行的任务')
    else showMessage.success(`已停止 ${stopped} 个任务`)
  }

  async function clearAll(confirmed: (text: string) => Promise<boolean>): Promise<void> {
    const count = list().length
    if (count === 0) return void showMessage.info('当前没有可清空的任务')
    if (!(await confirmed(`确定要清空 ${count} 个任务吗？此操作不可撤销。`))) return
    try {
      const cleared = await scheduler.clearAllTasks()
      clearAllTaskLogs()
      showMessage.success(`已清空 ${cleared} 个任务`)
    } catch {
      showMessage.error('清空所有任务失败')
    }
  }

  async function importFile(file: File): Promise<void> {
    const format = importFormatOf(file.name)
    if (!format) return void showMessage.error('不支持的文件格式，请选择 JSON、CSV、TXT 或 XLSX 文件')
    let rows: SyncTaskImportRow[]
    try {
      if (format === 'XLSX') rows = parseXlsxTasks(await parseExcelToStructuredData(file))
      else {
        const text = await file.text()
        rows = format === 'JSON' ? parseJsonTasks(text) : format === 'CSV' ? parseCsvTasks(text) : parseTxtTasks(text)
      }
      rows = rows.filter((row) => String(row.shareUrl ?? '').trim())
      if (rows.length === 0) throw new ImportError('文件中没有有效的任务配置')
    } catch (error) {
      showMessage.error(`解析 ${format} 文件失败: ${messageOf(error)}`)
      return
    }
    showMessage.success(`成功导入 ${rows.length} 个任务配置`)
    await addImported(rows)
  }

  async function addImported(rows: SyncTaskImportRow[]): Promise<void> {
    try {
      let added = 0
      let fellBack = 0
      const refused: string[] = []
      for (const row of rows) {
        const made = importedTask(row, (disk, wanted) => {
          const drive = disk as DiskType
          if (wanted !== undefined && slotReady(drive, wanted)) return { slotId: wanted, fellBack: false }
          return { slotId: config.getActiveSlotId(drive), fellBack: wanted !== undefined }
        })
        if ('refused' in made) {
          refused.push(made.refused)
          continue
        }
        await store.addTask(made.task)
        added++
        if (made.fellBack) fellBack++
      }
      if (refused.length > 0) showMessage.warning(`${refused.length} 个链接不是可自动同步的网盘分享链接，已跳过`)
      if (added === 0) return void showMessage.warning('未找到有效的任务数据')
      showMessage.success(`成功导入 ${added} 个任务`)
      if (fellBack > 0) showMessage.warning(`其中 ${fellBack} 个任务指定的账号未登录，已自动回退为当前账号`)
      version.value++
    } catch {
      showMessage.error('导入失败，请检查文件格式')
    }
  }

  async function exportTasks(format: string): Promise<void> {
    if (list().length === 0) return void showMessage.warning('当前没有可导出的任务')
    const records = exportRows(list())
    if (records.length === 0) return void showMessage.warning('没有可导出的有效任务')
    try {
      const name = 'lumdra_自动同步任务'
      const title = 'Lumdra 自动同步任务'
      const content = format === 'json' ? jsonText(records) : format === 'txt' ? txtText(records, title, new Date()) : csvText(records)
      const fileType = format === 'excel' ? 'xlsx' : (format as 'json' | 'txt' | 'csv')
      const saved = await exportFile({ defaultFileName: `${name}.${fileType}`, content, fileType })
      if (saved.success) showMessage.success('导出成功')
    } catch {
      showMessage.error('导出任务失败')
    }
  }

  async function downloadTemplate(format: string): Promise<void> {
    try {
      const saved =
        format === 'excel'
          ? await saveBinaryFileWithDialog({ defaultFileName: `${TEMPLATE_BASE_NAME}.xlsx`, data: await buildWorkbook({ name: '导入模板', rows: templateRows(), widths: TEMPLATE_WIDTHS }), fileType: 'xlsx' })
          : await saveTextFileWithDialog({
              defaultFileName: `${TEMPLATE_BASE_NAME}.${format}`,
              content: format === 'json' ? jsonTemplate() : format === 'csv' ? csvTemplate() : txtTemplate(),
              fileType: format as 'json' | 'csv' | 'txt',
            })
      if (saved.success) showMessage.success('模板已保存')
    } catch {
      showMessage.error('下载模板失败')
    }
  }

  const missingCodeCount = computed(
    // A group task has no link, so no code to fill in.
    () =>
      list().filter(
        (task) =>
          !isGroupTask(task) &&
          findDriveModule(task.diskType)?.autoSync?.missingCodeText &&
          !task.config?.extractCode &&
          !String(task.config?.shareUrl ?? '').includes('pwd='),
      ).length,
  )

  async function onSlotLogout(payload: unknown): Promise<void> {
    const { diskType, slotId } = (payload ?? {}) as { diskType?: unknown; slotId?: unknown }
    const drive = findDriveModule(diskType)
    if (drive && typeof slotId === 'number') await scheduler.onSlotLogout(drive.id, slotId)
  }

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
