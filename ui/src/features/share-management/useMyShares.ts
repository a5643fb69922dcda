// The own-share tab: the user's shares on one drive (its active slot),
// loaded page by page, searched, sorted, copied, exported and cancelled.
import { computed, onScopeDispose, reactive, ref, shallowRef } from 'vue'
import { getConfigService } from '../../config/access'
import { confirmService } from '../../config/confirmService'
import type { OwnShareRecord, ShareListService } from '../../drives/contract'
import { DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import { driveModule, driveModules } from '../../drives/registry'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { saveTextFileWithDialog } from '../../exchange/saveFile'
import { showMessage } from '../../kit/notices'
import type { AccountSlot } from '../../config/diskTypes'
import { copyText } from '../../tasks/list/copy'
import { messageOf } from '../../bridge/errors'

export const PAGE_SIZE = 100
export const MAX_PAGES = 300
export const CLICK_DELAY_MS = 250

export type SortKey = 'status' | 'viewCount' | 'saveCount' | 'createdAt'

export interface ShareAccounts {
  getAllSlots(disk: DiskType): AccountSlot[]
  getActiveSlotId(disk: DiskType): number
  setActiveSlot(disk: DiskType, slotId: number): Promise<void> | void
}

export interface MySharesDeps {
  /** The drive's own-share service for its active slot; null when it is not signed in. */
  serviceFor(disk: DiskType): Promise<ShareListService | null>
  /** Drives that have an own-share service, in display order. */
  drives(): DiskType[]
  accounts: ShareAccounts
  /** Resolves once the stored accounts are read (at start-up they may not be yet). */
  ready(): Promise<void>
  /** The drive's own sign-in offer; true when the user signed in. */
  signIn(disk: DiskType, reason: string): Promise<boolean>
  /** True when the user agrees to `message`. */
  askToConfirm(message: string): Promise<boolean>
  copy(text: string): Promise<boolean>
  saveText: typeof saveTextFileWithDialog
  now(): number
  clickDelayMs: number
}

function defaultDeps(): MySharesDeps {
  const factory = DiskServiceFactory.getInstance()
  const config = () => getConfigService()
  return {
    serviceFor: (disk) => factory.getService(disk, 'shareList'),
    drives: () => driveModules().map((module) => module.id).filter((id) => factory.serviceClassOf(id, 'shareList') !== undefined),
    accounts: {
      getAllSlots: (disk) => config().getAllSlots(disk),
      getActiveSlotId: (disk) => config().getActiveSlotId(disk),
      setActiveSlot: (disk, slotId) => config().setActiveSlot(disk, slotId),
    },
    ready: async () => {
      await config().waitForInitialization()
    },
    signIn: (disk, reason) => driveModule(disk).signIn?.ensureSignedIn?.(reason) ?? Promise.resolve(false),
    askToConfirm: (message) => confirmService.confirm({ title: '确认', message, type: 'warning' }),
    copy: copyText,
    saveText: saveTextFileWithDialog,
    now: () => Date.now(),
    clickDelayMs: CLICK_DELAY_MS,
  }
}

/** "<link> 提取码: <code>", or the link alone. */
export function shareCopyText(record: OwnShareRecord): string {
  return record.passcode ? `${record.url} 提取码: ${record.passcode}` : record.url
}

/** YYYY/MM/DD, or "-" without a time. */
export function shareDate(ms: number): string {
  if (!ms) return '-'
  const date = new Date(ms)
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())}`
}

export function counterText(value: unknown): string {
  return typeof value === 'number' && value >= 0 ? String(value) : '-'
}

export function useMyShares(overrides: Partial<MySharesDeps> = {}) {
  const deps: MySharesDeps = { ...defaultDeps(), ...overrides }
  const drive = ref<DiskType>(deps.drives()[0] ?? DEFAULT_DISK)
  const shares = ref<OwnShareRecord[]>([])
  const selected = reactive(new Set<string>())
  const loading = ref(false)
  const backgroundLoading = ref(false)
  const search = ref('')
  const sortKey = ref<SortKey>('createdAt')
  const sortDesc = ref(true)
  const service = shallowRef<ShareListService | null>(null)
  // A new load (or drive) abandons the background reading of the old one.
  let generation = 0
  let clickTimer: ReturnType<typeof setTimeout> | null = null

  const signedIn = (disk: DiskType) => deps.accounts.getAllSlots(disk).filter((slot) => slot.isLoggedIn)

  const shown = computed(() => {
    const needle = search.value.trim().toLowerCase()
    const list = needle ? shares.value.filter((record) => record.title.toLowerCase().includes(needle)) : [...shares.value]
    const key = (record: OwnShareRecord): number =>
      sortKey.value === 'status' ? (record.valid ? 1 : 0) : record[sortKey.value]
    const direction = sortDesc.value ? -1 : 1
    return list.sort((a, b) => (key(a) - key(b)) * direction)
  })

  const summary = computed(() => {
    if (selected.size > 0) return `已选 ${selected.size}`
    const valid = shares.value.filter((record) => record.valid).length
    return `共 ${shares.value.length} · ${valid} 有效 · ${shares.value.length - valid} 失效`
  })

  function sortBy(key: SortKey): void {
    if (sortKey.value === key) sortDesc.value = !sortDesc.value
    else {
      sortKey.value = key
      sortDesc.value = true
    }
  }

  const allShownSelected = computed(() => shown.value.length > 0 && shown.value.every((record) => selected.has(record.id)))

  function toggleAll(): void {
    const all = allShownSelected.value
    for (const record of shown.value) {
      if (all) selected.delete(record.id)
      else selected.add(record.id)
    }
  }

  function toggle(id: string): void {
    if (selected.has(id)) selected.delete(id)
    else selected.add(id)
  }

  async function currentService(): Promise<ShareListService | null> {
    const found = await deps.serviceFor(drive.value)
    service.value = found
    return found
  }

  async function load(): Promise<void> {
    const mine = ++generation
    const disk = drive.value
    loading.value = true
    try {
      let found = await currentService()
      if (!found && (await deps.signIn(disk, '分享管理'))) found = await currentService()
      if (found?.prepare) {
        if (!(await found.prepare('分享管理'))) return
        found = await currentService()
      }
      if (!found) throw new Error(`未登录${driveModule(disk).catalogue.name}`)
      shares.value = []
      selected.clear()
      const started = deps.now()
      const first = await found.getShareListPage(1, PAGE_SIZE)
      if (mine !== generation) return
      shares.value = [...first.list]
      showMessage.success(`首屏 ${first.list.length} 条 · ${deps.now() - started}ms`)
      if (first.list.length === PAGE_SIZE) void loadRest(found, mine)
    } catch (error) {
      if (mine === generation) showMessage.error(messageOf(error, '加载失败'))
    } finally {
      loading.value = false
    }
  }

  async function loadRest(found: ShareListService, mine: number): Promise<void> {
    backgroundLoading.value = true
    try {
      for (let page = 2; page <= MAX_PAGES; page++) {
        let list: OwnShareRecord[]
        try {
          list = (await found.getShareListPage(page, PAGE_SIZE)).list
        } catch (error) {
          console.warn('[share-management] 后续页加载失败:', messageOf(error, '加载失败'))
          break
        }
        if (mine !== generation) return
        const seen = new Set(shares.value.map((record) => record.id))
        const fresh = list.filter((record) => !seen.has(record.id))
        shares.value = [...shares.value, ...fresh]
        if (list.length < PAGE_SIZE || fresh.length === 0) break
      }
      showMessage.success(`共加载 ${shares.value.length} 条`)
    } finally {
      if (mine === generation) backgroundLoading.value = false
    }
  }

  function switchDrive(disk: DiskType): void {
    if (loading.value || disk === drive.value) return
    service.value?.stopScan()
    generation++
    backgroundLoading.value = false
    drive.value = disk
    service.value = null
    shares.value = []
    selected.clear()
    if (signedIn(disk).length > 0) void load()
  }

  async function nextAccount(): Promise<void> {
    const disk = drive.value
    const slots = signedIn(disk)
    if (slots.length <= 1) {
      showMessage.info('只有一个账号，无需切换')
      return
    }
    const active = deps.accounts.getActiveSlotId(disk)
    const next = slots.find((slot) => slot.slotId > active) ?? slots[0]
    await deps.accounts.setActiveSlot(disk, next.slotId)
    service.value?.stopScan()
    showMessage.success(`已切换到：${next.userInfo?.name || `账号 ${next.slotId}`}`)
    await load()
  }

  /** A click waits so that a double click can be told apart from it. */
  function onDriveClick(disk: DiskType): void {
    if (clickTimer) clearTimeout(clickTimer)
    clickTimer = setTimeout(() => {
      clickTimer = null
      switchDrive(disk)
    }, deps.clickDelayMs)
  }

  function onDriveDoubleClick(disk: DiskType): void {
    if (clickTimer) clearTimeout(clickTimer)
    clickTimer = null
    if (disk === drive.value) void nextAccount()
    else switchDrive(disk)
  }

  /** The drive button's slot number (signed-in drives) and hover text. */
  function driveBadge(disk: DiskType): { slot: number | null; title: string } {
    const name = driveModule(disk).catalogue.name
    return { slot: signedIn(disk).length > 0 ? deps.accounts.getActiveSlotId(disk) : null, title: `${name} · 单击切换 / 双击切账号` }
  }

  async function copy(text: string): Promise<void> {
    if (await deps.copy(text)) showMessage.success('已复制到剪贴板')
    else showMessage.error('复制失败')
  }

  function selectedRecords(): OwnShareRecord[] {
    return shares.value.filter((record) => selected.has(record.id))
  }

  async function copySelected(): Promise<void> {
    const records = selectedRecords()
    if (records.length === 0) {
      showMessage.warning('未选中任何分享')
      return
    }
    await copy(records.map((record) => `${record.title}\n${shareCopyText(record)}`).join('\n\n'))
  }

  async function exportShares(): Promise<void> {
    const records = selected.size > 0 ? selectedRecords() : shown.value
    if (records.length === 0) {
      showMessage.warning('没有可导出的分享')
      return
    }
    try {
      const content = records.map((record) => `${record.title}\t${shareCopyText(record)}`).join('\r\n')
      const result = await deps.saveText({ defaultFileName: `分享_${drive.value}_${deps.now()}`, content, fileType: 'txt' })
      if (result.success) showMessage.success(`已导出 ${records.length} 条`)
      else if (!result.error.includes('用户取消')) showMessage.error(result.error || '导出失败')
    } catch (error) {
      showMessage.error(messageOf(error, '导出失败'))
    }
  }

  async function cancel(ids: string[], question: string, done: string): Promise<void> {
    if (!(await deps.askToConfirm(question))) return
    const found = service.value ?? (await currentService())
    if (!found) return
    loading.value = true
    try {
      await found.deleteShare(ids)
      const gone = new Set(ids)
      shares.value = shares.value.filter((record) => !gone.has(record.id))
      for (const id of ids) selected.delete(id)
      showMessage.success(done)
    } catch (error) {
      showMessage.error(messageOf(error, '取消失败'))
    } finally {
      loading.value = false
    }
  }

  async function cancelSelected(): Promise<void> {
    const ids = [...selected]
    if (ids.length === 0) {
      showMessage.warning('未选中任何分享')
      return
    }
    await cancel(ids, `确定取消选中的 ${ids.length} 个分享吗？此操作不可恢复。`, `已取消 ${ids.length} 个分享`)
  }

  async function cancelOne(record: OwnShareRecord): Promise<void> {
    await cancel([record.id], `取消分享「${record.title || record.id}」？此操作不可恢复。`, '已取消分享')
  }

  /** The first visit: loads when the first drive has a signed-in slot. */
  async function enter(): Promise<void> {
    await deps.ready()
    if (signedIn(drive.value).length > 0) await load()
  }

  onScopeDispose(() => {
    if (clickTimer) clearTimeout(clickTimer)
    service.value?.stopScan()
    generation++
  })

  return {
    drive,
    drives: deps.drives(),
    shares,
    shown,
    selected,
    loading,
    backgroundLoading,
    search,
    sortKey,
    sortDesc,
    summary,
    allShownSelected,
    sortBy,
    toggle,
    toggleAll,
    load,
    enter,
    onDriveClick,
    onDriveDoubleClick,
    driveBadge,
    copy,
    copySelected,
    exportShares,
    cancelSelected,
    cancelOne,
  }
}

export type MyShares = ReturnType<typeof useMyShares>
