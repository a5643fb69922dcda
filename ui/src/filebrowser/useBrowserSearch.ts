// The file browser's search: by keyword in the current folder of the
// active account, or from the root in every signed-in account at once with
// the results grouped by account. The chosen mode is remembered per drive;
// an empty keyword leaves the search for the folder it was started in.
import { showMessage } from '../kit/notices'
import type { BrowserPlace } from '../drives/browsing'
import { messageOf } from '../bridge/errors'
import { signedInSlots, slotName } from './accounts'
import { isSignInFailure, type AccountResult, type BrowserState, type SearchMode } from './browserState'
import type { BrowserAccounts } from './useBrowserAccounts'
import type { BrowserNavigation } from './useBrowserNavigation'

export function useBrowserSearch(state: BrowserState, accounts: BrowserAccounts, navigation: BrowserNavigation) {
  const { config, drive, browsing, place, entries, hasMore, busy, keyword, searching, searchMode, accountResults, setStatus } = state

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
      if (searching.value) await navigation.openFolder(place.path, place.id)
      return
    }
    await setSearchMode(searchMode.value)
    await runSearch()
  }

  async function runSearch(): Promise<void> {
    const word = keyword.value.trim()
    if (searchMode.value === 'all') return searchAllAccounts(word)
    const client = accounts.session()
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
          const client = accounts.sessionOf(slot)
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

  return { setSearchMode, search, runSearch }
}
