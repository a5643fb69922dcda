// What the auto-sync page's parts share: the stores, the scheduler and the list's version.
import type { Reactive, Ref } from 'vue'
import type { getConfigService } from '../../config/access'
import type { ScheduledTaskService } from '../../config/scheduledTaskService'
import type { DiskType } from '../../config/driveIds'
import type { autoSyncRuntime, AutoSyncTask, createAutoSyncScheduler, RowPatch } from '../../sync'
import type { getTaskSession } from '../../tasks/taskSession'

export const FEATURE_ID = 'auto-sync'
export const LOG_PREFIX = 'auto-sync:'

export interface AutoSyncContext {
  config: ReturnType<typeof getConfigService>
  store: ScheduledTaskService
  runtime: typeof autoSyncRuntime
  session: ReturnType<typeof getTaskSession>
  scheduler: ReturnType<typeof createAutoSyncScheduler>
  version: Ref<number>
  rowPatches: Reactive<Map<string, RowPatch>>
  browserDrive: Ref<DiskType>
  /** The drive-state keys a group task keeps for its chosen folder, as the drives' pickers give them. */
  groupFolderKeys: string[]
  list: () => AutoSyncTask[]
  slotReady: (disk: DiskType, slotId: number) => boolean
  initServices: (disk: DiskType, slotId: number, options: { showCookiePrompt: boolean }) => Promise<boolean>
}
