// What the main layout needs of the Baidu credential guard: the sign-in
// dialogs it keeps mounted and the one-time upgrade offer at start. Until
// the guard is built there are no dialogs and no offer.
import type { Component } from 'vue'

/** Dialogs the layout mounts once (the QR sign-in and the authorisation). */
export const baiduSignInDialogs: readonly Component[] = Object.freeze([])

/** Runs the start-up offer of the open-platform authorisation; never rejects. */
export function startBaiduUpgradeOffer(): Promise<void> {
  return Promise.resolve()
}
