// How a processor's credential is formed from a slot, for drives whose
// slot `cookie` holds the whole credential (a cookie, or Xunlei's token text).
import type { SlotCredential } from '../types'

/** The slot's `cookie`; an empty one counts as none. */
export function cookieCredential(slot: SlotCredential): string | null {
  return slot.cookie ? slot.cookie : null
}

const renewals = new Map<string, Promise<unknown>>()

/**
 * Runs one credential renewal per account (`account`: drive and slot) at a
 * time across the process: a caller while one runs gets its result, so a
 * refresh token the service rotates is sent once.
 */
export function renewOnce<T>(account: string, renew: () => Promise<T>): Promise<T> {
  const running = renewals.get(account)
  if (running) return running as Promise<T>
  const flight = renew().finally(() => renewals.delete(account))
  renewals.set(account, flight)
  return flight
}
