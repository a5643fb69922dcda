// Auto-sync: tasks kept in step with shares on a schedule (one run queue for
// every drive, one engine per drive declared by its drive module).
import { DiskIsolatedTaskService } from './runtimeState'

export { DiskIsolatedTaskService, type TaskRuntimeState, type RuntimeStatus } from './runtimeState'
export { AutoSyncQueue } from './queue'
export { createAutoSyncScheduler, type AutoSyncScheduler, type SchedulerDeps } from './scheduler'
export { runAutoSyncTask, isFatalSyncError, needsManualFirstSave, type RunDeps, type LifecycleEvent, type RowPatch } from './runTask'
export * from './taskModel'
export * from './importExport'

/** The run state of every task, kept while the application runs (the page may be rebuilt). */
export const autoSyncRuntime = new DiskIsolatedTaskService()

const HIDDEN_PREFIXES = ['[Task]', '[AutoSync]', '回填旧任务账号槽位失败', '保存迅雷同步游标失败', '保存群组游标失败', '群组游标已更新:', '⚠️ 链接校验服务异常', '正在检测分享类型', '正在检查订阅状态', '用户未订阅', '用户已订阅', '订阅成功', '自动订阅失败', '找到订阅:', '未找到该分享的订阅信息']

/** Whether a run line belongs in the task's log. */
export function keepsInTaskLog(text: string): boolean {
  const line = text.trim()
  if (line === '同步异常' || line === '检测到普通分享，使用API增量模式') return false
  if (/^(获取更新\.\.\.|检测分享类型\.\.\.)\s+\d+\/\d+$/.test(line)) return false
  return !HIDDEN_PREFIXES.some((prefix) => line.startsWith(prefix))
}
