// The Groups page's shared selection (current drive, its groups, the
// selected group) and what every tab asks of it: the drive's group
// services, the account of its active slot, its short name.
import { reactive, shallowRef } from 'vue'
import { getConfigService } from '../../config/access'
import { DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import type { DriveGroups, GroupAccount, GroupEntry, GroupManagement } from '../../drives/groupContract'
import { findDriveModule } from '../../drives/registry'
import { showMessage } from '../../kit/notices'
import { messageOf } from '../../bridge/errors'

export const selection = reactive({
  disk: DEFAULT_DISK as DiskType,
  groups: [] as GroupEntry[],
  selectedId: '',
  selectedName: '',
  loadingGroups: false,
})

/** The management adapter made when the groups were loaded; dropped when the drive changes. */
export const management = shallowRef<GroupManagement | null>(null)

export function groupsOf(disk: DiskType): DriveGroups | undefined {
  return findDriveModule(disk)?.groups
}

export function shortName(disk: DiskType): string {
  return findDriveModule(disk)?.catalogue.shortName ?? '网盘'
}

/** The text shown for a drive without group services. */
export function unsupportedText(disk: DiskType): string {
  return `当前网盘（${shortName(disk)}）暂不支持群组`
}

/** The active slot's account when it is signed in with a credential. */
export function accountOf(disk: DiskType): GroupAccount | null {
  const config = getConfigService()
  const slot = config.getSlotCredentials(disk, config.getActiveSlotId(disk))
  if (!slot || !slot.isLoggedIn || !slot.cookie) return null
  return { cookie: slot.cookie, userInfo: slot.userInfo }
}

export function signInWarning(disk: DiskType): string {
  return `请先登录${shortName(disk)}网盘账号`
}

/** Asks the drive's sign-in guard (where it has one); false: stop. */
export async function guardSignIn(disk: DiskType): Promise<boolean> {
  const guard = findDriveModule(disk)?.signIn?.ensureSignedIn
  return guard ? guard('群组') : true
}

export function switchDisk(disk: DiskType): void {
  if (disk === selection.disk) return
  selection.disk = disk
  selection.groups = []
  selection.selectedId = ''
  selection.selectedName = ''
  management.value = null
}

export function selectGroup(group: GroupEntry): void {
  selection.selectedId = group.id
  selection.selectedName = group.name
}

export async function loadGroups(): Promise<void> {
  const disk = selection.disk
  const groups = groupsOf(disk)
  if (!groups) {
    showMessage.warning(unsupportedText(disk))
    return
  }
  if (!(await guardSignIn(disk))) return
  if (selection.loadingGroups) return
  const account = accountOf(disk)
  if (!account) {
    showMessage.warning(signInWarning(disk))
    return
  }
  const adapter = groups.management(account)
  management.value = adapter
  selection.loadingGroups = true
  selection.groups = []
  selection.selectedId = ''
  selection.selectedName = ''
  try {
    const found = await adapter.listGroups()
    if (selection.disk !== disk) return
    selection.groups = found
    if (found.length === 0) showMessage.info('未发现群')
  } catch (error) {
    showMessage.error(`加载群失败：${messageOf(error)}`)
  } finally {
    selection.loadingGroups = false
  }
}

/** Sign of a points change as the confirmations write it. */
export const signed = (n: number) => (n >= 0 ? `+${n}` : `${n}`)

export const ORDER_STATUS: Readonly<Record<string, string>> = Object.freeze({
  delivered: '已发货',
  insufficient: '积分不足',
  out_of_stock: '缺货',
  not_found: '无资源',
  failed: '失败',
  members_only: '需会员',
  banned: '已封禁',
})

export const statusLabel = (status: string) => ORDER_STATUS[status] ?? status
