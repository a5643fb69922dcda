// The decisions of the file browser: which client lists what, paging,
// sorting, navigation, search in one or all accounts, and the file
// operations. The component wires this to its template.
import { computed, onBeforeUnmount, onMounted, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import { getConfigService } from '../config/access'
import {
  driveBrowsing,
  joinPath,
  normalisePath,
  type BrowserCrumb,
  type BrowserPlace,
  type BrowserShareSettings,
  type DriveBrowserSession,
} from '../drives/browsing'
import type { DriveFileEntry } from '../drives/contract'
import { isFeatureSupported } from '../drives/features'
import type { DiskType } from '../config/driveIds'
import { driveModule } from '../drives/registry'
import { writeText } from '../bridge/clipboard'
import { open as openDialog } from '../bridge/dialog'
import { showMessage } from '../kit/notices'
import type { AccountSlot } from '../config/diskTypes'
import { signedInSlots, slotName } from './accounts'
import { cookieErrorText } from './errorTexts'
import { downloadFromDrive, uploadToDrive, type TransferOutcome, type TransferProgress } from './transfers'
import { failureText, messageOf } from '../bridge/errors'

export const CLICK_DELAY_MS = 250
export const SCROLL_GAP_MS = 100
export const STATUS_MS = 3000
export const OPTIMISTIC_RELOAD_MS = 2500
const NEAR_BOTTOM_PX = 200

export type SearchMode = 'current' | 'all'
export type StatusType = 'info' | 'success' | 'warning' | 'error'

/** A listed entry, with the account it came from in an all-accounts search. */
export interface BrowserEntry extends DriveFileEntry {
  accountId?: number
  accountName?: string
}

export interface AccountResult {
  accountId: number
  accountName: string
  files: BrowserEntry[]
  total: number
}

export interface FileBrowserEmits {
  (event: 'fileSelected', entry: BrowserEntry): void
  (event: 'folderSelected', entry: BrowserEntry): void
}

const SIGN_IN_FAILURES = ['401', 'require login', 'guest', 'Cookie已过期']


function isSignInFailure(message: string): boolean {
  return SIGN_IN_FAILURES.some((mark) => message.includes(mark))
}

/** A numeric time below 10^12 is seconds, else milliseconds; "YYYY-MM-DD", or "-". */
export function formatEntryDate(value: unknown): string {
  const textual = typeof value === 'string' && value.trim() !== ''
  // Seconds or milliseconds; a drive that gives a date text (ISO 8601) has it read as such.
  const n = typeof value === 'number' ? value : textual ? (Number.isFinite(Number(value)) ? Number(value) : Date.parse(value)) : NaN
  if (!Number.isFinite(n) || n <= 0) return '-'
  const date = new Date(n < 1e12 ? n * 1000 : n)
  if (Number.isNaN(date.getTime())) return '-'
  const pad = (part: number) => String(part).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

const SORT_TOGGLES: Record<'name' | 'time' | 'size', [string, string]> = {
  name: ['name', 'name_desc'],
  time: ['time', 'time_asc'],
  size: ['size', 'size_desc'],
}

export function useFileBrowser(driveSource: Ref<DiskType>, emit: FileBrowserEmits) {
  const config = getConfigService()
  const drive = computed(() => driveSource.value)
  const browsing = computed(() => driveBrowsing(drive.value))
  const catalogue = computed(() => driveModule(drive.value).catalogue)

  const place = reactive<BrowserPlace>({ id: browsing.value.rootId, path: '/' })
  const crumbs = ref<BrowserCrumb[]>([{ name: '根目录', id: browsing.value.rootId, path: '/' }])
  const entries = shallowRef<BrowserEntry[]>([])
  const sort = ref('time')
  const page = ref(1)
  const hasMore = ref(false)
  const loading = ref(false)
  const busy = ref(false)
  const keyword = ref('')
  const searching = ref(false)
  const searchMode = ref<SearchMode>('current')
  const accountResults = shallowRef<AccountResult[]>([])
  const status = ref<{ text: string; type: StatusType } | null>(null)
  const loginPrompt = ref(false)
  const renaming = reactive<{ id: string | null; text: string }>({ id: null, text: '' })
  const deleteTarget = shallowRef<BrowserEntry | null>(null)
  const newFolderAsked = ref(false)
  const menu = shallowRef<{ entry: BrowserEntry; x: number; y: number } | null>(null)
  const progress = shallowRef<TransferProgress | null>(null)

  const sessions = new Map<number, DriveBrowserSession>()
  const timers = new Set<ReturnType<typeof setTimeout>>()
  // A single click waits out the double-click delay; `clickEntry` is the entry it picks.
  let clickTimer: ReturnType<typeof setTimeout> | null = null
  let clickEntry: BrowserEntry | null = null
  let statusTimer: ReturnType<typeof setTimeout> | null = null
  let scrollHeld = false
  let ownSwitch = false

  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.delete(timer)
      run()
    }, ms)
    timers.add(timer)
    return timer
  }

  function setStatus(text: string, type: StatusType): void {
    status.value = { text, type }
    if (statusTimer) clearTimeout(statusTimer)
    statusTimer = setTimeout(() => {
      statusTimer = null
      status.value = null
    }, STATUS_MS)
  }

  // ---- accounts and clients ---------------------------------------------

  function activeSlot(): AccountSlot | null {
    return config.getActiveSlotCredentials(drive.value)
  }

  /** The session of the active slot, or null after saying why there is none. */
  function session(): DriveBrowserSession | null {
    loginPrompt.value = !config.isAnyDiskLoggedIn()
    if (loginPrompt.value) return null
    const { unavailable } = browsing.value
    if (unavailable) {
      setStatus(unavailable, 'warning')
      return null
    }
    const slot = activeSlot()
    if (!slot?.isLoggedIn) {
      showMessage.warning(cookieErrorText(drive.value))
      return null
    }
    if (!browsing.value.hasCredential(slot)) showMessage.warning(cookieErrorText(drive.value))
    let made = sessions.get(slot.slotId)
    if (!made) {
      made = browsing.value.open(slot) ?? undefined
      if (made) sessions.set(slot.slotId, made)
    }
    return made ?? null
  }

  function sessionOf(slot: AccountSlot): DriveBrowserSession | null {
    return sessions.get(slot.slotId) ?? browsing.value.open(slot)
  }

  function dropSessions(): void {
    sessions.clear()
  }

  // ---- listing ------------------------------------------------------------

  async function loadPage(next = 1): Promise<void> {
    const client = session()
    if (!client) {
      if (next === 1) entries.value = []
      return
    }
    loading.value = true
    busy.value = true
    try {
      const listed = await client.list({ ...place }, next, sort.value)
      entries.value = next === 1 ? listed.files : [...entries.value, ...listed.files]
      page.value = next
      hasMore.value = listed.files.length === browsing.value.pageSize
      if (next === 1 && listed.files.length === 0) setStatus('文件夹为空', 'info')
      if (listed.notice) {
        setStatus(listed.notice, 'warning')
        showMessage.warning(listed.notice)
      }
    } catch (error) {
      const message = messageOf(error)
      const text = isSignInFailure(message) ? 'Cookie已过期，请重新配置' : `加载文件失败：${failureText(error, message)}`
      setStatus(text, 'error')
      showMessage.error(text)
      hasMore.value = false
    } finally {
      loading.value = false
      busy.value = false
    }
  }

  function reload(): Promise<void> {
    return searching.value ? runSearch() : loadPage(1)
  }

  function onScroll(event: Event): void {
    if (scrollHeld) return
    scrollHeld = true
    later(SCROLL_GAP_MS, () => (scrollHeld = false))
    const box = event.target as HTMLElement
    if (box.scrollHeight - box.scrollTop - box.clientHeight > NEAR_BOTTOM_PX) return
    if (!hasMore.value || loading.value || searching.value) return
    void loadPage(page.value + 1)
  }

  function setSort(column: 'name' | 'time' | 'size'): void {
    if (column === 'size' && !browsing.value.sortsBySize) return
    const [first, second] = SORT_TOGGLES[column]
    sort.value = sort.value === first ? second : first
    if (!searching.value) void loadPage(1)
  }

  // ---- navigation ---------------------------------------------------------

  function resetToRoot(): void {
    const root = browsing.value.rootId
    place.id = root
    place.path = '/'
    crumbs.value = [{ name: '根目录', id: root, path: '/' }]
    entries.value = []
    page.value = 1
    hasMore.value = false
    searching.value = false
    keyword.value = ''
    accountResults.value = []
  }

  async function openFolder(path: string, id: string): Promise<void> {
    searching.value = false
    accountResults.value = []
    place.path = normalisePath(path)
    place.id = id
    page.value = 1
    hasMore.value = false
    const client = session()
    if (client) {
      try {
        crumbs.value = await client.breadcrumbs(place.path)
      } catch {
        crumbs.value = [{ name: '根目录', id: browsing.value.rootId, path: '/' }]
      }
    }
    await loadPage(1)
  }

  function openCrumb(crumb: BrowserCrumb): Promise<void> {
    return openFolder(crumb.path, crumb.id)
  }

  /** The path an entry stands for: "/" + its search path, or the current path joined with its name. */
  function entryPath(entry: BrowserEntry): string {
    return searching.value ? normalisePath(`/${String(entry.path ?? '')}`) : joinPath(place.path, entry.name)
  }

  async function takeAccountOf(entry: BrowserEntry): Promise<boolean> {
    if (entry.accountId === undefined || entry.accountId === config.getActiveSlotId(drive.value)) return true
    try {
      ownSwitch = true
      await config.setActiveSlot(drive.value, entry.accountId)
      dropSessions()
      return true
    } catch {
      showMessage.error('切换账号失败')
      return false
    } finally {
      ownSwitch = false
    }
  }

  async function pick(entry: BrowserEntry): Promise<void> {
    if (!(await takeAccountOf(entry))) return
    const chosen = { ...entry, path: entryPath(entry) }
    if (entry.isDirectory) emit('folderSelected', chosen)
    else emit('fileSelected', chosen)
  }

  function onEntryClick(entry: BrowserEntry): void {
    if (renaming.id === entry.id) return
    if (clickTimer) clearTimeout(clickTimer)
    // A click on another entry within the delay picks the earlier one at once.
    const earlier = clickEntry
    if (earlier && earlier !== entry) void pick(earlier)
    clickEntry = entry
    clickTimer = setTimeout(() => {
      clickTimer = null
      clickEntry = null
      void pick(entry)
    }, CLICK_DELAY_MS)
  }

  async function onEntryDoubleClick(entry: BrowserEntry): Promise<void> {
    if (!entry.isDirectory || renaming.id === entry.id) return
    if (clickTimer) {
      clearTimeout(clickTimer)
      clickTimer = null
      clickEntry = null
    }
    if (!(await takeAccountOf(entry))) return
    const path = searching.value ? browsing.value.searchResultFolderPath(entry) : joinPath(place.path, entry.name)
    await openFolder(path, browsing.value.foldersByPath ? path : entry.id)
  }

  // ---- search --------------------------------------------------------------

  async function setSearchMode(mode: SearchMode): Promise<void> {
    searchMode.value = mode
    try {
      await config.setSearchMode(drive.value, mode)
    } catch (error) {
      console.warn('[FileBrowser] 保存搜索模式失败:', error)
    }
  }

  async function search(): Promise<void> {
    if (!keyword.value.trim()) {
      if (searching.value) await openFolder(place.path, place.id)
      return
    }
    await setSearchMode(searchMode.value)
    await runSearch()
  }

  async function runSearch(): Promise<void> {
    const word = keyword.value.trim()
    if (searchMode.value === 'all') return searchAllAccounts(word)
    const client = session()
    if (!client) return
    busy.value = true
    try {
      const found = await client.search(word, { ...place })
      searching.value = true
      accountResults.value = []
      entries.value = found.files
      hasMore.value = false
      if (found.total === 0 && found.files.length === 0) setStatus('未找到匹配的文件', 'info')
      else if (found.notice) setStatus(`找到 ${found.total || found.files.length} 个匹配的文件（${found.notice}）`, 'warning')
      else setStatus(`找到 ${found.total || found.files.length} 个匹配的文件`, 'success')
      if (found.notice) showMessage.warning(found.notice)
    } catch (error) {
      const message = messageOf(error)
      const text = isSignInFailure(message) ? 'Cookie已过期，请重新配置' : `搜索失败：${message}`
      setStatus(text, 'error')
      showMessage.error(text)
    } finally {
      busy.value = false
    }
  }

  async function searchAllAccounts(word: string): Promise<void> {
    const slots = signedInSlots(drive.value)
    if (slots.length === 0) {
      showMessage.warning('没有已登录的账号')
      return
    }
    busy.value = true
    const root: BrowserPlace = { id: browsing.value.rootId, path: '/' }
    try {
      const settled = await Promise.allSettled(
        slots.map(async (slot): Promise<AccountResult> => {
          const client = sessionOf(slot)
          if (!client) throw new Error('no client')
          const found = await client.search(word, root)
          const accountName = slotName(slot)
          return {
            accountId: slot.slotId,
            accountName,
            files: found.files.map((file) => ({ ...file, accountId: slot.slotId, accountName })),
            total: found.files.length,
          }
        }),
      )
      const results = settled.flatMap((outcome) => (outcome.status === 'fulfilled' && outcome.value.files.length > 0 ? [outcome.value] : []))
      const total = results.reduce((sum, result) => sum + result.total, 0)
      searching.value = true
      accountResults.value = results
      entries.value = results.flatMap((result) => result.files)
      hasMore.value = false
      const parts = results.map((result) => `${result.accountName}(${result.total})`).join('、')
      setStatus(total === 0 ? '0 个结果' : `${total} 个结果 - ${parts}`, total === 0 ? 'info' : 'success')
      if (total === 0) showMessage.info('未找到匹配的文件')
      else showMessage.success(`在 ${results.length} 个账号中找到 ${total} 个文件`)
    } finally {
      busy.value = false
    }
  }

  // ---- file operations ---------------------------------------------------

  async function operate(run: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    try {
      await run()
    } finally {
      busy.value = false
    }
  }

  function reloadAfter(optimistic: boolean | undefined): void {
    void loadPage(1)
    if (optimistic) later(OPTIMISTIC_RELOAD_MS, () => void loadPage(1))
  }

  function askNewFolder(): void {
    const { unavailable } = browsing.value
    if (unavailable) return void showMessage.warning(unavailable)
    newFolderAsked.value = true
  }

  async function createFolder(name: string): Promise<void> {
    newFolderAsked.value = false
    if (!name) return
    const client = session()
    if (!client) return
    let made = false
    await operate(async () => {
      const answer = await client.createFolder(name, { ...place })
      if (!answer.success) return void showMessage.error(answer.error || '新建文件夹失败')
      made = true
    })
    if (made) {
      await loadPage(1)
      showMessage.success(`已创建文件夹「${name}」`)
    }
  }

  function startRename(entry: BrowserEntry): void {
    menu.value = null
    renaming.id = entry.id
    renaming.text = entry.name
  }

  function cancelRename(): void {
    renaming.id = null
    renaming.text = ''
  }

  async function commitRename(): Promise<void> {
    const id = renaming.id
    if (id === null) return
    const entry = entries.value.find((candidate) => candidate.id === id)
    const name = renaming.text.trim()
    cancelRename()
    if (!entry || !name || name === entry.name) return
    const client = session()
    if (!client) return
    let optimistic: boolean | undefined
    let done = false
    await operate(async () => {
      const answer = await client.rename(entry, name)
      if (!answer.success) return void showMessage.error(answer.error || '重命名失败')
      done = true
      optimistic = answer.optimistic
    })
    if (done) {
      showMessage.success('重命名成功')
      reloadAfter(optimistic)
    }
  }

  function askDelete(entry: BrowserEntry): void {
    menu.value = null
    deleteTarget.value = entry
  }

  async function confirmDelete(): Promise<void> {
    const entry = deleteTarget.value
    deleteTarget.value = null
    if (!entry) return
    const client = session()
    if (!client) return
    let optimistic: boolean | undefined
    let done = false
    await operate(async () => {
      const answer = await client.remove(entry)
      if (!answer.success) return void showMessage.error(answer.error || '删除失败')
      done = true
      optimistic = answer.optimistic
    })
    if (done) {
      showMessage.success('删除成功')
      reloadAfter(optimistic)
    }
  }

  function shareSettings(): BrowserShareSettings {
    const settings = (config.getFeatureSettings().batchShare ?? {}) as Record<string, unknown>
    const code = typeof settings.customPasscode === 'string' ? settings.customPasscode : ''
    return {
      password: settings.needPasscode === true ? code : '',
      useCustomExpiry: settings.useCustomExpiry === true,
      expiredType: typeof settings.expiredType === 'number' ? settings.expiredType : 1,
    }
  }

  async function share(entry: BrowserEntry): Promise<void> {
    menu.value = null
    const client = session()
    if (!client) return
    await operate(async () => {
      const answer = await client.share(entry, shareSettings())
      if (answer === null) return
      if (!answer.success) return void showMessage.error(answer.message || answer.error || '分享失败')
      const text = answer.sharePassword ? `${answer.shareUrl}\n提取码: ${answer.sharePassword}` : answer.shareUrl
      if (await copyText(text)) showMessage.success('分享成功，链接已复制到剪贴板')
      else showMessage.error('复制失败')
    })
  }

  /** The shell's clipboard, else the web view's; false when neither took the text. */
  async function copyText(text: string): Promise<boolean> {
    try {
      await writeText(text)
      return true
    } catch {
      try {
        if (!navigator.clipboard) return false
        await navigator.clipboard.writeText(text)
        return true
      } catch {
        return false
      }
    }
  }

  function showOutcome(outcome: TransferOutcome): void {
    if (outcome.ok) showMessage.success(outcome.text, outcome.title)
    else if (outcome.text === '已取消下载') showMessage.info(outcome.text)
    else showMessage.error(outcome.text, outcome.title)
  }

  function authorisationMissing(action: 'upload' | 'download'): boolean {
    const slot = activeSlot()
    const why = slot ? browsing.value.needsAuthorisation(slot, action) : null
    if (why) showMessage.warning(why, '需要授权')
    return why !== null
  }

  async function upload(kind: 'file' | 'folder'): Promise<void> {
    if (busy.value || !isFeatureSupported(drive.value, 'upload') || authorisationMissing('upload')) return
    const picked =
      kind === 'file'
        ? await openDialog({ title: '选择要上传的文件', multiple: false })
        : await openDialog({ title: '选择要上传的文件夹', directory: true })
    if (typeof picked !== 'string' || !picked) return
    await operate(async () => {
      showOutcome(await uploadToDrive(drive.value, kind, picked, browsing.value.uploadTarget({ ...place }), (shown) => (progress.value = shown)))
      progress.value = null
    })
    await loadPage(1)
  }

  async function download(entry: BrowserEntry): Promise<void> {
    menu.value = null
    if (busy.value || !isFeatureSupported(drive.value, 'download') || authorisationMissing('download')) return
    const folder = await openDialog({ title: '选择保存位置', directory: true })
    if (typeof folder !== 'string' || !folder) return
    await operate(async () => {
      const target = { name: entry.name, ref: browsing.value.downloadRef(entry), dir: entry.isDirectory }
      showOutcome(await downloadFromDrive(drive.value, target, folder, browsing.value.cancellableDownloads, (shown) => (progress.value = shown)))
      progress.value = null
    })
  }

  function openMenu(entry: BrowserEntry, event: MouseEvent): void {
    menu.value = { entry, x: event.clientX, y: event.clientY }
  }

  // ---- lifecycle and account changes --------------------------------------

  function start(): void {
    resetToRoot()
    dropSessions()
    const saved = config.getSearchMode(drive.value)
    searchMode.value = saved === 'all' && signedInSlots(drive.value).length > 1 ? 'all' : 'current'
    loginPrompt.value = !config.isAnyDiskLoggedIn()
    if (!loginPrompt.value) void loadPage(1)
  }

  watch(drive, () => {
    showMessage.info(`已切换到${catalogue.value.name}`)
    start()
  })

  const onSlotSwitch = (payload: unknown) => {
    if ((payload as { diskType?: unknown } | null)?.diskType !== drive.value || ownSwitch) return
    dropSessions()
    if (!searching.value) void loadPage(1)
  }
  const onCredentials = (payload: unknown) => {
    const { diskType, slotId } = (payload ?? {}) as { diskType?: unknown; slotId?: unknown }
    if (typeof slotId === 'number') sessions.delete(slotId)
    else if (diskType === drive.value) dropSessions()
  }
  const onSignIn = (payload: unknown) => {
    onCredentials(payload)
    if (loginPrompt.value && config.isAnyDiskLoggedIn()) {
      loginPrompt.value = false
      void loadPage(1)
    }
  }
  const onSignOut = (payload: unknown) => {
    onCredentials(payload)
    if (!config.isAnyDiskLoggedIn()) {
      entries.value = []
      loginPrompt.value = true
    }
  }
  const HANDLERS: [string, (payload: unknown) => void][] = [
    ['disk:slot_switch', onSlotSwitch],
    ['disk:credential_updated', onCredentials],
    ['disk:slot_login', onSignIn],
    ['disk:login', onSignIn],
    ['disk:slot_logout', onSignOut],
    ['disk:logout', onSignOut],
  ]

  onMounted(() => {
    for (const [event, handler] of HANDLERS) config.on(event, handler)
    start()
  })

  onBeforeUnmount(() => {
    for (const [event, handler] of HANDLERS) config.off(event, handler)
    if (clickTimer) clearTimeout(clickTimer)
    if (statusTimer) clearTimeout(statusTimer)
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  })

  const accountCount = () => signedInSlots(drive.value).length

  return {
    drive,
    browsing,
    catalogue,
    place,
    crumbs,
    entries,
    sort,
    hasMore,
    loading,
    busy,
    keyword,
    searching,
    searchMode,
    accountResults,
    accountCount,
    status,
    loginPrompt,
    renaming,
    deleteTarget,
    newFolderAsked,
    menu,
    progress,
    loadPage,
    reload,
    onScroll,
    setSort,
    openCrumb,
    onEntryClick,
    onEntryDoubleClick,
    search,
    setSearchMode,
    askNewFolder,
    createFolder,
    startRename,
    cancelRename,
    commitRename,
    askDelete,
    confirmDelete,
    share,
    upload,
    download,
    openMenu,
    entryPath,
    formatEntryDate,
  }
}
