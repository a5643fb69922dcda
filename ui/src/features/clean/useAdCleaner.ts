// The advertising-file cleaner page's decisions: the drive and folder, the
// run over the enabled keywords, the rows' display folders, the notices.
import { computed, onScopeDispose, ref, watch } from 'vue'
import { getConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import { appEventBus } from '../../bridge/appEventBus'
import { getDiskDisplayName, getSmartDiskType } from '../../drives/diskCatalog'
import { useUnifiedBusinessComponent } from '../../tasks/binding/useUnifiedBusinessComponent'
import { getCleanKeywordsService } from '../../tasks/processors/cleanKeywords'
import type { TargetItem } from '../../tasks/processors/types'
import { TASK_EVENTS } from '../../tasks/types'
import { useRunGate } from '../../tasks/runGate'
import { folderIdentifier, type PickedFolder } from '../../drives/pickedFolder'
import { driveModule, driveModules } from '../../drives/registry'
import { asString } from '../../bridge/json'

/** The notice of a drive button whose drive has no saved sign-in. */
export const cleanerSignInFirst = (drive: DiskType): string => driveModule(drive).notices.signInFirst

export const NOTICE_MS = 5000
// Drives whose cleaner starts from a path keep their folder in the settings.
const pathCleaners = (): DiskType[] => driveModules().filter((module) => module.processorRoots.cleaner === 'path').map((module) => module.id)

/**
 * The folder a row shows: the item's parent path, placed under the run's
 * root when it is relative to it.
 */
export function displayFolder(root: string, item: Pick<TargetItem, 'path' | 'name'>): string {
  const base = root === '/' ? '' : root.replace(/\/+$/, '')
  if (!item.path) return root
  const segments = item.path.split('/')
  let path = item.path
  if (segments[segments.length - 1] === item.name) {
    segments.pop()
    path = segments.join('/') || '/'
  }
  if (base !== '' && path.startsWith(base)) return path
  if (path === '/' || path === '') return root
  if (path.startsWith('/')) return base + path
  return `${base}/${path}`
}

export function useAdCleaner() {
  const config = getConfigService()
  const keywords = getCleanKeywordsService()
  const binding = useUnifiedBusinessComponent({ featureId: 'clean', componentName: '广告清理', serviceType: 'cleaner', scanSkipsDone: true })
  const settings = () => (config.getFeatureSettings().adCleaner ?? {}) as Record<string, unknown>
  const state = binding.taskState

  const rememberedFolder = (d: DiskType): string =>
    pathCleaners().includes(d) ? asString(settings()[`${d}FolderPath`]) || asString(settings().defaultFolderPath) || '/' : driveModule(d).pageFolders.visitStart

  const disk = ref<DiskType>(getSmartDiskType())
  const folder = ref(rememberedFolder(disk.value))
  const includeFolders = ref(false)
  const recursive = ref(settings().recursive === true)
  const notice = ref('')
  let noticeTimer: ReturnType<typeof setTimeout> | null = null

  const enabledKeywords = computed(() => keywords.getEnabledKeywords())
  const gate = useRunGate(state)
  const canRun = computed(() => gate.idle.value && folder.value.trim() !== '' && enabledKeywords.value.length > 0)

  function showNotice(text: string): void {
    notice.value = text
    if (noticeTimer) clearTimeout(noticeTimer)
    noticeTimer = setTimeout(() => {
      notice.value = ''
      noticeTimer = null
    }, NOTICE_MS)
  }
  onScopeDispose(() => {
    if (noticeTimer) clearTimeout(noticeTimer)
  })

  watch(recursive, (value) => {
    config.updateAdCleanerSettings({ recursive: value })
  })

  function selectDrive(d: DiskType): boolean {
    if (!config.hasAnySlotLoggedIn(d)) {
      showNotice(cleanerSignInFirst(d))
      return false
    }
    disk.value = d
    folder.value = rememberedFolder(d)
    binding.taskSession.resetRunState()
    binding.taskSession.clearTasks()
    return true
  }

  function pickFolder(picked: PickedFolder): void {
    // A cleaner starting from a folder id takes the id; the others the path.
    const byId = driveModule(disk.value).processorRoots.cleaner === 'id'
    const id = byId ? folderIdentifier(disk.value, picked) : asString(String(picked.path ?? '')) || folderIdentifier(disk.value, picked)
    folder.value = id
    const paths = Object.fromEntries(pathCleaners().map((d) => [`${d}FolderPath`, d === disk.value ? id : rememberedFolder(d)]))
    config.updateAdCleanerSettings({ ...paths, defaultFolderPath: id })
    void config.saveConfig()
    binding.addLog(`已选择${getDiskDisplayName(disk.value)}文件夹: ${id}`, 'info')
  }

  function run(): Promise<void> {
    if (!canRun.value) return Promise.resolve()
    return gate.guard(runOnce)
  }

  async function runOnce(): Promise<void> {
    const root = folder.value || '/'
    appEventBus.emit(TASK_EVENTS.executionStart)
    const toRow = (item: TargetItem) => binding.createTaskFromFile(item, { newName: displayFolder(root, item), detail: '等待删除' })
    try {
      const { scanError } = await binding.executeStandardFlow(
        root,
        {
          recursive: recursive.value,
          includeFolders: includeFolders.value,
          adKeywords: keywords.getEnabledKeywordStrings(),
          onProgress: (message, level) => binding.addLog(message, level ?? 'info'),
        },
        toRow,
        true,
        disk.value,
      )
      if (scanError !== undefined) binding.addLog(`清理失败: ${scanError}`, 'error')
    } catch (error) {
      const message = error instanceof Error ? error.message : ''
      binding.addLog(message ? `清理失败: ${message}` : '清理失败', 'error')
      state.finishTask()
    }
  }

  // A stop settles the run: the rows of deleted files stay, the rest read 未执行.
  function stop(): void {
    binding.handleStopTask()
  }

  return {
    binding,
    keywords,
    disk,
    folder,
    includeFolders,
    recursive,
    notice,
    enabledKeywords,
    canRun,
    showNotice,
    selectDrive,
    pickFolder,
    run,
    stop,
    pause: () => state.pauseTask(),
    resume: () => state.resumeTask(),
    clear: () => binding.handleClearTasks(),
    retryFailed: () => binding.retryFailedTasks(run),
  }
}
