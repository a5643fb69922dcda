// The file browser's accounts and clients: the active slot of the shown
// drive and one browsing session per slot, opened on first use and dropped
// when the slot's sign-in changes. Asking for the session says why there is
// none (no account at all, a drive that cannot browse, a signed-out slot).
import type { DriveBrowserSession } from '../drives/browsing'
import type { AccountSlot } from '../config/diskTypes'
import { showMessage } from '../kit/notices'
import { cookieErrorText } from './errorTexts'
import type { BrowserState } from './browserState'

export function useBrowserAccounts(state: BrowserState) {
  const { config, drive, browsing, loginPrompt, sessions, setStatus } = state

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

  return { activeSlot, session, sessionOf, dropSessions }
}

export type BrowserAccounts = ReturnType<typeof useBrowserAccounts>
