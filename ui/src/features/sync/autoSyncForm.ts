// The auto-sync task form: a share link or a group folder, checked and saved as a task.
import { computed, reactive, watch } from 'vue'
import { appEventBus } from '../../bridge/appEventBus'
import { messageOf } from '../../bridge/errors'
import { driveModule, driveModulesBy } from '../../drives'
import type { DiskType } from '../../config/driveIds'
import { showMessage } from '../../kit/notices'
import { GROUP_FOLDER_FIELDS, ROOT_TARGET, engineOf, groupCursorOf, isGroupTask, isSameShareTask, linkDrive, scheduleOf, withDriveState, type AutoSyncTask } from '../../sync'
import type { AutoSyncContext } from './autoSyncContext'

export function useAutoSyncForm(context: AutoSyncContext) {
  const { config, store, runtime, scheduler, browserDrive, list, slotReady, initServices } = context
  const GROUP_FOLDER_KEYS = context.groupFolderKeys
  /** Every field of an empty form but the group drive, which a reset keeps. */
  const blankForm = () => ({
    link: '',
    target: '',
    targetDisplay: '',
    extractCode: '',
    sourceSharePath: '',
    /** The picked share folder's id, on drives that keep one. */
    sourceFolderId: '',
    enableRename: false,
    cleanAds: true,
    frequency: 'daily',
    remark: '',
    editingId: null as string | null,
    syncMode: 'share' as 'share' | 'group',
    groupGid: '',
    groupName: '',
    groupLabel: '',
    /** The shared task fields for the chosen group folder. */
    groupConfig: {} as Record<string, unknown>,
    /** The drive's task-state fields for the chosen group folder. */
    groupState: {} as Record<string, unknown>,
    sinceDays: 0,
  })
  const form = reactive({ ...blankForm(), groupDrive: config.getCurrentDiskType() as DiskType })
  /** The drives whose engines run group tasks, in the groups' order. */
  const groupDrives = driveModulesBy('groups').filter((module) => !!module.autoSync?.runGroup && !!module.groups)
  if (!groupDrives.some((module) => module.id === form.groupDrive) && groupDrives[0]) form.groupDrive = groupDrives[0].id

  const linkType = computed(() => linkDrive(form.link))
  watch(
    () => form.link,
    (link) => {
      const drive = linkDrive(link)
      if (!drive) {
        if (!link.trim()) form.extractCode = ''
        return
      }
      browserDrive.value = drive.id
      runtime.setCurrentDiskType(drive.id)
      form.extractCode = drive.autoSync?.codeInLink ? (/[?&]pwd=([^&|#]*)/.exec(link)?.[1] ?? '') : ''
    },
  )

  const validationMessage = computed(() => {
    const drive = linkType.value
    if (!form.link.trim() || !drive?.autoSync?.missingCodeText || form.extractCode) return ''
    return drive.autoSync.missingCodeText(form.link)
  })

  const canSubmit = computed(() =>
    form.syncMode === 'group' ? form.groupGid !== '' : form.link.trim() !== '' && (form.editingId !== null || validationMessage.value === ''),
  )

  function resetForm(): void {
    Object.assign(form, blankForm())
  }

  function pickGroup(choice: { drive: DiskType; gid: string; groupName: string; label: string; config: Record<string, unknown>; state?: Record<string, unknown> }): void {
    Object.assign(form, {
      groupDrive: choice.drive,
      groupGid: choice.gid,
      groupName: choice.groupName,
      groupLabel: choice.label,
      groupConfig: choice.config,
      groupState: choice.state ?? {},
    })
    browserDrive.value = choice.drive
    runtime.setCurrentDiskType(choice.drive)
  }

  /** A new group task starts at the group's current watermark: only later shares are synced. */
  async function startingCursor(disk: DiskType, slotId: number, gid: string): Promise<number> {
    try {
      return (await engineOf(disk)?.groupWatermark?.(slotId, gid)) ?? 0
    } catch (error) {
      console.warn('获取群组起始游标失败，将从 0 开始:', messageOf(error))
      return 0
    }
  }

  /** The group task's shared fields and its drive-state fields for the chosen folder. */
  async function groupFields(
    disk: DiskType,
    slotId: number,
    editing: AutoSyncTask | undefined,
  ): Promise<{ fields: Record<string, unknown>; state: Record<string, unknown> }> {
    const fields: Record<string, unknown> = {
      syncMode: 'group',
      groupGid: form.groupGid,
      groupName: form.groupName || String(editing?.config?.groupName ?? ''),
      groupCursor: editing ? groupCursorOf(editing) : await startingCursor(disk, slotId, form.groupGid),
    }
    // An edit drops the folder fields of the previous choice (undefined: left out of the stored task).
    const state: Record<string, unknown> = {}
    if (editing) {
      for (const key of [...GROUP_FOLDER_FIELDS, 'sinceDays']) fields[key] = undefined
      for (const key of GROUP_FOLDER_KEYS) state[key] = undefined
    }
    const chosen = (value: unknown) => value !== '' && value !== undefined && value !== null
    for (const [key, value] of Object.entries(form.groupConfig)) if (chosen(value)) fields[key] = value
    for (const [key, value] of Object.entries(form.groupState)) if (chosen(value)) state[key] = value
    if (form.sinceDays > 0) fields.sinceDays = form.sinceDays
    if (!fields.groupName) fields.groupName = undefined
    return { fields, state }
  }

  async function submit(): Promise<void> {
    if (!canSubmit.value) {
      if (validationMessage.value) showMessage.warning(validationMessage.value)
      return
    }
    const group = form.syncMode === 'group'
    const disk = group ? form.groupDrive : (linkType.value?.id ?? browserDrive.value)
    if (!engineOf(disk)) {
      showMessage.warning(`${driveModule(disk).catalogue.name}暂不支持自动同步`)
      return
    }
    const slotId = config.getActiveSlotId(disk)
    if (!slotReady(disk, slotId)) {
      showMessage.warning('请选择一个已登录的账号')
      return
    }
    if (!(await initServices(disk, slotId, { showCookiePrompt: true }))) {
      showMessage.error('权限验证失败，无法添加任务')
      return
    }
    const link = form.link.includes('|') ? form.link.split('|')[0].trim() : form.link
    const target = form.target.trim()
    const cfg: Record<string, unknown> = {
      folderPath: target || '/',
      recursive: false,
      targetPath: target || ROOT_TARGET,
      frequency: form.frequency,
      enableRename: form.enableRename,
      cleanAds: form.cleanAds,
      slotId,
    }
    if (form.targetDisplay.trim()) cfg.targetPathDisplay = form.targetDisplay.trim()
    if (form.remark.trim()) cfg.remark = form.remark.trim().slice(0, 50)
    if (group) {
      const editing = form.editingId ? (store.getTaskById(form.editingId) as AutoSyncTask | undefined) : undefined
      const { fields, state } = await groupFields(disk, slotId, editing)
      Object.assign(cfg, fields)
      return saveTask(disk, cfg, state, `群组同步 ${form.groupLabel || form.groupGid}`, (task) => isGroupTask(task) && task.config?.groupGid === form.groupGid && task.config?.targetPath === cfg.targetPath)
    }
    cfg.shareUrl = link
    if (form.sourceSharePath.trim()) cfg.sourceSharePath = form.sourceSharePath.trim()
    const folderKey = engineOf(disk)?.shareFolderKey
    const state: Record<string, unknown> = {}
    // An edit that clears the sub-folder clears its id too.
    if (folderKey && (form.sourceFolderId || form.editingId)) state[folderKey] = form.sourceSharePath.trim() ? form.sourceFolderId : ''
    if (form.extractCode.trim()) cfg.extractCode = form.extractCode.trim()
    await saveTask(
      disk,
      cfg,
      state,
      `同步任务 ${Date.now()}`,
      (task) => isSameShareTask(task, { shareUrl: link, targetPath: target || ROOT_TARGET, sourceSharePath: form.sourceSharePath.trim() }),
    )
  }

  /** Saves the task's shared fields `cfg` and its drive-state fields `state` (an undefined field is removed on edit). */
  async function saveTask(
    disk: DiskType,
    cfg: Record<string, unknown>,
    state: Record<string, unknown>,
    name: string,
    same: (task: AutoSyncTask) => boolean,
  ): Promise<void> {
    if (form.editingId) {
      const editing = store.getTaskById(form.editingId) as AutoSyncTask | undefined
      const merged: Record<string, unknown> = { ...(editing?.config ?? {}), ...cfg }
      for (const key of Object.keys(cfg)) if (cfg[key] === undefined) delete merged[key]
      const ok = await store.updateTask(form.editingId, { config: withDriveState(merged, disk, state), schedule: scheduleOf(form.frequency) })
      if (!ok || !editing) {
        showMessage.error('更新失败，任务不存在')
      } else {
        scheduler.resetEdited(editing)
        showMessage.success('任务已更新')
        appEventBus.emit('task-execution-start')
      }
      resetForm()
      return
    }
    if (list().some(same)) {
      showMessage.warning('已存在相同的同步任务，请勿重复添加')
      return
    }
    await store.addTask({ name, type: 'sync', enabled: false, diskType: disk, schedule: scheduleOf(form.frequency), config: withDriveState(cfg, disk, state), status: 'pending' })
    showMessage.success('同步任务已添加')
    appEventBus.emit('task-execution-start')
    resetForm()
  }

  return { form, groupDrives, linkType, validationMessage, canSubmit, resetForm, pickGroup, submit }
}
