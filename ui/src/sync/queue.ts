// The one auto-sync run queue: first in, first out, one run at a time for
// every task of every drive. A task already waiting or running is not
// queued again, so a slow run never piles up ticks behind it.
import { messageOf } from '../bridge/errors'
import type { AutoSyncTask } from './taskModel'

export interface AutoSyncQueueOptions {
  maxConcurrent?: number
  /** The stored task by id (edits made while it waited apply); nothing when deleted. */
  getLatestTask(id: string): AutoSyncTask | undefined
  runTask(task: AutoSyncTask): Promise<unknown>
  log?(text: string): void
}

export class AutoSyncQueue {
  private readonly waiting: string[] = []
  private readonly running = new Set<string>()
  private runningTaskCount = 0
  private readonly maxConcurrent: number

  constructor(private readonly options: AutoSyncQueueOptions) {
    this.maxConcurrent = options.maxConcurrent ?? 1
  }

  /** Queues the task; false when it is already waiting or running. */
  enqueue(task: Pick<AutoSyncTask, 'id'>): boolean {
    if (this.waiting.includes(task.id) || this.running.has(task.id)) return false
    this.waiting.push(task.id)
    void this.process()
    return true
  }

  /** Drops a waiting task (deleted or stopped before its turn). */
  remove(id: string): void {
    const at = this.waiting.indexOf(id)
    if (at >= 0) this.waiting.splice(at, 1)
  }

  isQueued(id: string): boolean {
    return this.waiting.includes(id) || this.running.has(id)
  }

  get size(): number {
    return this.waiting.length
  }

  private async process(): Promise<void> {
    if (this.runningTaskCount >= this.maxConcurrent) return
    const id = this.waiting.shift()
    if (id === undefined) return
    this.runningTaskCount++
    this.running.add(id)
    try {
      const task = this.options.getLatestTask(id)
      if (task) await this.options.runTask(task)
    } catch (error) {
      this.options.log?.(`[AutoSyncQueue] 任务执行失败: ${messageOf(error)}`)
    } finally {
      this.running.delete(id)
      this.runningTaskCount--
      if (this.waiting.length > 0) void this.process()
    }
  }
}
