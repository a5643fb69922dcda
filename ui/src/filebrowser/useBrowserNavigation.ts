// The file browser's navigation: back to the root, into a folder or a
// crumb, and what a click does. A single click picks an entry once the
// double-click delay has passed; a double click on a folder opens it. An
// entry found in another account's search switches to that account first.
import { joinPath, normalisePath, type BrowserCrumb } from '../drives/browsing'
import { showMessage } from '../kit/notices'
import { CLICK_DELAY_MS, type BrowserEntry, type BrowserState, type FileBrowserEmits } from './browserState'
import type { BrowserAccounts } from './useBrowserAccounts'
import type { BrowserListing } from './useBrowserListing'

export function useBrowserNavigation(state: BrowserState, accounts: BrowserAccounts, listing: BrowserListing, emit: FileBrowserEmits) {
  const { config, drive, browsing, place, crumbs, entries, page, hasMore, searching, keyword, accountResults, renaming } = state
  // A single click waits out the double-click delay; `clickEntry` is the entry it picks.
  let clickTimer: ReturnType<typeof setTimeout> | null = null
  let clickEntry: BrowserEntry | null = null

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
    const client = accounts.session()
    if (client) {
      try {
        crumbs.value = await client.breadcrumbs(place.path)
      } catch {
        crumbs.value = [{ name: '根目录', id: browsing.value.rootId, path: '/' }]
      }
    }
    await listing.loadPage(1)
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
      state.switching.own = true
      await config.setActiveSlot(drive.value, entry.accountId)
      accounts.dropSessions()
      return true
    } catch {
      showMessage.error('切换账号失败')
      return false
    } finally {
      state.switching.own = false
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

  /** Drops a single click still waiting out the delay. */
  function cancelClick(): void {
    if (clickTimer) clearTimeout(clickTimer)
  }

  return { resetToRoot, openFolder, openCrumb, entryPath, onEntryClick, onEntryDoubleClick, cancelClick }
}

export type BrowserNavigation = ReturnType<typeof useBrowserNavigation>
