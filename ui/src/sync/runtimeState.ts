// The in-memory run state of each auto-sync task, one map per drive. It
// vanishes with the application; the stored task keeps only `enabled`.
import { reactive } from 'vue'
import { stopManagedInterval } from '../bridge/globalTicker'
import { DEFAULT_DISK, DISK_TYPES, type DiskType } from '../config/driveIds'
import { taskDrive, type AutoSyncTask } from './taskModel'

export type RuntimeStatus = 'pending' | 'running' | 'post-processing' | 'success' | 'failed' | 'stopped'

export interface TaskRuntimeState {
  status: RuntimeStatus
  enabled: boolean
  timer: number | null
  nextRun?: string
  lastRun?: string
  abortController?: AbortController | null
  lastMessage?: string
  lastUpdatedCount?: number
  lastUpdatedFiles?: string[]
  linkValidationStatus?: string
  diskType: DiskType
}

export class DiskIsolatedTaskService {
  private readonly states = reactive(new Map(DISK_TYPES.map((disk) => [disk, new Map<string, TaskRuntimeState>()]))) as Map<DiskType, Map<string, TaskRuntimeState>>
  private current: DiskType = DEFAULT_DISK

  setCurrentDiskType(disk: DiskType): void {
    this.current = disk
  }

  getCurrentDiskType(): DiskType {
    return this.current
  }

  private map(disk?: DiskType): Map<string, TaskRuntimeState> {
    return this.states.get(disk ?? this.current)!
  }

  getTaskState(id: string, disk?: DiskType): TaskRuntimeState | undefined {
    return this.map(disk).get(id)
  }

  setTaskState(id: string, fields: Partial<TaskRuntimeState>, disk?: DiskType): TaskRuntimeState {
    const drive = disk ?? this.current
    const states = this.map(drive)
    if (!states.has(id)) states.set(id, { status: 'pending', enabled: false, timer: null, diskType: drive })
    const state = states.get(id)!
    Object.assign(state, fields)
    return state
  }

  startTask(id: string, timer: number, disk?: DiskType): void {
    this.setTaskState(id, { status: 'running', enabled: true, timer, lastRun: new Date().toISOString() }, disk)
  }

  stopTask(id: string, disk?: DiskType): void {
    const state = this.getTaskState(id, disk)
    stopManagedInterval(state?.timer ?? null)
    if (state?.abortController && !state.abortController.signal.aborted) state.abortController.abort()
    this.setTaskState(id, { status: 'stopped', enabled: false, timer: null, abortController: null, lastMessage: undefined, lastUpdatedCount: undefined }, disk)
  }

  updateNextRun(id: string, iso: string, disk?: DiskType): void {
    this.setTaskState(id, { nextRun: iso }, disk)
  }

  removeTaskRuntime(id: string, disk?: DiskType): void {
    const state = this.getTaskState(id, disk)
    stopManagedInterval(state?.timer ?? null)
    state?.abortController?.abort()
    this.map(disk).delete(id)
  }

  getTaskDiskType(task: Pick<AutoSyncTask, 'diskType' | 'config'>): DiskType {
    return taskDrive(task, this.current)
  }

  /** Started: a live timer and not stopped. */
  isStarted(id: string, disk?: DiskType): boolean {
    const state = this.getTaskState(id, disk)
    return !!state && state.timer !== null && state.status !== 'stopped'
  }
}
