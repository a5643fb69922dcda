// What the main layout needs of the Baidu credential guard (built in
// src/shell/guard): the sign-in dialogs it keeps mounted and the one-time
// upgrade offer at start.
import { markRaw, type Component } from 'vue'
import BaiduAuthModal from '../guard/BaiduAuthModal.vue'
import BaiduCookieModal from '../guard/BaiduCookieModal.vue'

export { startBaiduUpgradeOffer, ensureBaiduCookie, ensureBaiduOpenPlatformToken } from '../guard/baiduCookieGuard'

/** Dialogs the layout mounts once (the QR sign-in and the authorisation). */
export const baiduSignInDialogs: readonly Component[] = Object.freeze([markRaw(BaiduCookieModal), markRaw(BaiduAuthModal)])
