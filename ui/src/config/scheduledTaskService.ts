// The scheduled jobs of config.json (`scheduledTasks`), created and run by
// auto-sync, with light snapshots of them in the browser's local storage.
import { computed, reactive, type ComputedRef } from 'vue'
import { startNamedInterval, stopNamedInterval } from '../bridge/globalTicker'
import { getConfigService } from './access'
import type { ConfigService } from './ConfigService'
import { deepCopy, isPlainObject } from './merge'

export const TASK_STATES_KEY = 'lumdra-task-states'
export const TASK_SNAPSHOT_KEY = 'lumdra-task-snapshot'
export const TASK_SNAPSHOTS_KEY = 'lumdra-task-snapshots'
export const HEALTH_CHECK_NAME = 'scheduledTasks:healthCheck'
export const SNAPSHOT_NAME = 'scheduledTasks:snapshot'
export const HEALTH_CHECK_MS = 30_000
export const SNAPSHOT_MS = 300_000
export const MAINTENANCE_EVERY_MS = 300_000
export const SNAPSHOT_HISTORY = 5
/** Snapshots younger than this restore the run state at start. */
export const RESTORE_WINDOW_MS = 2 * 3600_000
const HOUR = 3600_000
const DAY = 24 * HOUR

export interface TaskSchedule {
  type: 'interval' | 'cron' | (string & {})
  value: string
}

export interface ScheduledTask {
  id: string
  name: string
  type: string
  enabled: boolean
  schedule: TaskSchedule
  status?: string
  lastRun?: string | null
  nextRun?: string | null
  createdAt?: string
  updatedAt?: string
  /** The drive the task's runs act on. */
  diskType?: string
  config?: Record<string, unknown>
}

interface TaskSnapshotEntry {
  id: string
  name: string
  enabled: boolean
  status?: string
  lastRun?: string | null
  nextRun?: string | null
  config?: Record<string, unknown>
}

interface TaskSnapshot {
  timestamp: string
  tasks: TaskSnapshotEntry[]
  runningTasks: string[]
}

export function newTaskId(prefix = 'task', now = Date.now()): string {
  const random = Array.from({ length: 9 }, () => Math.floor(Math.random() * 36).toString(36)).join('')
  return `${prefix}-${now}-${random}`
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === ''

export class ScheduledTaskService {
  private static instance: ScheduledTaskService | null = null

  static getInstance(): ScheduledTaskService {
    return (ScheduledTaskService.instance ??= new ScheduledTaskService())
  }

  static resetInstanceForTests(): void {
    ScheduledTaskService.instance?.cleanup()
    ScheduledTaskService.instance = null
  }

  private readonly running = reactive(new Set<string>())
  private readonly runningList = computed(() => [...this.running])
  private lastMaintenance = 0
  private readonly onUnload = () => this.writeUnloadState()
  private readonly ready: Promise<void>

  constructor(private readonly config: ConfigService = getConfigService()) {
    // Page-wide: they run until cleanup, not until the page that first asked for the service unmounts.
    startNamedInterval(HEALTH_CHECK_NAME, HEALTH_CHECK_MS, () => this.maintain())
    startNamedInterval(SNAPSHOT_NAME, SNAPSHOT_MS, () => this.rotateSnapshot())
    globalThis.addEventListener?.('beforeunload', this.onUnload)
    this.ready = this.config.waitForInitialization().then(() => this.restoreFromSnapshot())
  }

  /** Settles once the run state of a recent snapshot is back in the tasks. */
  whenReady(): Promise<void> {
    return this.ready
  }

  private list(): ScheduledTask[] {
    const doc = this.config.getConfig() as Record<string, unknown>
    if (!Array.isArray(doc.scheduledTasks)) doc.scheduledTasks = []
    return doc.scheduledTasks as ScheduledTask[]
  }

  getTasks(): ComputedRef<ScheduledTask[]> {
    return computed(() => this.list())
  }

  getEnabledTasks(): ComputedRef<ScheduledTask[]> {
    return computed(() => this.list().filter((task) => task.enabled))
  }

  getRunningTasks(): ComputedRef<string[]> {
    return this.runningList
  }

  getTaskById(id: string): ScheduledTask | undefined {
    return this.list().find((task) => task.id === id)
  }

  async addTask(task: Omit<ScheduledTask, 'id'> & { id?: string }): Promise<ScheduledTask> {
    const now = new Date().toISOString()
    const stored: ScheduledTask = {
      ...deepCopy(task),
      id: newTaskId(),
      nextRun: this.calculateNextRun((task as ScheduledTask).schedule),
      createdAt: now,
      updatedAt: now,
    } as ScheduledTask
    this.list().push(stored)
    await this.config.saveConfig()
    return this.getTaskById(stored.id)!
  }

  async updateTask(id: string, partial: Partial<ScheduledTask>): Promise<boolean> {
    const tasks = this.list()
    const index = tasks.findIndex((task) => task.id === id)
    if (index < 0) return false
    const next: ScheduledTask = { ...tasks[index], ...deepCopy(partial), id, updatedAt: new Date().toISOString() }
    if (partial.schedule) next.nextRun = this.calculateNextRun(partial.schedule)
    tasks[index] = next
    await this.config.saveConfig()
    return true
  }

  async deleteTask(id: string): Promise<boolean> {
    const tasks = this.list()
    const index = tasks.findIndex((task) => task.id === id)
    if (index < 0) return false
    tasks.splice(index, 1)
    this.running.delete(id)
    await this.config.saveConfig()
    return true
  }

  async toggleTask(id: string): Promise<boolean> {
    const task = this.getTaskById(id)
    if (!task) return false
    task.enabled = !task.enabled
    if (task.enabled) task.nextRun = this.calculateNextRun(task.schedule)
    task.updatedAt = new Date().toISOString()
    await this.config.saveConfig()
    return true
  }

  calculateNextRun(schedule: TaskSchedule | undefined): string {
    const now = Date.now()
    if (schedule?.type === 'interval') return new Date(now + parseInt(String(schedule.value), 10)).toISOString()
    if (schedule?.type === 'cron') {
      const next = new Date(now)
      next.setHours(24, 0, 0, 0)
      return next.toISOString()
    }
    return new Date(now + DAY).toISOString()
  }

  validateTask(task: Partial<ScheduledTask>): { valid: boolean; errors: string[] } {
    const errors: string[] = []
    if (blank(task.name)) errors.push('任务名称不能为空')
    if (!task.type) errors.push('必须选择任务类型')
    if (!task.schedule?.type) errors.push('必须选择调度类型')
    if (blank(task.schedule?.value)) errors.push('调度配置不能为空')
    if (task.schedule?.type === 'interval') {
      const value = Number(task.schedule.value)
      if (Number.isNaN(value) || value < 60_000) errors.push('间隔时间必须大于等于1分钟')
    }
    if (blank(task.config?.folderPath)) errors.push('文件夹路径不能为空')
    return { valid: errors.length === 0, errors }
  }

  getStats(): { total: number; enabled: number; disabled: number; running: number; byType: Record<string, number> } {
    const tasks = this.list()
    const byType: Record<string, number> = {}
    for (const task of tasks) byType[task.type] = (byType[task.type] ?? 0) + 1
    const enabled = tasks.filter((task) => task.enabled).length
    return { total: tasks.length, enabled, disabled: tasks.length - enabled, running: this.running.size, byType }
  }

  /** Marks a task as running in this service (auto-sync keeps its own state). */
  markRunning(id: string, running: boolean): void {
    if (running) this.running.add(id)
    else this.running.delete(id)
  }

  cleanup(): void {
    stopNamedInterval(HEALTH_CHECK_NAME)
    stopNamedInterval(SNAPSHOT_NAME)
    this.running.clear()
    this.appendSnapshot()
    globalThis.removeEventListener?.('beforeunload', this.onUnload)
  }

  // ---- snapshots ------------------------------------------------------

  private readHistory(): TaskSnapshot[] {
    const text = storage()?.getItem(TASK_SNAPSHOTS_KEY)
    if (!text) return []
    const value: unknown = JSON.parse(text)
    if (!Array.isArray(value)) throw new Error('snapshot history is not a list')
    return value as TaskSnapshot[]
  }

  private lightSnapshot(): TaskSnapshot {
    return {
      timestamp: new Date().toISOString(),
      tasks: this.list()
        .filter((task) => task.enabled)
        .map((task) => ({
          id: task.id,
          name: task.name,
          enabled: task.enabled,
          status: task.status,
          lastRun: task.lastRun,
          nextRun: task.nextRun,
          config: {
            shareUrl: task.config?.shareUrl,
            targetPath: task.config?.targetPath,
            frequency: task.config?.frequency,
          },
        })),
      runningTasks: [...this.running].slice(0, 10),
    }
  }

  private appendSnapshot(): void {
    try {
      const history = this.readHistory()
      history.push(this.lightSnapshot())
      storage()?.setItem(TASK_SNAPSHOTS_KEY, JSON.stringify(history.slice(-SNAPSHOT_HISTORY)))
    } catch (error) {
      console.warn('保存快照失败:', error)
      this.pruneHistory()
    }
  }

  private rotateSnapshot(): void {
    this.appendSnapshot()
  }

  private pruneHistory(): void {
    try {
      const history = this.readHistory()
      const cutoff = Date.now() - DAY
      const kept = history.filter((snapshot) => Date.parse(snapshot.timestamp) >= cutoff)
      if (kept.length < history.length) {
        storage()?.setItem(TASK_SNAPSHOTS_KEY, JSON.stringify(kept))
        console.log(`清理了 ${history.length - kept.length} 个过期快照`)
      }
    } catch (error) {
      console.warn('清理快照失败:', error)
      try {
        storage()?.removeItem(TASK_SNAPSHOTS_KEY)
      } catch {
        // storage switched off
      }
    }
  }

  private maintain(): void {
    const now = Date.now()
    if (now - this.lastMaintenance < MAINTENANCE_EVERY_MS) return
    this.lastMaintenance = now
    this.pruneHistory()
    const stale = this.list().filter((task) => {
      const last = task.lastRun ? Date.parse(task.lastRun) : NaN
      return !task.enabled && !Number.isNaN(last) && now - last > 7 * DAY
    }).length
    if (stale > 0) console.log(`发现 ${stale} 个可清理的过期任务`)
  }

  private writeUnloadState(): void {
    try {
      const tasks = this.list()
      storage()?.setItem(
        TASK_STATES_KEY,
        JSON.stringify(tasks.map((t) => ({ id: t.id, enabled: t.enabled, lastRun: t.lastRun, nextRun: t.nextRun, status: t.status }))),
      )
      const snapshot: TaskSnapshot = {
        timestamp: new Date().toISOString(),
        tasks: tasks.map((t) => ({
          id: t.id,
          name: t.name,
          enabled: t.enabled,
          status: t.status,
          lastRun: t.lastRun,
          nextRun: t.nextRun,
          config: t.config,
        })),
        runningTasks: [...this.running],
      }
      storage()?.setItem(TASK_SNAPSHOT_KEY, JSON.stringify(snapshot))
    } catch (error) {
      console.warn('保存任务状态失败:', error)
    }
  }

  /** The newest readable snapshot younger than the restore window, full or light. */
  private recentSnapshot(): TaskSnapshot | null {
    const candidates: TaskSnapshot[] = []
    try {
      const text = storage()?.getItem(TASK_SNAPSHOT_KEY)
      if (text) candidates.push(JSON.parse(text) as TaskSnapshot)
    } catch {
      // an unreadable full snapshot is passed over
    }
    try {
      candidates.push(...this.readHistory())
    } catch {
      // so is an unreadable history
    }
    const now = Date.now()
    let best: TaskSnapshot | null = null
    for (const snapshot of candidates) {
      if (!isPlainObject(snapshot) || !Array.isArray(snapshot.tasks)) continue
      const at = Date.parse(String(snapshot.timestamp))
      if (Number.isNaN(at) || now - at >= RESTORE_WINDOW_MS || at > now) continue
      if (!best || at > Date.parse(best.timestamp)) best = snapshot
    }
    return best
  }

  /** Puts status, lastRun and nextRun back into the tasks that a recent snapshot had enabled. */
  private async restoreFromSnapshot(): Promise<void> {
    const snapshot = this.recentSnapshot()
    if (!snapshot) return
    for (const entry of snapshot.tasks) {
      if (!isPlainObject(entry) || entry.enabled !== true) continue
      const task = this.getTaskById(String(entry.id))
      if (!task) continue
      // A task changed after the snapshot was taken is newer in the file.
      const changedAt = task.updatedAt ? Date.parse(task.updatedAt) : NaN
      if (!Number.isNaN(changedAt) && changedAt > Date.parse(snapshot.timestamp)) continue
      const changes: Partial<ScheduledTask> = {}
      for (const key of ['status', 'lastRun', 'nextRun'] as const) {
        if (entry[key] !== undefined && entry[key] !== task[key]) changes[key] = entry[key] as never
      }
      if (Object.keys(changes).length === 0) continue
      try {
        await this.updateTask(task.id, changes)
      } catch (error) {
        console.warn('恢复任务状态失败:', error)
      }
    }
  }
}
