// The Xunlei drive module. Its credential is a JSON text, not a cookie.
import icon from './icon.svg'
import { XUNLEI_COMMANDS, command } from './commands'
import { cookieCredential } from '../common/credentials'
import { getConfigService } from '../../config/access'
import { fidItemMapping } from '../common/items'
import { fidShare } from '../common/shareDrive'
import { parseXunleiCredential } from './credentialText'
import { xunleiSignInMethods } from './account'
import { XUNLEI } from './constants'
import { XUNLEI_REFRESH_MS, XUNLEI_SLOT_KEYS, refreshAllXunleiToken } from './credentials'
import { xunleiShareLinks } from './links'
import { lazyDriveModule } from '../registry'

export const xunleiDrive = lazyDriveModule(
  {
    id: XUNLEI,
    catalogue: Object.freeze({ id: XUNLEI, name: '迅雷云盘', shortName: '迅雷', icon, color: '#2196f3', order: 3, iconAlt: '迅' }),
    capabilities: Object.freeze(['driveRenameRules', 'freshShareProcessor', 'wholeFolderListing', 'fileOps'] as const),
    account: {
      defaultUserName: '迅雷用户',
      placeholderEmail: 'xunlei-user@lumdra.local',
      lookup: { current: null },
      signInMethods: xunleiSignInMethods,
      slotKeys: XUNLEI_SLOT_KEYS,
    },
    renewal: {
      periodMs: XUNLEI_REFRESH_MS,
      run: () => refreshAllXunleiToken(getConfigService()),
      failure: '⚠️ [Main] 迅雷 token 启动刷新失败:',
    },
    signIn: null,
    requestIdentity: null,
    identifyingCookies: [],
    shareLinks: xunleiShareLinks,
    // Xunlei takes the chosen days as its own expiration; permanent is "-1".
    shareRules: Object.freeze({
      validityAsChoice: false,
      alwaysCoded: true,
      forcedCode: true,
      expirationDays: (days: number) => (days > 0 ? String(days) : '-1'),
    }),
    share: fidShare(),
    processorRoots: Object.freeze({ rename: 'id', cleaner: 'id', randomInsert: 'id', transfer: 'id' }),
    commands: XUNLEI_COMMANDS,
    notices: Object.freeze({ renameSignInFirst: '请先登录迅雷云盘', signInFirst: '请先登录迅雷云盘' }),
    ranks: Object.freeze({ links: 4, groups: 4 }),
    pageFolders: Object.freeze({ stored: [], visitStart: '0' }),
    configSections: Object.freeze(['linkConvert'] as const),
    items: fidItemMapping,
    sampleFolder: Object.freeze({ native: { id: 'x-1', name: '电影', isDirectory: true }, id: 'x-1', name: '电影' }),
    tokenSession: (credential) => {
      const { accessToken, deviceId } = parseXunleiCredential(credential)
      return { accessToken, deviceId }
    },
    processorCredential: cookieCredential,
  },
  () => import('./implementation').then((m) => m.implementation),
)

export { parseXunleiCredential } from './credentialText'
export {
  refreshXunleiToken,
  refreshAllXunleiToken,
  XUNLEI_REFRESH_MS,
  type XunleiCredential,
} from './credentials'
