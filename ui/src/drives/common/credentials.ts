// How a processor's credential is formed from a slot, for drives whose
// slot `cookie` holds the whole credential (a cookie, or Xunlei's token text).
import type { SlotCredential } from '../types'

/** The slot's `cookie`; an empty one counts as none. */
export function cookieCredential(slot: SlotCredential): string | null {
  return slot.cookie ? slot.cookie : null
}
