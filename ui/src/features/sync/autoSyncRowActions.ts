// The auto-sync row actions: start or stop, edit, delete and the task's log.
import { showMessage } from '../../kit/notices'
import { GROUP_FOLDER_FIELDS, ROOT_TARGET, driveStateOf, engineOf, isGroupTask, type AutoSyncTask } from '../../sync'
import { getTaskLog, removeTaskLog } from '../../tasks/log/taskLogStore'
import { LOG_PREFIX, type AutoSyncContext } from './autoSyncContext'
import type { useAutoSyncForm } from './autoSyncForm'

export function useAutoSyncRowActions(context: AutoSyncContext, form: ReturnType<typeof useAutoSyncForm>['form']) {
  const { store, runtime, scheduler, version, rowPatches } = context
  const GROUP_FOLDER_KEYS = context.groupFolderKeys
  const byId = (id: string) => store.getTaskById(id) as AutoSyncTask | undefined

  async function toggle(id: string): Promise<void> {
    const task = byId(id)
    if (!task) {
      showMessage.warning('该任务已不存在')
      return
    }
    rowPatches.delete(id)
    await scheduler.toggleTask(task)
    version.value++
  }

  /** The menu's label follows what its action will do: stop a started task, else start it. */
  function toggleLabel(id: string): string {
    void version.value
    const task = byId(id)
    return task && scheduler.isStarted(task) ? '停止任务' : '启动任务'
  }

  function edit(id: string): void {
    const task = byId(id)
    if (!task) return void showMessage.warning('该任务已不存在')
    if (runtime.getTaskState(id, runtime.getTaskDiskType(task))?.status === 'running' && gatesRunning(task)) {
      showMessage.warning('无法编辑正在运行的任务')
      return
    }
    const cfg = task.config ?? {}
    if (isGroupTask(task)) return fillGroupTask(task)
    const disk = runtime.getTaskDiskType(task)
    Object.assign(form, {
      syncMode: 'share',
      link: String(cfg.shareUrl ?? ''),
      target: cfg.targetPath === ROOT_TARGET ? '' : String(cfg.targetPath ?? ''),
      targetDisplay: String(cfg.targetPathDisplay ?? ''),
      sourceSharePath: String(cfg.sourceSharePath ?? ''),
      sourceFolderId: String(driveStateOf(cfg, disk)[engineOf(disk)?.shareFolderKey ?? ''] ?? ''),
      enableRename: cfg.enableRename === true,
      cleanAds: cfg.cleanAds !== false,
      frequency: String(cfg.frequency ?? 'daily'),
      remark: String(cfg.remark ?? ''),
      editingId: id,
    })
    queueMicrotask(() => (form.extractCode = String(cfg.extractCode ?? form.extractCode)))
    showMessage.info('任务信息已填充，修改后点击“更新任务”')
  }

  /** The fields a group task keeps for its chosen folder, as the drive's picker gave them. */
  function fillGroupTask(task: AutoSyncTask): void {
    const cfg = task.config ?? {}
    const gid = String(cfg.groupGid ?? '')
    const name = String(cfg.groupName ?? '')
    const last = String(cfg.sourceSharePath ?? '').split('/').filter(Boolean).pop()
    const disk = runtime.getTaskDiskType(task)
    const state = driveStateOf(cfg, disk)
    const groupConfig: Record<string, unknown> = {}
    const groupState: Record<string, unknown> = {}
    for (const key of GROUP_FOLDER_FIELDS) if (cfg[key] !== undefined && cfg[key] !== '') groupConfig[key] = cfg[key]
    for (const key of GROUP_FOLDER_KEYS) if (state[key] !== undefined && state[key] !== '') groupState[key] = state[key]
    Object.assign(form, {
      syncMode: 'group',
      link: '',
      groupDrive: disk,
      groupGid: gid,
      groupName: name,
      groupLabel: name ? (last ? `${name} / ${last}` : name) : `群 ${gid}`,
      groupConfig,
      groupState,
      target: cfg.targetPath === ROOT_TARGET ? '' : String(cfg.targetPath ?? ''),
      targetDisplay: String(cfg.targetPathDisplay ?? ''),
      sinceDays: Number(cfg.sinceDays) > 0 ? Number(cfg.sinceDays) : 0,
      enableRename: cfg.enableRename === true,
      cleanAds: cfg.cleanAds !== false,
      frequency: String(cfg.frequency ?? 'daily'),
      remark: String(cfg.remark ?? ''),
      editingId: task.id,
    })
    showMessage.info('任务信息已填充，修改后点击“更新任务”')
  }

  const gatesRunning = (task: AutoSyncTask) => scheduler.queue.isQueued(task.id)

  async function remove(id: string): Promise<void> {
    const task = byId(id)
    if (!task) return
    if (runtime.getTaskState(id, runtime.getTaskDiskType(task))?.status === 'running' && gatesRunning(task)) {
      showMessage.warning('任务正在运行中，无法删除。请先停止任务后再删除')
      return
    }
    scheduler.forget(task)
    await store.deleteTask(id)
    removeTaskLog(LOG_PREFIX + id)
    rowPatches.delete(id)
    version.value++
  }

  const logLines = (id: string) => getTaskLog(LOG_PREFIX + id)

  return { toggle, toggleLabel, edit, remove, logLines }
}
