export {
  registerBaiduCookieOpener,
  registerBaiduAuthOpener,
  hasBaiduCookie,
  hasBaiduToken,
  needsBaiduOpenPlatformUpgrade,
  ensureBaiduCookie,
  ensureBaiduOpenPlatformToken,
  ensureBaiduOpenPlatform,
  startBaiduUpgradeOffer,
  UPGRADE_REASON,
  type BaiduOpener,
} from './baiduCookieGuard'
export { default as BaiduCookieModal } from './BaiduCookieModal.vue'
export { default as BaiduAuthModal } from './BaiduAuthModal.vue'
