// The auto-sync task list's rows: status, next run and each task's account button.
import { computed, watch } from 'vue'
import { findDriveModule } from '../../drives'
import type { DiskType } from '../../config/driveIds'
import { ROOT_TARGET, boundSlot, frequencyLabel, isGroupTask, type AutoSyncTask } from '../../sync'
import type { TaskItem } from '../../tasks/types'
import type { AutoSyncContext } from './autoSyncContext'

const pad = (n: number) => String(n).padStart(2, '0')
const hhmm = (ms: number) => {
  const d = new Date(ms)
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`
}

/** The row's account button: the drive icon and the bound slot's badge. */
export interface AccountBadge {
  icon: string
  alt: string
  /** The slot number, or "?" for a task bound to no slot. */
  badge: string
  /** The drive's badge colour; none for the theme's, and none without a slot (grey). */
  badgeColor?: string
  bound: boolean
  /** False when the bound slot is signed out: the button is greyed. */
  signedIn: boolean
  title: string
}

export const ACCOUNT_MENU_HINT = '左键/右键打开操作菜单'

export function shortShareLink(link: string): string {
  const short = link.replace(/^https?:\/\/[^/]+/, '')
  return short.length > 30 ? `${short.slice(0, 30)}...` : short
}

export function useAutoSyncRows({ config, runtime, session, scheduler, version, rowPatches, list }: AutoSyncContext) {
  function rowOf(task: AutoSyncTask, index: number): TaskItem {
    const cfg = task.config ?? {}
    const disk = runtime.getTaskDiskType(task)
    const state = runtime.getTaskState(task.id, disk)
    const patch = rowPatches.get(task.id) ?? {}
    const last = cfg.lastSyncRun
    let status: TaskItem['status'] =
      state?.status === 'failed' ? 'error'
        : state?.status === 'running' ? 'processing'
          : state?.status === 'post-processing' ? 'post-processing'
            : state?.status === 'stopped' ? 'cancelled'
              : state?.status === 'success' ? 'success'
                : task.enabled ? 'pending' : 'cancelled'
    if (patch.status && state && state.status !== 'stopped' && state.timer !== null) status = patch.status as TaskItem['status']
    let subStatus =
      status === 'processing' || status === 'post-processing'
        ? (state?.lastMessage ?? patch.subStatus ?? '')
        : last?.resultSummary
          ? `${last.lastRunAt > 0 ? `上次 ${hhmm(last.lastRunAt)} · ` : ''}${last.resultSummary}`
          : task.enabled ? '尚未同步（启用后按频率自动运行）' : '未启用'
    let error: string | undefined
    if (status === 'error') {
      error = '同步失败'
      if (!subStatus || subStatus.startsWith('上次')) subStatus = last?.resultSummary || state?.lastMessage || '同步失败'
    }
    const nextAt = last?.nextRunAt && last.nextRunAt > 0 ? last.nextRunAt : state?.nextRun ? Date.parse(state.nextRun) : 0
    const started = scheduler.isStarted(task)
    return {
      id: task.id,
      index: index + 1,
      name: String(cfg.remark || (isGroupTask(task) ? `群组 · ${cfg.groupName || cfg.groupGid || ''}` : shortShareLink(String(cfg.shareUrl ?? '')))),
      newName: String(cfg.targetPathDisplay || cfg.targetPath || ROOT_TARGET),
      thirdColumn: frequencyLabel(cfg.frequency),
      fourthColumn: accountBadge(task, disk).title.split('\n')[0],
      status,
      subStatus,
      error,
      nextRunText: task.enabled && started && status !== 'processing' && status !== 'error' && nextAt > 0 ? `下次 ${hhmm(nextAt)}` : undefined,
      _platformIcon: findDriveModule(disk)?.catalogue.icon,
    }
  }

  function accountBadge(task: AutoSyncTask, disk: DiskType): AccountBadge {
    const catalogue = findDriveModule(disk)?.catalogue
    const short = catalogue?.shortName ?? '网盘'
    const face = { icon: catalogue?.icon ?? '', alt: catalogue?.iconAlt ?? short.slice(0, 1) }
    const slot = boundSlot(task)
    if (slot === null) {
      return { ...face, badge: '?', bound: false, signedIn: true, title: `${short} · 未指定账号（旧任务，运行时使用当前 active 账号）\n${ACCOUNT_MENU_HINT}` }
    }
    const account = config.getSlotCredentials(disk, slot)
    const signedIn = !!account?.isLoggedIn
    const user = account?.userInfo?.name || `账号${slot}`
    return {
      ...face,
      badge: String(slot),
      badgeColor: catalogue?.slotBadgeColor,
      bound: true,
      signedIn,
      title: `${short} · 账号${slot} · ${user}（${signedIn ? '已登录' : '未登录'}）\n${ACCOUNT_MENU_HINT}`,
    }
  }

  /** Each task's account button, by task id. */
  const accountBadges = computed(() => {
    void version.value
    return new Map(list().map((task) => [task.id, accountBadge(task, runtime.getTaskDiskType(task))]))
  })

  const rows = computed(() => {
    void version.value
    return list().map(rowOf)
  })

  watch(
    rows,
    (next) => {
      session.clearTasks()
      for (const row of next) session.addTask(row)
      session.flushTaskUpdates?.()
    },
    { immediate: true, deep: true },
  )

  const startedCount = computed(() => {
    void version.value
    return list().filter((task) => scheduler.isStarted(task)).length
  })

  /** The list's header: the started tasks (running or waiting for their turn) out of all tasks. */
  const header = computed(() => {
    const total = list().length
    const count = startedCount.value
    return { text: '进行中', progress: { count, total, percent: total > 0 ? Math.round((count / total) * 100) : 0 } }
  })

  return { accountBadges, rows, startedCount, header }
}
