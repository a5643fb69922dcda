// The file browser's shared state: the place and crumbs shown, the listed
// entries and paging, search results, the dialogs and menu that are open,
// the status line, and the timers and drive sessions the composables share.
// It also holds the browser's records and constants, the sign-in failure
// marks and the date format of the list. Each of the browser's composables
// takes this one state; `useFileBrowser` makes it and wires them together.
import { computed, reactive, ref, shallowRef, type Ref } from 'vue'
import { getConfigService } from '../config/access'
import { driveBrowsing, type BrowserCrumb, type BrowserPlace, type DriveBrowserSession } from '../drives/browsing'
import type { DriveFileEntry } from '../drives/contract'
import type { DiskType } from '../config/driveIds'
import { driveModule } from '../drives/registry'
import type { TransferProgress } from './transfers'

export const CLICK_DELAY_MS = 250
export const SCROLL_GAP_MS = 100
export const STATUS_MS = 3000
export const OPTIMISTIC_RELOAD_MS = 2500
export const NEAR_BOTTOM_PX = 200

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

export function isSignInFailure(message: string): boolean {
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

export function createBrowserState(driveSource: Ref<DiskType>) {
  const config = getConfigService()
  const drive = computed(() => driveSource.value)
  const browsing = computed(() => driveBrowsing(drive.value))
  const catalogue = computed(() => driveModule(drive.value).catalogue)

  const status = ref<{ text: string; type: StatusType } | null>(null)
  const timers = new Set<ReturnType<typeof setTimeout>>()
  let statusTimer: ReturnType<typeof setTimeout> | null = null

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

  /** Clears the status timer and every pending `later`. */
  function clearTimers(): void {
    if (statusTimer) clearTimeout(statusTimer)
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  }

  return {
    config,
    drive,
    browsing,
    catalogue,
    place: reactive<BrowserPlace>({ id: browsing.value.rootId, path: '/' }),
    crumbs: ref<BrowserCrumb[]>([{ name: '根目录', id: browsing.value.rootId, path: '/' }]),
    entries: shallowRef<BrowserEntry[]>([]),
    sort: ref('time'),
    page: ref(1),
    hasMore: ref(false),
    loading: ref(false),
    busy: ref(false),
    keyword: ref(''),
    searching: ref(false),
    searchMode: ref<SearchMode>('current'),
    accountResults: shallowRef<AccountResult[]>([]),
    status,
    loginPrompt: ref(false),
    renaming: reactive<{ id: string | null; text: string }>({ id: null, text: '' }),
    deleteTarget: shallowRef<BrowserEntry | null>(null),
    newFolderAsked: ref(false),
    menu: shallowRef<{ entry: BrowserEntry; x: number; y: number } | null>(null),
    progress: shallowRef<TransferProgress | null>(null),
    sessions: new Map<number, DriveBrowserSession>(),
    /** True while the browser itself switches the active slot. */
    switching: { own: false },
    later,
    setStatus,
    clearTimers,
  }
}

export type BrowserState = ReturnType<typeof createBrowserState>
