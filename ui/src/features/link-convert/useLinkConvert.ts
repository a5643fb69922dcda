// The link conversion page's decisions: settings, the link box, the run
// through the batch binding, and the follow-up (clipboard, tidying, file
// replacement, export).
import { computed, onMounted, onScopeDispose, ref, watch } from 'vue'
import { DISK_TYPES, type DiskType } from '../../config/driveIds'
import { writeText } from '../../bridge/clipboard'
import { getConfigService } from '../../config/access'
import { showMessage } from '../../kit/notices'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskDisplayName, getDiskShortName } from '../../drives/diskCatalog'
import { driveModule, driveModules, findDriveModule } from '../../drives/registry'
import { linkConvertRowHooks } from '../../tasks/binding/rowHooks'
import { BINDING_SESSION, useUnifiedBusinessComponent } from '../../tasks/binding/useUnifiedBusinessComponent'
import { getTaskSession } from '../../tasks/taskSession'
import { useRunGate } from '../../tasks/runGate'
import { copyText } from '../../tasks/list/copy'
import type { TargetItem } from '../../tasks/processors/types'
import type { TaskInput, TaskItem } from '../../tasks/types'
import { convertLinkType, withMissingSchemes } from '../../transfer/linkConvert/linkForms'
import { linkDetectionService } from '../../drives/common/linkDetection'
import type { ImportedLinkRow, LinkItem } from '../../transfer/linkConvert/linkConvertService'
import type { DriveLinkConvert, TargetPathOption } from '../../drives/linkConvert'
import type { ImportedFileRecord } from '../../transfer/linkFiles/replaceInFile'
import { originalOf, replaceLinksInText } from '../../transfer/linkFiles/replaceLinks'
import { getExportService } from '../../exchange/exportService'
import { postProcessingPort } from '../../transfer/workflowPorts'
import { ensureDriveSignedIn } from '../../transfer/crossDrive/driveAccess'
import { analyseLinkText, insertPasteAsLines, pasteSummary, type LinkAnalysis } from './linkConvertText'
import { messageOf } from '../../bridge/errors'
import { readStoredText, storeText } from '../../bridge/storage'

export const FEATURE_ID = 'link-convert'
/** Where the link box's text is kept across a reload. */
export const LINK_TEXT_KEY = 'lumdra:link-convert-links'
const FOLLOW_UP_DELAY_MS = 500

/** The page's settings: each converting drive's target path under its `targetPathOption`, and the tidying switches. */
export type LinkConvertSettings = {
  enableRename: boolean
  enableCleanAds: boolean
  enableAdInsertion: boolean
  adInsertionMode: 'random' | 'targeted'
} & { [option: TargetPathOption]: string }

const convertingDrives = () => driveModules().filter((module) => module.linkConvert)

function defaults(): LinkConvertSettings {
  return {
    ...Object.fromEntries(convertingDrives().map((module) => [module.linkConvert!.targetPathOption, ''])),
    enableRename: false,
    enableCleanAds: false,
    enableAdInsertion: false,
    adInsertionMode: 'random',
  }
}

export type FolderDrive = DiskType | 'unified'


/** A drive path joined with a name: one "/" between, none repeated. */
function joinFolder(base: string, name: string): string {
  const root = `/${base}`.replace(/\\/g, '/').replace(/\/+/g, '/').replace(/\/$/, '') || ''
  const tail = name.replace(/^\/+|\/+$/g, '')
  return tail ? `${root}/${tail}`.replace(/\/+/g, '/') : root || '/'
}

/**
 * The drive a run converts on and its target path: the one drive all links
 * are of; for mixed links the current drive when it may lead such a run,
 * else the drive taking other links.
 */
function chooseRunDrive(
  found: Record<string, number>,
  settings: LinkConvertSettings,
  current: DiskType,
  addLog: (text: string, level: 'info') => void,
): { drive: DiskType; path: string } {
  const converting = convertingDrives()
  const present = converting.filter((module) => (found[module.id] ?? 0) > 0)
  const only = present.length === 1 ? present[0] : undefined
  const stored = (module: (typeof converting)[number]) => settings[module.linkConvert!.targetPathOption]
  if (only) {
    const path = only.linkConvert!.targetIsFolderId ? stored(only) : stored(only) || '/'
    if (!only.linkConvert!.targetIsFolderId) {
      const short = only.catalogue.shortName
      addLog(`检测到${found[only.id]}个${short}链接，将转存到${only.catalogue.name}: ${path}`, 'info')
    }
    return { drive: only.id, path }
  }
  const lead = converting.find((module) => module.id === current && module.linkConvert!.leadsMixedRuns) ?? converting.find((module) => module.linkConvert!.takesOtherLinks)!
  const path = stored(lead) || '/'
  addLog(`检测到混合链接，使用当前选择的${lead.catalogue.name}: ${path}`, 'info')
  return { drive: lead.id, path }
}

/** What a conversion row adds to the task row: the link's own target, new name and remark. */
export interface LinkConvertFields {
  targetPath?: string
  renameTo?: string
  remark?: string
}

type LinkConvertRow = TaskItem<LinkConvertFields>

export function useLinkConvert() {
  const config = getConfigService()
  const taskSession = getTaskSession<LinkConvertFields>(FEATURE_ID, BINDING_SESSION)
  const binding = useUnifiedBusinessComponent({
    featureId: FEATURE_ID,
    componentName: 'linkConvert',
    serviceType: 'linkConvert',
    hooks: linkConvertRowHooks,
    taskSession,
  })
  const { taskState, addLog } = binding

  const settings = ref<LinkConvertSettings>(defaults())
  // The link box survives a reload.
  const linkText = ref(readStoredText(LINK_TEXT_KEY) ?? '')
  watch(linkText, (text) => void storeText(LINK_TEXT_KEY, text))
  const originalText = ref(linkText.value)
  const importedRows = ref<ImportedLinkRow[]>([])
  const importedFile = ref<ImportedFileRecord | null>(null)
  const folderDrive = ref<FolderDrive>('unified')
  let runCount = 0
  let followedUp = 0
  // A run of the standard flow is under way; it follows up itself when it returns, stopped or not.
  let inFlow = false
  // The account slot of each drive as the latest run started; its tidy step keeps them.
  let runSlots = new Map<DiskType, number>()

  const analysis = computed<LinkAnalysis>(() => analyseLinkText(linkText.value, linkDetectionService.analyzeLinks(linkText.value)))

  // ---- settings ---------------------------------------------------------
  function loadSettings(): void {
    const stored = (config.getFeatureSettings?.().linkConvert ?? {}) as Partial<LinkConvertSettings>
    settings.value = { ...defaults(), ...stored } as LinkConvertSettings
  }
  function saveSettings(): void {
    config.updateFeatureSettings?.('linkConvert', { ...settings.value })
  }

  // ---- target field -----------------------------------------------------
  const targetPath = computed(() => {
    const s = settings.value
    const convert = folderDrive.value === 'unified' ? undefined : findDriveModule(folderDrive.value)?.linkConvert
    if (convert) return s[convert.targetPathOption] || convert.emptyTargetText || ''
    // The first drive's stored path of those taking a path.
    const paths = convertingDrives().filter((module) => !module.linkConvert!.targetIsFolderId)
    return paths.map((module) => s[module.linkConvert!.targetPathOption]).find((path) => path) || '/'
  })

  const signedIn = (disk: DiskType) => config.hasAnySlotLoggedIn(disk)
  const placeholder = computed(() => {
    const names = driveModules()
      .filter((module) => module.linkConvert && signedIn(module.id))
      .map((module) => module.catalogue.shortName)
    return names.length === 0 ? '请先登录夸克网盘账号' : `智能分配：${names.join('、')}网盘路径已配置`
  })

  /** Stores a typed folder path for a drive (Xunlei: a folder id). */
  function setFolder(drive: DiskType | null, path: string): void {
    const value = path.trim()
    const option = drive ? findDriveModule(drive)?.linkConvert?.targetPathOption : undefined
    if (option) settings.value[option] = value
    if (drive) folderDrive.value = drive
  }

  /** A folder picked in the browser is stored and logged. */
  function pickFolder(drive: DiskType | null, path: string): void {
    setFolder(drive, path)
    addLog(`${drive ? `已选择${driveModule(drive).catalogue.name}转存位置` : '已选择转存位置'}: ${path.trim() || '/'}`, 'info')
  }

  // ---- the link box -----------------------------------------------------
  watch(linkText, (text) => {
    if (text.trim() === '') originalText.value = ''
    else if (originalText.value === '') originalText.value = text
  })

  function paste(start: number, end: number, pasted: string): number {
    const result = insertPasteAsLines(linkText.value, start, end, pasted)
    linkText.value = result.text
    if (importedFile.value) {
      importedFile.value = null
      importedRows.value = []
      addLog('已切换到手动输入模式', 'info')
    }
    const found = analyseLinkText(result.text, linkDetectionService.analyzeLinks(pasted))
    addLog(pasteSummary(found), 'info')
    if (analysis.value.duplicates > 0) addLog(`发现 ${analysis.value.duplicates} 个重复链接，请检查`, 'warning')
    return result.cursor
  }

  function onImported(payload: { links?: string[]; rows?: ImportedLinkRow[]; originalFile?: { fileName: string; fileExtension: string; originalContent: string; file?: Blob } }): void {
    const rows = payload.rows ?? []
    const links = rows.length > 0 ? rows.map((row) => String(row.originalUrl ?? '')) : (payload.links ?? [])
    linkText.value = links.join('\n')
    importedRows.value = rows
    const file = payload.originalFile
    if (file) {
      importedFile.value = {
        fileName: file.fileName,
        fileExtension: file.fileExtension,
        originalContent: file.originalContent,
        originalFile: file.file ?? null,
        isImported: true,
        rows,
      }
      addLog(`文件导入成功：${file.fileName}`, 'success')
      if (file.fileExtension.replace(/^\./, '').toLowerCase() === 'xlsx') {
        addLog(`Excel文件解析结果预览:${file.originalContent.slice(0, 500)}`, 'info')
        addLog(`Excel文件完整内容长度:${file.originalContent.length}`, 'info')
        file.originalContent.split('\n').slice(0, 5).forEach((line, index) => addLog(`第${index + 1}行内容: "${line}"`, 'info'))
      }
    }
    addLog(`导入成功：${links.length} 个链接`, 'success')
    showMessage.success(`导入成功！${links.length} 个链接`)
  }

  function onImportFailed(message: string): void {
    addLog(`导入失败：${message}`, 'error')
    showMessage.error(message)
  }

  // ---- the run ----------------------------------------------------------
  const gate = useRunGate(taskState)
  const signedInAnywhere = () => config.isAnyDiskLoggedIn?.() ?? true
  const canStart = computed(() => gate.idle.value && linkText.value.trim() !== '' && targetPath.value !== '' && signedInAnywhere())
  /** Why the start button is disabled, when it is and nothing runs; else empty. */
  const startHint = computed(() => {
    if (canStart.value || !gate.idle.value) return ''
    if (!signedInAnywhere()) return '尚未登录任何网盘账号，请先在 设置 → 账户 中登录后再转换'
    if (linkText.value.trim() === '') return '请粘贴或导入分享链接'
    return targetPath.value === '' ? '请选择转存位置' : ''
  })
  /** Share links in the box written without "https://", which are not recognised. */
  const missingSchemes = computed(() => withMissingSchemes(linkText.value).added)
  function addMissingSchemes(): void {
    linkText.value = withMissingSchemes(linkText.value).text
  }

  function rowOf(item: TargetItem): TaskInput<LinkConvertFields> {
    const link = item as LinkItem
    return {
      id: String(link.id),
      name: link.originalUrl,
      newName: '',
      thirdColumn: '-',
      detail: '等待转换',
      status: 'pending',
      originalUrl: link.originalUrl,
      _unifiedFile: link,
      _originalFile: link,
      targetPath: link.targetPath,
      renameTo: link.renameTo,
      remark: link.remark,
    }
  }

  /** One start at a time: a second click while a run starts or runs does nothing. */
  function start(): Promise<void> {
    return gate.guard(startOnce)
  }

  async function startOnce(): Promise<void> {
    const text = linkText.value
    if (text.trim() === '') {
      showMessage.warning('请输入分享链接')
      return
    }
    originalText.value = text
    const found = analysis.value
    if (found.total === 0) {
      showMessage.warning('未识别到有效的网盘链接')
      return
    }
    for (const module of driveModules()) {
      if (!module.linkConvert || !((found as unknown as Record<string, number>)[module.id] > 0)) continue
      if (await ensureDriveSignedIn(module.id, '链接转换')) continue
      const short = module.catalogue.shortName
      showMessage.warning(`已取消${short}登录，无法转换${short}链接`)
      return
    }
    const s = settings.value
    const { drive, path } = chooseRunDrive(found as unknown as Record<string, number>, s, config.getCurrentDiskType(), addLog)
    const options = {
      targetPath: path || '/',
      diskType: drive,
      shareOptions: { expire_days: 0, pwd_type: 'random' },
      inputText: text,
      ...Object.fromEntries(convertingDrives().map(({ linkConvert }) => [linkConvert!.targetPathOption, s[linkConvert!.targetPathOption] || ''])),
      importedRows: importedRows.value,
    }
    const run = ++runCount
    runSlots = new Map(DISK_TYPES.map((disk) => [disk, config.getActiveSlotId(disk)]))
    appEventBus.emit('task-execution-start')
    try {
      inFlow = true
      const { scanError } = await binding.executeStandardFlow(text, options, rowOf, true, drive).finally(() => (inFlow = false))
      if (scanError !== undefined) return void addLog(`❌ 处理失败: ${scanError}`, 'error')
      await followUp(run)
    } catch (error) {
      const message = messageOf(error)
      addLog(`❌ 处理失败: ${message}`, 'error')
      showMessage.error(message)
    }
  }

  /** After a run: the replaced text to the clipboard, then tidying; once per run. */
  async function followUp(run: number): Promise<void> {
    if (run <= followedUp) return
    followedUp = run
    // A page on its way out ended the run by cutting its calls: that end is no finish, and the box the
    // next open reads keeps the links not converted.
    if (taskSession.leaving) return
    if (originalText.value) await copyReplacedText()
    // After a stop nothing new is written to the drive.
    if (wasCut()) return
    const s = settings.value
    if (s.enableRename || s.enableCleanAds || s.enableAdInsertion) await tidy()
  }

  // The run was stopped, or left rows it did not get to; a row a cut run sent without an answer, taken over, is
  // neither.
  function wasCut(): boolean {
    return taskSession.taskState.wasStopped || taskSession.tasks.some((row) => row.status === 'cancelled' && row._sentUnknown !== true)
  }

  async function copyReplacedText(): Promise<void> {
    const { text, matched } = replaceLinksInText(originalText.value, taskSession.tasks)
    if (!matched || text === originalText.value) {
      showMessage.warning('未命中可替换链接，未自动复制')
      return
    }
    // A stopped run copies the links it converted; the box keeps the old
    // links, so that a new run carries on with the links not converted yet.
    const converted = taskSession.tasks.filter((row) => row.status === 'success' || row.status === 'warning').length
    const cut = wasCut()
    if (!cut) {
      // The box shows the text with the new links, as the clipboard gets it.
      linkText.value = text
      originalText.value = text
    }
    try {
      await writeText(text)
    } catch (error) {
      // Without the shell's clipboard (a served page) the web view's takes the text.
      if (!(await copyText(text))) return void showMessage.error(`复制到剪贴板失败: ${messageOf(error)}`)
    }
    if (cut) showMessage.success(`已停止：已转换的 ${converted} 个链接已替换并复制到剪贴板`)
    else showMessage.success('转换完成！已自动复制到剪贴板')
  }

  /** The folders to tidy: each saved folder below its row's target, the target itself for saved files. */
  function tidyPaths(convert: DriveLinkConvert, rows: LinkConvertRow[], base: string): string[] {
    const paths = new Set<string>()
    for (const row of rows) {
      const result = (row.result ?? {}) as { transferResult?: unknown }
      const entries = convert.savedEntries?.(result.transferResult) ?? []
      const target = typeof row.targetPath === 'string' && row.targetPath ? row.targetPath : base
      if (entries.length === 0) paths.add(target || '/')
      for (const entry of entries) paths.add(entry.isDirectory ? joinFolder(target || '/', entry.name) : target || '/')
    }
    return [...paths]
  }

  async function tidy(): Promise<void> {
    const done = taskSession.tasks.filter((row) => row.status === 'success')
    if (done.length === 0) {
      addLog('没有成功的转换任务，跳过整理', 'info')
      return
    }
    const port = postProcessingPort()
    if (!port) {
      console.warn('[链接转换] 后处理尚未接入，跳过整理')
      return
    }
    for (const row of done) taskSession.updateTask(row.id, { subStatus: '正在整理...' })
    const s = settings.value
    const options = { enableRename: s.enableRename, enableCleanAds: s.enableCleanAds, enableAdInsertion: s.enableAdInsertion }
    const totals = { renamedCount: 0, cleanedCount: 0, adInsertedCount: 0 }
    try {
      // Tidying walks paths: drives whose target is a folder id are not tidied.
      for (const drive of convertingDrives().filter((module) => !module.linkConvert!.targetIsFolderId).map((module) => module.id)) {
        const rows = done.filter((row) => convertLinkType(String(row.originalUrl ?? row.name)) === drive)
        if (rows.length === 0) continue
        const short = getDiskShortName(drive)
        if (!signedIn(drive)) {
          addLog(`⚠️ 未登录${getDiskDisplayName(drive)}，跳过${short}链接整理`, 'warning')
          continue
        }
        const convert = driveModule(drive).linkConvert!
        const paths = tidyPaths(convert, rows, s[convert.targetPathOption])
        if (paths.length === 0) {
          addLog(`⚠️ ${short}任务无有效路径，跳过整理`, 'warning')
          continue
        }
        addLog(`🚀 开始执行${getDiskDisplayName(drive)}后处理 (${paths.length}个路径)...`, 'info')
        const stats = await port.runPostProcessingWithStats(paths, drive, {
          ...options,
          adInsertionMode: s.adInsertionMode,
          addLog,
          checkPausePoint: () => taskState.checkPausePoint(),
          slotId: runSlots.get(drive),
        })
        totals.renamedCount += stats.renamedCount
        totals.cleanedCount += stats.cleanedCount
        totals.adInsertedCount += stats.adInsertedCount
      }
      const summary = port.buildPostProcessingSummary(totals, options)
      for (const row of done) taskSession.updateTask(row.id, { subStatus: summary })
    } catch (error) {
      addLog(`整理执行失败: ${messageOf(error)}`, 'error')
      for (const row of done) taskSession.updateTask(row.id, { subStatus: '整理失败' })
    }
    taskSession.flushTaskUpdates()
  }

  // ---- list actions -------------------------------------------------------
  // A stop settles the run: the rows that ran keep their new links, and the follow-up copies them.
  function stop(): void {
    addLog('🛑 用户点击停止按钮', 'warning')
    binding.handleStopTask()
  }

  function clear(): void {
    binding.handleClearTasks()
    addLog('🛑 任务列表已清除', 'info')
  }

  const retryFailed = () =>
    gate.guard(async () => {
      await binding.retryFailedTasks(startOnce)
    })

  // The workbook code loads with the first replacement.
  async function replaceInFile(): Promise<unknown> {
    const { replaceLinksInImportedFile } = await import('../../transfer/linkFiles/replaceInFile')
    const answer = await replaceLinksInImportedFile(importedFile.value, taskSession.tasks, { addLog, notify: showMessage })
    // A converted row the file could not take back says so on its row.
    if (answer.success && answer.unwritten.length > 0) {
      for (const row of taskSession.tasks) if (answer.unwritten.includes(originalOf(row))) taskSession.updateTask(row.id, { subStatus: '未写回文件' })
      taskSession.flushTaskUpdates()
    }
    return answer
  }

  const STATUS_WORDS: Record<string, string> = { success: '转换完成', warning: '转换完成', error: '转换失败', processing: '转换中' }

  async function exportResults(format: string): Promise<void> {
    const rows = taskSession.tasks
    if (rows.length === 0) {
      showMessage.warning('没有可导出的结果')
      return
    }
    const data = rows.map((row) => {
      const record: Record<string, unknown> = {
        原始链接: row.originalUrl ?? row.name,
        新分享链接: row.newName ?? '',
        提取码: row.thirdColumn === '-' ? '' : (row.thirdColumn ?? ''),
        状态: STATUS_WORDS[row.status] ?? '等待转换',
      }
      if (typeof row.remark === 'string' && row.remark) record.备注 = row.remark
      if (row.status === 'error' && row.error) record.失败原因 = row.error
      return record
    })
    try {
      await getExportService().exportData(format, { data, fileName: '链接转换结果', title: '链接转换结果' })
    } catch {
      showMessage.error('导出失败，请重试')
    }
  }

  // ---- lifecycle ----------------------------------------------------------
  let wasRunning = false
  let followTimer: ReturnType<typeof setTimeout> | null = null
  const stopWatchingRun = watch(
    () => taskState.isRunning,
    (running) => {
      if (wasRunning && !running && !inFlow) {
        const run = runCount
        followTimer = setTimeout(() => void followUp(run), FOLLOW_UP_DELAY_MS)
      }
      wasRunning = running
    },
  )
  const onAllCompleted = () => taskState.finishTask()
  onMounted(() => {
    loadSettings()
    watch(settings, saveSettings, { deep: true })
    appEventBus.on('all-tasks-completed', onAllCompleted)
  })
  onScopeDispose(() => {
    stopWatchingRun()
    if (followTimer) clearTimeout(followTimer)
    appEventBus.off('all-tasks-completed', onAllCompleted)
  })

  return {
    binding,
    taskSession,
    taskState,
    settings,
    linkText,
    analysis,
    importedFile,
    folderDrive,
    targetPath,
    placeholder,
    canStart,
    startHint,
    missingSchemes,
    addMissingSchemes,
    diskName: (disk: DiskType) => getDiskDisplayName(disk),
    pickFolder,
    setFolder,
    paste,
    onImported,
    onImportFailed,
    start,
    stop,
    clear,
    retryFailed,
    replaceInFile,
    exportResults,
  }
}
