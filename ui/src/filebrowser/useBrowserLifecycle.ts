// The file browser's lifecycle and account changes: starting at the root
// of the shown drive on mount and on a drive change, with the remembered
// search mode; following the config's "disk:*" events (a slot switch made
// elsewhere reloads, a changed credential drops its session, a sign-in or
// the last sign-out shows or hides the sign-in prompt); and on unmount
// leaving the events and clearing every timer.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import { showMessage } from '../kit/notices'
import { signedInSlots } from './accounts'
import type { BrowserState } from './browserState'
import type { BrowserAccounts } from './useBrowserAccounts'
import type { BrowserListing } from './useBrowserListing'
import type { BrowserNavigation } from './useBrowserNavigation'

export function useBrowserLifecycle(state: BrowserState, accounts: BrowserAccounts, listing: BrowserListing, navigation: BrowserNavigation) {
  const { config, drive, catalogue, entries, searching, searchMode, loginPrompt, sessions } = state
  const { dropSessions } = accounts
  const { loadPage } = listing

  function start(): void {
    navigation.resetToRoot()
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
    if ((payload as { diskType?: unknown } | null)?.diskType !== drive.value || state.switching.own) return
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
    navigation.cancelClick()
    state.clearTimers()
  })
}
