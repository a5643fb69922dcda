// The Baidu drive module.
import { BAIDU_COMMANDS } from './commands'
import icon from './icon.svg'
import { endpointHostPort } from '../../bridge/endpoints'
import { cookieCredential } from '../common/credentials'
import { markRaw } from 'vue'
import { getConfigService } from '../../config/access'
import { commonItemName } from '../common/items'
import { baiduShare } from './shareItems'
import BaiduAuthModal from './BaiduAuthModal.vue'
import BaiduCookieModal from './BaiduCookieModal.vue'
import { baiduUserId, lookUpBaiduUser, storedBaiduUser } from './account'
import { baiduCardBadges, baiduSignInMethods } from './accountCards'
import { ensureBaiduCookie, ensureBaiduOpenPlatform, startBaiduUpgradeOffer } from './baiduCookieGuard'
import { BAIDU } from './constants'
import { BAIDU_REFRESH_MS, BAIDU_SLOT_KEYS, baiduAccessToken, baiduLoginCookie, refreshAllBaiduStoken } from './credentials'
import { baiduShareLinks } from './links'
import { lazyDriveModule } from '../registry'

export const baiduDrive = lazyDriveModule(
  {
    id: BAIDU,
    catalogue: Object.freeze({
      id: BAIDU, name: '百度网盘', shortName: '百度', icon, color: '#06a7ff', order: 2,
      iconAlt: 'B', slotBadgeColor: '#e53935',
      // The endpoint table's host, so overridden endpoints are cut too.
      get webHost() {
        return endpointHostPort('baidu_pan')
      },
    }),
    capabilities: Object.freeze(['preferredAtStart', 'driveRenameRules', 'searchMode', 'freshShareProcessor', 'ownShareRecords', 'exportTree', 'promotion'] as const),
    account: {
      defaultUserName: '百度用户',
      placeholderEmail: 'baidu-user@lumdra.local',
      lookup: { current: lookUpBaiduUser },
      signInMethods: baiduSignInMethods,
      cardBadges: baiduCardBadges,
      slotKeys: BAIDU_SLOT_KEYS,
      slotToken: baiduAccessToken,
      userId: baiduUserId,
      // Baidu's user id is kept as text.
      storedUser: storedBaiduUser,
      loginCredential: baiduLoginCookie,
    },
    renewal: {
      periodMs: BAIDU_REFRESH_MS,
      run: () => refreshAllBaiduStoken(getConfigService()),
      failure: '⚠️ [Main] 百度 STOKEN 启动刷新失败:',
    },
    signIn: Object.freeze({
      dialogs: Object.freeze([markRaw(BaiduCookieModal), markRaw(BaiduAuthModal)]),
      onLayoutMounted: startBaiduUpgradeOffer,
      ensureSignedIn: (reason: string) => ensureBaiduCookie(reason),
      ensureApiAccess: (reason: string) => ensureBaiduOpenPlatform(reason),
    }),
    requestIdentity: null,
    identifyingCookies: ['BDUSS'],
    shareLinks: baiduShareLinks,
    shareRules: Object.freeze({ validityAsChoice: false, alwaysCoded: true, forcedCode: false }),
    share: baiduShare,
    processorRoots: Object.freeze({ rename: 'path', cleaner: 'path', randomInsert: 'path', transfer: 'path' }),
    // Shares are saved in the drive's own share records (verifyShareLink, transferFiles).
    commands: BAIDU_COMMANDS,
    ranks: Object.freeze({ links: 3, groups: 2 }),
    pageFolders: Object.freeze({ stored: ['rename', 'fileTransfer'] as const, visitStart: '/' }),
    items: {
      // Baidu lists `isdir` (0/1); an item already mapped carries `isDirectory`.
      isDirectory: (item) =>
        item.isdir !== undefined ? item.isdir === 1 || item.isdir === '1' : Boolean(item.isDirectory ?? item.dir),
      // Folders are listed by path.
      itemId: (item) => String(item.path || item.id),
      itemName: commonItemName,
    },
    sampleFolder: Object.freeze({ native: { fs_id: 7, path: '/电影', server_filename: '电影', isdir: 1 }, id: '/电影', name: '电影' }),
    // Chinese names, the apps folder and deep paths are Baidu's.
    claimsFolderPath: (path) => /[\u3400-\u9fff\uf900-\ufaff]/.test(path) || path.startsWith('/apps/') || (path.match(/\//g)?.length ?? 0) > 2,
    processorCredential: (slot) => cookieCredential(slot) ?? (baiduAccessToken(slot) ? '' : null),
  },
  () => import('./implementation').then((m) => m.implementation),
)

export {
  ensureBaiduCookie,
  ensureBaiduOpenPlatformToken,
  ensureBaiduOpenPlatform,
  hasBaiduCookie,
  hasBaiduToken,
  needsBaiduOpenPlatformUpgrade,
  registerBaiduAuthOpener,
  registerBaiduCookieOpener,
  startBaiduUpgradeOffer,
  UPGRADE_REASON,
  type BaiduOpener,
} from './baiduCookieGuard'
export {
  getBaiduOfficialToken,
  getBaiduCredentialStatus,
  refreshBaiduOfficialToken,
  refreshBaiduStokenByBduss,
  refreshAllBaiduStoken,
  baiduLoginCookie,
  BAIDU_REFRESH_MS,
} from './credentials'
export { BaiduAuthService } from './account'
export { BaiduAuthModal, BaiduCookieModal }
