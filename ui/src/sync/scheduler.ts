// The auto-sync scheduler: one ticker entry per started task, each tick
// queueing the task into the one run queue; start, stop, start-all,
// stop-all, clear-all, and stopping the tasks of a slot that signed out.
import { startManagedInterval, stopManagedInterval } from '../bridge/globalTicker'
import { driveModule } from '../drives'
import type { DiskType } from '../config/driveIds'
import type { ScheduledTaskService } from '../config/scheduledTaskService'
import { AutoSyncQueue } from './queue'
import type { DiskIsolatedTaskService } from './runtimeState'
import { runAutoSyncTask, type RunDeps, type RunOutcome } from './runTask'
import { boundSlot, engineOf, frequencyIntervalMs, type AutoSyncTask } from './taskModel'

export interface SchedulerDeps extends Omit<RunDeps, 'tasks' | 'runtime' | 'initServices'> {
  tasks: Pick<ScheduledTaskService, 'getTaskById' | 'updateTask' | 'deleteTask'>
  runtime: DiskIsolatedTaskService
  /** The stored tasks, in order. */
  list(): AutoSyncTask[]
  initServices(disk: DiskType, slotId: number, options: { showCookiePrompt: boolean }): Promise<boolean>
  /** The list's version changed (rows to rebuild). */
  bumpVersion(): void
  notify?(kind: 'success' | 'warning' | 'info', text: string): void
}

export interface BatchAnswer {
  changed: number
  action: 'start' | 'enable' | 'disable'
}

export function createAutoSyncScheduler(deps: SchedulerDeps) {
  const { runtime, tasks } = deps
  const driveOf = (task: AutoSyncTask) => runtime.getTaskDiskType(task)
  const slotOf = (task: AutoSyncTask, disk: DiskType) => boundSlot(task) ?? deps.activeSlot(disk)
  const isStarted = (task: AutoSyncTask) => runtime.isStarted(task.id, driveOf(task))

  async function runTask(task: AutoSyncTask): Promise<RunOutcome | null> {
    const disk = driveOf(task)
    // Stopped while it waited its turn.
    if (runtime.getTaskState(task.id, disk)?.status === 'stopped') return null
    if (!(await deps.initServices(disk, slotOf(task, disk), { showCookiePrompt: false }))) {
      console.warn(`[AutoSync] 任务 ${task.id} 的账号未就绪，跳过本次运行`)
      return null
    }
    return runAutoSyncTask(task, disk, {
      ...deps,
      initServices: (drive, slot) => deps.initServices(drive, slot, { showCookiePrompt: false }),
    })
  }

  const queue = new AutoSyncQueue({ maxConcurrent: 1, getLatestTask: (id) => tasks.getTaskById(id) as AutoSyncTask | undefined, runTask })

  function enqueueTask(task: AutoSyncTask): boolean {
    return queue.enqueue(task)
  }

  function onTaskTick(id: string): void {
    const task = tasks.getTaskById(id) as AutoSyncTask | undefined
    if (!task) return
    if (runtime.getTaskState(id, driveOf(task))?.status === 'stopped') return
    queue.enqueue(task)
  }

  async function startTaskTimer(task: AutoSyncTask, disk: DiskType, intervalMs: number): Promise<void> {
    stopManagedInterval(runtime.getTaskState(task.id, disk)?.timer ?? null)
    const timer = startManagedInterval(() => onTaskTick(task.id), intervalMs)
    runtime.startTask(task.id, timer, disk)
    await tasks.updateTask(task.id, { enabled: true })
    // Stopped while its start was being stored: the stop's flag is the last word.
    if (runtime.getTaskState(task.id, disk)?.status === 'stopped') {
      await tasks.updateTask(task.id, { enabled: false })
      deps.bumpVersion()
      return
    }
    deps.bumpVersion()
    runtime.updateNextRun(task.id, new Date(Date.now() + intervalMs).toISOString(), disk)
    onTaskTick(task.id)
  }

  async function stopTaskTimer(task: AutoSyncTask): Promise<void> {
    const disk = driveOf(task)
    runtime.stopTask(task.id, disk)
    queue.remove(task.id)
    await tasks.updateTask(task.id, { enabled: false })
    deps.updateRow(task.id, { status: 'pending', subStatus: '' })
    deps.bumpVersion()
  }

  // Counts stop-alls, so a start-all under way starts nothing after one.
  let stopAllCount = 0

  async function toggleTask(task: AutoSyncTask, stoppedMeanwhile: () => boolean = () => false): Promise<boolean> {
    if (isStarted(task)) {
      await stopTaskTimer(task)
      return true
    }
    const disk = driveOf(task)
    if (!(await deps.initServices(disk, slotOf(task, disk), { showCookiePrompt: true }))) {
      console.warn(`[AutoSync] 任务 ${task.id} 无法启动：账号未就绪`)
      return false
    }
    if (stoppedMeanwhile()) return false
    await startTaskTimer(task, disk, frequencyIntervalMs(task.config?.frequency))
    return true
  }

  async function startAllTasks(): Promise<BatchAnswer> {
    let changed = 0
    const began = stopAllCount
    const stopped = () => stopAllCount !== began
    for (const task of deps.list()) {
      if (stopped()) break
      if (isStarted(task)) continue
      try {
        if (await toggleTask(task, stopped)) changed++
      } catch (error) {
        console.error('[autoSyncBatch] startTask failed for one task:', error)
      }
    }
    return { changed, action: 'start' }
  }

  async function stopAllTasks(): Promise<number> {
    stopAllCount++
    // Every task stops and leaves the queue at once, before the first write,
    // so none waiting behind the running one starts meanwhile.
    const chosen = deps.list().filter((task) => isStarted(task) || task.enabled)
    for (const task of chosen) {
      runtime.stopTask(task.id, driveOf(task))
      queue.remove(task.id)
    }
    deps.bumpVersion()
    // All flags change at once, so one save (or two) stores them, not one per task.
    await Promise.all(chosen.map((task) => tasks.updateTask(task.id, { enabled: false })))
    deps.bumpVersion()
    return chosen.length
  }

  async function toggleAllTasks(allEnabled: boolean): Promise<BatchAnswer> {
    let changed = 0
    if (!allEnabled) {
      const began = stopAllCount
      const stopped = () => stopAllCount !== began
      for (const task of deps.list()) {
        if (stopped()) break
        if (isStarted(task) || task.enabled) continue
        try {
          if (await toggleTask(task, stopped)) changed++
        } catch (error) {
          console.error('[autoSyncBatch] startTask failed for one task:', error)
        }
      }
      return { changed, action: 'enable' }
    }
    changed = await stopAllTasks()
    return { changed, action: 'disable' }
  }

  async function clearAllTasks(): Promise<number> {
    const all = [...deps.list()]
    for (const task of all) {
      if (task.enabled) await tasks.updateTask(task.id, { enabled: false })
      queue.remove(task.id)
      runtime.removeTaskRuntime(task.id, driveOf(task))
    }
    for (const task of all) await tasks.deleteTask(task.id)
    deps.bumpVersion()
    return all.length
  }

  /** Edited: its timer stops and it waits, not started, until the user starts it again. */
  function resetEdited(task: AutoSyncTask): void {
    const disk = driveOf(task)
    stopManagedInterval(runtime.getTaskState(task.id, disk)?.timer ?? null)
    queue.remove(task.id)
    runtime.setTaskState(task.id, { status: 'pending', enabled: false, timer: null }, disk)
    deps.bumpVersion()
  }

  /** Deleted: its timer, state and queue place go. */
  function forget(task: AutoSyncTask): void {
    queue.remove(task.id)
    runtime.removeTaskRuntime(task.id, driveOf(task))
  }

  /** A slot signed out: its services go and every task bound to it stops. */
  async function onSlotLogout(disk: DiskType, slotId: number): Promise<number> {
    ;(deps.engineFor ?? engineOf)(disk)?.forget(slotId)
    let disabled = 0
    for (const task of deps.list()) {
      if (driveOf(task) !== disk) continue
      if (slotOf(task, disk) !== slotId) continue
      runtime.stopTask(task.id, disk)
      queue.remove(task.id)
      if (task.enabled) {
        await tasks.updateTask(task.id, { enabled: false })
        disabled++
      }
    }
    if (disabled > 0) {
      deps.notify?.('warning', `${driveModule(disk).catalogue.shortName}网盘账号 ${slotId} 已登出，已自动停用 ${disabled} 个绑定该账号的同步任务`)
    }
    deps.bumpVersion()
    return disabled
  }

  return { enqueueTask, toggleTask, startAllTasks, toggleAllTasks, stopAllTasks, clearAllTasks, resetEdited, forget, onSlotLogout, isStarted, queue }
}

export type AutoSyncScheduler = ReturnType<typeof createAutoSyncScheduler>
