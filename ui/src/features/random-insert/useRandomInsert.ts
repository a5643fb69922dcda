// The decisions of the insertion page: its choices per drive (restored and
// saved), picking files and the target, keywords, readiness, and the run
// through the batch binding.
import { computed, getCurrentScope, onScopeDispose, ref, watch } from 'vue'
import { getConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import type { SlotCredential } from '../../tasks/driveFacts'
import { driveModule } from '../../drives/registry'
import { showMessage } from '../../kit/notices'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskDisplayName } from '../../drives/diskCatalog'
import { insertPlanRowHooks } from '../../tasks/binding/rowHooks'
import { useUnifiedBusinessComponent } from '../../tasks/binding/useUnifiedBusinessComponent'
import { useRunGate } from '../../tasks/runGate'
import { unifiedServiceFactory } from '../../tasks/processors/unifiedServiceFactory'
import type { TargetItem } from '../../tasks/processors/types'
import type { TaskInput, TaskItem } from '../../tasks/types'
import type { TaskColumn } from '../../tasks/list/cells'
import {
  NO_TARGET,
  clearInsertChoices,
  loadInsertChoices,
  pickedInsertSource,
  saveInsertChoices,
  type InsertSource,
  type InsertTarget,
} from '../../drives/common/insertChoices'
import { text } from '../../bridge/json'
import { messageOf } from '../../bridge/errors'

export type InsertMode = 'random' | 'targeted'

export const SAVE_DELAY_MS = 500
export const LOG_KEY = 'random-insert'

interface AdInsertStore {
  getConfig(): { featureSettings?: { adInsert?: Record<string, unknown> } } | unknown
  updateAdInsertSettings?(partial: Record<string, unknown>): void
  getCurrentDiskType(): DiskType
  getActiveSlotId(disk: DiskType): number
  getSlotCredentials(disk: DiskType, slotId: number): (SlotCredential & { isLoggedIn?: boolean }) | null
  hasAnySlotLoggedIn?(disk: DiskType): boolean
  on(event: string, listener: (payload: unknown) => void): void
  off(event: string, listener: (payload: unknown) => void): void
}

/** Whether the drive's active slot can act: it holds the credential the drive's processors are built with. */
export function isSignedIn(store: AdInsertStore, disk: DiskType): boolean {
  const slot = store.getSlotCredentials(disk, store.getActiveSlotId(disk))
  return Boolean(slot?.isLoggedIn && driveModule(disk).processorCredential(slot) !== null)
}

/** Distribution lines after a random run. */
export function distributionLines(rows: readonly TaskItem[]): string[] {
  const total = rows.length
  const skipped = (row: TaskItem) => /跳过|无广告/.test(text(row.newName))
  const counts = rows.filter((row) => !skipped(row)).map((row) => Number.parseInt(text(row.thirdColumn), 10) || 0)
  const withAds = counts.length
  const without = total - withAds
  const percent = (n: number) => (total === 0 ? '0.0' : ((n / total) * 100).toFixed(1))
  return [
    '📊 随机分布统计结果:',
    `   📁 总文件夹数: ${total}`,
    `   📂 有广告的文件夹: ${withAds} (${percent(withAds)}%)`,
    `   📭 无广告的文件夹: ${without} (${percent(without)}%)`,
    `   📄 1个广告的文件夹: ${counts.filter((n) => n === 1).length}`,
    `   📄 2个广告的文件夹: ${counts.filter((n) => n === 2).length}`,
    `   📄 3+个广告的文件夹: ${counts.filter((n) => n >= 3).length}`,
    `   🎯 总计插入广告数: ${counts.reduce((sum, n) => sum + n, 0)}`,
  ]
}

/** Whether the drive's insert processor starts from a folder path (else its id). */
const byPath = (disk: DiskType): boolean => driveModule(disk).processorRoots.randomInsert === 'path'

export function useRandomInsert() {
  const config = getConfigService() as unknown as AdInsertStore
  const binding = useUnifiedBusinessComponent({
    featureId: LOG_KEY,
    componentName: '广告插入',
    serviceType: 'randomInsert',
    hooks: insertPlanRowHooks,
  })

  const insertMode = ref<InsertMode>('random')
  const targetedKeywords = ref<string[]>([])
  const batchInsertMode = ref(false)
  const fullTraverseMode = ref(false)
  const sourceFiles = ref<InsertSource[]>([])
  const target = ref<InsertTarget>({ ...NO_TARGET })
  const pageDisk = ref<DiskType>(config.getCurrentDiskType())
  /** What the browser is open for. */
  const picking = ref<'files' | 'target' | null>(null)
  let restoring = false

  function settings(): Record<string, unknown> {
    const document = config.getConfig() as { featureSettings?: { adInsert?: Record<string, unknown> } } | undefined
    return document?.featureSettings?.adInsert ?? {}
  }

  function restore(disk: DiskType = config.getCurrentDiskType()): void {
    restoring = true
    try {
      const stored = settings()
      if (stored.insertMode === 'random' || stored.insertMode === 'targeted') insertMode.value = stored.insertMode
      if (Array.isArray(stored.targetedKeywords)) targetedKeywords.value = stored.targetedKeywords.map(text).filter(Boolean)
      if (typeof stored.batchInsertMode === 'boolean') batchInsertMode.value = stored.batchInsertMode
      if (typeof stored.fullTraverseMode === 'boolean') fullTraverseMode.value = stored.fullTraverseMode
      pageDisk.value = disk
      const choices = loadInsertChoices(disk)
      if (choices.dropped > 0) showMessage.warning('部分广告文件数据缺失，已忽略，需要重新选择')
      sourceFiles.value = choices.sources
      target.value = choices.target
    } finally {
      restoring = false
    }
  }

  let saveTimer: ReturnType<typeof setTimeout> | null = null
  function save(): void {
    const disk = config.getCurrentDiskType()
    saveInsertChoices(disk, sourceFiles.value, target.value)
    config.updateAdInsertSettings?.({
      insertMode: insertMode.value,
      targetedKeywords: [...targetedKeywords.value],
      batchInsertMode: batchInsertMode.value,
      fullTraverseMode: fullTraverseMode.value,
    })
  }
  watch([insertMode, batchInsertMode, fullTraverseMode, targetedKeywords, sourceFiles, () => target.value.path], () => {
    if (restoring) return
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = setTimeout(() => {
      saveTimer = null
      save()
    }, SAVE_DELAY_MS)
  // Synchronous, so that the restored values are seen while `restoring` holds and never saved.
  }, { deep: true, flush: 'sync' })

  const onDiskSwitch = (payload: unknown) => {
    const disk = (payload as { diskType?: DiskType } | null)?.diskType
    if (saveTimer) {
      clearTimeout(saveTimer)
      saveTimer = null
    }
    restore(disk ?? config.getCurrentDiskType())
  }
  config.on('disk:switch', onDiskSwitch)
  const release = () => {
    config.off('disk:switch', onDiskSwitch)
    if (saveTimer) clearTimeout(saveTimer)
  }
  if (getCurrentScope()) onScopeDispose(release)

  // ---- picking ---------------------------------------------------------------

  function signInWarning(disk: DiskType): string {
    return driveModule(disk).notices.signInFirst
  }

  /** Opens the browser for files (`files`) or the target folder; false when the drive is not signed in. */
  function beginPick(kind: 'files' | 'target', disk: DiskType): boolean {
    if (!isSignedIn(config, disk)) {
      showMessage.warning(signInWarning(disk))
      return false
    }
    pageDisk.value = disk
    picking.value = kind
    showMessage.info(kind === 'files' ? `请选择${getDiskDisplayName(disk)}中的广告文件` : `请选择${getDiskDisplayName(disk)}中的目标文件夹`)
    return true
  }

  /** Takes a file picked in the browser as one more source. */
  function pickFile(item: TargetItem): void {
    if (picking.value === 'target') return void showMessage.warning('当前为文件夹选择模式，请选择文件夹而不是文件')
    if (item.isDirectory) return void showMessage.warning('请选择文件，不是文件夹')
    const disk = pageDisk.value
    const file = pickedInsertSource(item, disk)
    if (!file) return void showMessage.error('无法识别所选文件，请重新选择')
    const known = sourceFiles.value.some((chosen) => chosen.diskType === disk && chosen.id === file.id)
    if (known) return void showMessage.warning('该文件已经选择过了')
    sourceFiles.value = [...sourceFiles.value, file]
    binding.addLog(`已添加${getDiskDisplayName(disk)}文件: ${file.name}`, 'success')
    showMessage.info(`已选择 ${sourceFiles.value.length} 个文件，可继续选择或关闭浏览器`)
  }

  /** Takes a picked folder as the target; answers true when taken. */
  function pickFolder(item: TargetItem): boolean {
    if (picking.value === 'files') {
      showMessage.warning('当前为文件选择模式，请选择文件而不是文件夹')
      return false
    }
    if (!item.isDirectory) {
      showMessage.warning('请选择文件夹，不是文件')
      return false
    }
    const disk = pageDisk.value
    const name = item.name
    if (byPath(disk)) {
      const path = item.path || '/'
      target.value = { id: path, path }
    } else {
      const path = item.path || name || '/'
      target.value = { id: item.id, path: path.startsWith('/') ? path : `/${path}` }
    }
    binding.addLog(`已选择${getDiskDisplayName(disk)}目标文件夹: ${name} (${target.value.path})`, 'success')
    showMessage.success(`已选择${getDiskDisplayName(disk)}目标文件夹: ${name}`)
    picking.value = null
    return true
  }

  function removeFile(file: InsertSource): void {
    sourceFiles.value = sourceFiles.value.filter((chosen) => chosen !== file)
    binding.addLog(`已移除文件: ${file.name}`)
  }

  function clearFiles(): void {
    sourceFiles.value = []
    binding.addLog('已清空所有选择的文件')
  }

  const selectionText = computed(() => {
    const files = sourceFiles.value
    if (files.length === 0) return ''
    if (files.length === 1) return files[0].path || files[0].name
    return `已选择 ${files.length} 个文件`
  })

  // ---- keywords --------------------------------------------------------------

  function addKeyword(raw: string): boolean {
    const keyword = raw.trim()
    if (!keyword) return false
    if (targetedKeywords.value.includes(keyword)) {
      showMessage.warning('关键词已存在')
      return false
    }
    targetedKeywords.value = [...targetedKeywords.value, keyword]
    showMessage.success(`已添加关键词: ${keyword}`)
    return true
  }

  function removeKeyword(keyword: string): void {
    targetedKeywords.value = targetedKeywords.value.filter((k) => k !== keyword)
    showMessage.success(`已移除关键词: ${keyword}`)
  }

  function editKeyword(old: string, raw: string): boolean {
    const keyword = raw.trim()
    const refusal = !keyword ? '关键词不能为空' : keyword !== old && targetedKeywords.value.includes(keyword) ? '关键词已存在' : ''
    if (refusal) {
      showMessage.warning(refusal)
      return false
    }
    targetedKeywords.value = targetedKeywords.value.map((k) => (k === old ? keyword : k))
    showMessage.success(`关键词已更新: ${old} → ${keyword}`)
    return true
  }

  function setFullTraverse(on: boolean): void {
    fullTraverseMode.value = on
    binding.addLog(on ? '已启用忽略关键词，所有广告文件都会插入到所有子文件夹中' : '已禁用忽略关键词，将使用配置的关键词进行匹配')
  }

  // ---- run -------------------------------------------------------------------

  const isReady = computed(
    () =>
      sourceFiles.value.length > 0 &&
      target.value.id !== '' &&
      (insertMode.value === 'random' || fullTraverseMode.value || targetedKeywords.value.length > 0),
  )
  const state = binding.taskState
  const gate = useRunGate(state)
  const canRun = computed(() => isReady.value && gate.idle.value)

  const columns = computed<TaskColumn[]>(() =>
    insertMode.value === 'targeted'
      ? [{ cell: 'name', title: '文件夹名称' }, { cell: 'newName', title: '路径' }, { cell: 'status' }]
      : [{ cell: 'name', title: '目标文件夹' }, { cell: 'newName', title: '插入广告' }, { cell: 'third', title: '插入数量' }, { cell: 'status' }],
  )

  function toRow(item: TargetItem): TaskInput {
    const id = text(item.id)
    if (insertMode.value === 'targeted') {
      // Walk paths are relative to the target; a drive that lists full paths already starts with it.
      const base = target.value.path
      const own = text(item.path)
      const path = own && base && own.startsWith(base) ? own : `${base}/${own.replace(/^\//, '') || item.name}`.replace('//', '/')
      return { id, name: item.name, newName: path, status: 'pending', _lockFields: ['newName'], _unifiedFile: item, _diskType: pageDisk.value }
    }
    return {
      id,
      name: text(item.path) || item.name,
      newName: '等待计划生成...',
      thirdColumn: '0个',
      status: 'pending',
      _unifiedFile: item,
      _diskType: pageDisk.value,
    }
  }

  function run(): Promise<void> {
    return gate.guard(runOnce)
  }

  async function runOnce(): Promise<void> {
    const disk = pageDisk.value
    if (!isSignedIn(config, disk)) {
      showMessage.warning('您需要先登录网盘账号并配置Cookie信息才能使用广告插入功能。', '广告插入功能需要登录')
      return
    }
    if (!isReady.value) return
    // A drive copies only its own files: a file of another drive has no id there.
    const foreign = [...new Set(sourceFiles.value.map((file) => file.diskType).filter((own) => own !== disk))]
    if (foreign.length > 0) {
      const reason = `${foreign.map((own) => getDiskDisplayName(own)).join('、')}的广告文件不能插入${getDiskDisplayName(disk)}的文件夹，请选择${getDiskDisplayName(disk)}中的广告文件`
      showMessage.error(reason)
      binding.addLog(reason, 'error')
      return
    }
    if (!unifiedServiceFactory.hasConstructor('randomInsert', disk)) {
      showMessage.error(`${getDiskDisplayName(disk)}暂不支持广告插入`)
      binding.addLog(`${getDiskDisplayName(disk)}暂不支持广告插入`, 'error')
      return
    }
    appEventBus.emit('task-execution-start')
    const files = sourceFiles.value.filter((file) => file.id !== '')
    if (files.length === 0) return void showMessage.error('请选择至少一个有效的广告文件（需要包含FID）')
    const targeted = insertMode.value === 'targeted'
    const options = {
      targetFolderId: target.value.id,
      targetFolderPath: target.value.path,
      insertMode: insertMode.value,
      recursive: true,
      serviceType: targeted ? 'targetedInsert' : 'randomInsert',
      keywords: [...targetedKeywords.value],
      batchInsertMode: batchInsertMode.value,
      fullTraverseMode: fullTraverseMode.value,
      sourceFiles: files,
    }
    const root = byPath(disk) ? target.value.path : target.value.id
    try {
      const { scanError, stopped } = await binding.executeStandardFlow(root, options, toRow, true, disk)
      if (stopped) return
      if (scanError !== undefined) return void binding.addLog(`❌ 插入失败: ${scanError}`, 'error')
      if (!targeted) {
        try {
          for (const line of distributionLines(binding.taskSession.tasks)) binding.addLog(line, 'info')
        } catch {
          binding.addLog('统计分布信息失败', 'warning')
        }
      }
      binding.addLog('广告插入完成！', 'success')
    } catch (error) {
      binding.addLog(`❌ 插入失败: ${messageOf(error)}`, 'error')
    }
  }

  function retryFailed(): Promise<void> {
    return binding.retryFailedTasks(() => run())
  }

  function clearAdInsertConfig(): void {
    clearInsertChoices()
    sourceFiles.value = []
    target.value = { ...NO_TARGET }
  }

  restore()

  return {
    binding,
    insertMode,
    targetedKeywords,
    batchInsertMode,
    fullTraverseMode,
    sourceFiles,
    target,
    pageDisk,
    picking,
    selectionText,
    isReady,
    canRun,
    columns,
    beginPick,
    pickFile,
    pickFolder,
    removeFile,
    clearFiles,
    addKeyword,
    removeKeyword,
    editKeyword,
    setFullTraverse,
    run,
    retryFailed,
    clearAdInsertConfig,
    restore,
    /** Writes the pending choices now (tests, and before leaving). */
    flushSave: () => {
      if (saveTimer) {
        clearTimeout(saveTimer)
        saveTimer = null
        save()
      }
    },
    release,
  }
}
