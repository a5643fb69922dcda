// What an auto-sync task is: the stored record (one of `scheduledTasks`),
// its config, its frequencies and the drive it belongs to.
import { driveModules, findDriveModule, type DriveModule } from '../drives'
import type { DiskType } from '../config/driveIds'
import type { DriveAutoSync } from '../drives/autoSync'
import type { ScheduledTask, ScheduledTaskService } from '../config/scheduledTaskService'

export interface LastSyncRun {
  health: 'idle' | 'error' | 'disabled'
  resultSummary: string
  updatedCount: number
  lastRunAt: number
  nextRunAt: number | null
}

/**
 * The config keys auto-sync reads and writes; every one optional. A stored
 * task may hold more (its drive's fields at the top, in the older shape):
 * they are kept as they are, read only through `olderKeys`.
 */
export type AutoSyncTaskConfig = {
  folderPath?: string
  recursive?: boolean
  shareUrl?: string
  targetPath?: string
  targetPathDisplay?: string
  sourceSharePath?: string
  extractCode?: string
  frequency?: string
  enableRename?: boolean
  cleanAds?: boolean
  remark?: string
  slotId?: number
  skipExisting?: boolean
  syncMode?: string
  groupGid?: string
  groupName?: string
  groupCursor?: number
  sinceDays?: number
  /** The task's drive's own record (chosen folder ids, known ids, cursors), read and written only by that drive's engine. */
  driveState?: Record<string, unknown>
  lastSyncRun?: LastSyncRun
}

export type AutoSyncTask = ScheduledTask & { config?: AutoSyncTaskConfig }

export const ROOT_TARGET = '根目录'

/** The shared task fields a group folder choice may set (dropped when a group task is edited). */
export const GROUP_FOLDER_FIELDS: readonly string[] = ['sourceSharePath', 'shareUrl']

const FREQUENCIES: Record<string, { ms: number; label: string }> = {
  '1minute': { ms: 60_000, label: '每1分钟' },
  '3minutes': { ms: 180_000, label: '每3分钟' },
  hourly: { ms: 3_600_000, label: '每小时' },
  daily: { ms: 86_400_000, label: '每天' },
  '3days': { ms: 259_200_000, label: '每3天' },
}

export function frequencyIntervalMs(frequency: unknown): number {
  return FREQUENCIES[String(frequency)]?.ms ?? FREQUENCIES.daily.ms
}

export function frequencyLabel(frequency: unknown): string {
  return FREQUENCIES[String(frequency)]?.label ?? FREQUENCIES.daily.label
}

/** The interval schedule stored with a task of that frequency. */
export function scheduleOf(frequency: unknown): { type: 'interval'; value: string } {
  return { type: 'interval', value: String(frequencyIntervalMs(frequency)) }
}

/**
 * The drive whose task a share link becomes, by the drives' own link rules
 * (a drive may hand its links to another drive's auto-sync); null for none.
 */
export function linkDrive(link: string): DriveModule | null {
  const text = link.trim()
  if (!text) return null
  const owner = driveModules().find((module) => module.shareLinks.occurrences(text).length > 0 || module.shareLinks.shareKey(text) !== null)
  if (!owner) return null
  return owner.shareLinks.syncedBy ? (findDriveModule(owner.shareLinks.syncedBy) ?? owner) : owner
}

/** The task's drive: the stored one, else the drive of its link, else `fallback`. */
export function taskDrive(task: Pick<AutoSyncTask, 'diskType' | 'config'>, fallback: DiskType): DiskType {
  const stored = findDriveModule(task.diskType)
  if (stored) return stored.id
  return linkDrive(String(task.config?.shareUrl ?? ''))?.id ?? fallback
}

/** The drive's auto-sync engine; null when its tasks never run. */
export function engineOf(disk: DiskType): DriveAutoSync | null {
  return findDriveModule(disk)?.autoSync ?? null
}

/** The slot a task is bound to: its `slotId` when a positive number, else null. */
export function boundSlot(task: Pick<AutoSyncTask, 'config'>): number | null {
  const slot = Number(task.config?.slotId)
  return Number.isInteger(slot) && slot > 0 ? slot : null
}

/**
 * Whether `task` already syncs this share link into this target (as typed)
 * from this sub-folder: the rule that refuses adding "已存在相同的同步任务".
 */
export function isSameShareTask(task: Pick<AutoSyncTask, 'config'>, wanted: { shareUrl: string; targetPath: string; sourceSharePath?: string }): boolean {
  return task.config?.shareUrl === wanted.shareUrl && task.config?.targetPath === wanted.targetPath && String(task.config?.sourceSharePath ?? '') === (wanted.sourceSharePath ?? '')
}

/** Whether the task follows a group's shares rather than one share link. */
export function isGroupTask(task: Pick<AutoSyncTask, 'config'>): boolean {
  return task.config?.syncMode === 'group'
}

/** The task's group watermark; 0 when absent or not a finite number. */
export function groupCursorOf(task: Pick<AutoSyncTask, 'config'>): number {
  const cursor = Number(task.config?.groupCursor)
  return Number.isFinite(cursor) ? cursor : 0
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value)

/** Every key a stored config holds, the named ones and those of the older shape. */
const olderKeys = (config: Readonly<AutoSyncTaskConfig> | undefined): Readonly<Record<string, unknown>> => config ?? {}

/**
 * The drive's own record of a task: `driveState`, over the keys of it that
 * tasks saved before it had its own field kept at the top of the config.
 */
export function driveStateOf(config: Readonly<AutoSyncTaskConfig> | undefined, disk: DiskType): Record<string, unknown> {
  const state: Record<string, unknown> = {}
  const top = olderKeys(config)
  for (const key of engineOf(disk)?.stateKeys ?? []) if (top[key] !== undefined) state[key] = top[key]
  return { ...state, ...(isRecord(config?.driveState) ? config.driveState : {}) }
}

/**
 * The config with `fields` merged into the drive's record (an undefined
 * field is removed) and the drive's keys of the older shape moved in from
 * the top; `driveState` is left out while the record is empty.
 */
export function withDriveState(config: Readonly<AutoSyncTaskConfig>, disk: DiskType, fields: Record<string, unknown> = {}): AutoSyncTaskConfig {
  const state = { ...driveStateOf(config, disk), ...fields }
  for (const key of Object.keys(state)) if (state[key] === undefined) delete state[key]
  const next: AutoSyncTaskConfig = { ...config }
  const top = next as Record<string, unknown>
  for (const key of engineOf(disk)?.stateKeys ?? []) delete top[key]
  delete next.driveState
  if (Object.keys(state).length > 0) next.driveState = state
  return next
}

/** Whether the config still keeps some of the drive's record at its top (the older shape). */
export function hasOlderShape(config: Readonly<AutoSyncTaskConfig> | undefined, disk: DiskType): boolean {
  const top = olderKeys(config)
  return (engineOf(disk)?.stateKeys ?? []).some((key) => top[key] !== undefined)
}

/**
 * Rewrites the tasks saved in the older shape into the current one (each
 * with its drive's fields moved under `driveState`, nothing else changed);
 * answers how many were rewritten.
 */
export async function adoptCurrentShape(
  tasks: Pick<ScheduledTaskService, 'getTaskById' | 'updateTask'>,
  list: readonly AutoSyncTask[],
  driveOf: (task: AutoSyncTask) => DiskType,
): Promise<number> {
  let rewritten = 0
  for (const listed of list) {
    // Each task is read again: an earlier rewrite may have been awaited meanwhile.
    const task = tasks.getTaskById(listed.id) as AutoSyncTask | undefined
    if (!task) continue
    const disk = driveOf(task)
    if (!hasOlderShape(task.config, disk)) continue
    if (await tasks.updateTask(task.id, { config: withDriveState(task.config ?? {}, disk) })) rewritten++
  }
  return rewritten
}
