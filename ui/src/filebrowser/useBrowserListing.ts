// The file browser's listing: loading a page of the current folder in the
// chosen order, appending the next page when the list is scrolled near its
// end, the sort toggles, and reloading what is shown (the folder, or the
// search that is showing). A sign-in failure reads as an expired cookie.
import { showMessage } from '../kit/notices'
import { failureText, messageOf } from '../bridge/errors'
import { NEAR_BOTTOM_PX, SCROLL_GAP_MS, isSignInFailure, type BrowserState } from './browserState'
import type { BrowserAccounts } from './useBrowserAccounts'

const SORT_TOGGLES: Record<'name' | 'time' | 'size', [string, string]> = {
  name: ['name', 'name_desc'],
  time: ['time', 'time_asc'],
  size: ['size', 'size_desc'],
}

/** `runSearch` repeats the search on a reload while search results show. */
export function useBrowserListing(state: BrowserState, accounts: BrowserAccounts, runSearch: () => Promise<void>) {
  const { browsing, place, entries, sort, page, hasMore, loading, busy, searching, setStatus, later } = state
  let scrollHeld = false

  async function loadPage(next = 1): Promise<void> {
    const client = accounts.session()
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

  return { loadPage, reload, onScroll, setSort }
}

export type BrowserListing = ReturnType<typeof useBrowserListing>
