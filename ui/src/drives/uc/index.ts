// The UC drive module.
import { UC_COMMANDS } from './commands'
import { FID_COMMANDS } from '../common/fid/commands'
import icon from './icon.svg'
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import { ucShare } from './share'
import type { DiskType } from '../../config/driveIds'
import { lookUpUcUser, ucSignInMethods } from './account'
import { ucShareLinks } from './links'
import { lazyDriveModule } from '../registry'

const UC: DiskType = 'uc'

export const ucDrive = lazyDriveModule(
  {
    id: UC,
    catalogue: Object.freeze({ id: UC, name: 'UC网盘', shortName: 'UC', icon, color: '#ff7a00', order: 4, enabled: true }),
    capabilities: Object.freeze(['search', 'fileOps', 'exportTree', 'promotion'] as const),
    account: {
      defaultUserName: 'UC用户',
      placeholderEmail: 'uc-user@lumdra.local',
      lookup: { current: lookUpUcUser },
      signInMethods: ucSignInMethods,
    },
    // The cookie is renewed by the replies' Set-Cookie values, not on a timer.
    renewal: null,
    signIn: null,
    requestIdentity: null,
    identifyingCookies: ['__pus'],
    shareLinks: ucShareLinks,
    shareRules: Object.freeze({ validityAsChoice: true, alwaysCoded: false, forcedCode: false }),
    share: ucShare,
    processorRoots: Object.freeze({ rename: 'id', cleaner: 'path', randomInsert: 'path', transfer: 'path' }),
    commands: Object.freeze({ ...FID_COMMANDS, ...UC_COMMANDS }),
    notices: Object.freeze({
      renameSignInFirst: '请先登录UC网盘',
      shareGroupStart: (count: number) => `开始处理 ${count} 个 UC 网盘文件...`,
    }),
    ranks: Object.freeze({ links: 2, groups: 3 }),
    pageFolders: Object.freeze({ stored: [], visitStart: '/' }),
    configSections: Object.freeze(['adCleaner'] as const),
    items: fidItemMapping,
    sampleFolder: Object.freeze({ native: { fid: 'u-1', file_name: '电影', dir: true }, id: 'u-1', name: '电影' }),
    processorCredential: cookieCredential,
  },
  () => import('./implementation').then((m) => m.implementation),
)

export { UcAuthService, qrTextForUc } from './account'
