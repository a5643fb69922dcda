// The decisions of the file browser: which client lists what, paging,
// sorting, navigation, search in one or all accounts, and the file
// operations. The component wires this to its template. Each job is a
// composable of its own over one shared state (browserState):
//   useBrowserAccounts        the active slot and its browsing session
//   useBrowserListing         pages of the current folder, scrolling, sorting
//   useBrowserNavigation      root, folders, crumbs, clicks and double clicks
//   useBrowserSearch          search in the current or every account
//   useBrowserFileOperations  new folder, rename, delete, share, transfers
//   useBrowserLifecycle       start, drive changes, account events, unmount
import type { Ref } from 'vue'
import type { DiskType } from '../config/driveIds'
import { signedInSlots } from './accounts'
import { createBrowserState, formatEntryDate, type FileBrowserEmits } from './browserState'
import { useBrowserAccounts } from './useBrowserAccounts'
import { useBrowserListing } from './useBrowserListing'
import { useBrowserNavigation } from './useBrowserNavigation'
import { useBrowserSearch } from './useBrowserSearch'
import { useBrowserFileOperations } from './useBrowserFileOperations'
import { useBrowserLifecycle } from './useBrowserLifecycle'

export {
  CLICK_DELAY_MS,
  SCROLL_GAP_MS,
  STATUS_MS,
  OPTIMISTIC_RELOAD_MS,
  formatEntryDate,
  type SearchMode,
  type StatusType,
  type BrowserEntry,
  type AccountResult,
  type FileBrowserEmits,
} from './browserState'

export function useFileBrowser(driveSource: Ref<DiskType>, emit: FileBrowserEmits) {
  const state = createBrowserState(driveSource)
  const accounts = useBrowserAccounts(state)
  // A reload while search results show repeats the search, made below.
  const listing = useBrowserListing(state, accounts, () => searcher.runSearch())
  const navigation = useBrowserNavigation(state, accounts, listing, emit)
  const searcher = useBrowserSearch(state, accounts, navigation)
  const operations = useBrowserFileOperations(state, accounts, listing)
  useBrowserLifecycle(state, accounts, listing, navigation)

  const accountCount = () => signedInSlots(state.drive.value).length

  return {
    drive: state.drive,
    browsing: state.browsing,
    catalogue: state.catalogue,
    place: state.place,
    crumbs: state.crumbs,
    entries: state.entries,
    sort: state.sort,
    hasMore: state.hasMore,
    loading: state.loading,
    busy: state.busy,
    keyword: state.keyword,
    searching: state.searching,
    searchMode: state.searchMode,
    accountResults: state.accountResults,
    accountCount,
    status: state.status,
    loginPrompt: state.loginPrompt,
    renaming: state.renaming,
    deleteTarget: state.deleteTarget,
    newFolderAsked: state.newFolderAsked,
    menu: state.menu,
    progress: state.progress,
    loadPage: listing.loadPage,
    reload: listing.reload,
    onScroll: listing.onScroll,
    setSort: listing.setSort,
    openCrumb: navigation.openCrumb,
    onEntryClick: navigation.onEntryClick,
    onEntryDoubleClick: navigation.onEntryDoubleClick,
    search: searcher.search,
    setSearchMode: searcher.setSearchMode,
    ...operations,
    entryPath: navigation.entryPath,
    formatEntryDate,
  }
}
