// The Quark drive module.
import { QUARK_COMMANDS } from './commands'
import { FID_COMMANDS } from '../common/fid/commands'
import icon from './icon.svg'
import { endpointHostPort } from '../../bridge/endpoints'
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import { fidShare } from '../common/shareDrive'
import type { DiskType } from '../../config/driveIds'
import { lookUpQuarkUser, quarkSignInMethods } from './account'
import { quarkDesktopIdentity } from './identity'
import { quarkShareLinks } from './links'
import { lazyDriveModule } from '../registry'

const QUARK: DiskType = 'quark'

export const quarkDrive = lazyDriveModule(
  {
    id: QUARK,
    catalogue: Object.freeze({
      id: QUARK, name: '夸克网盘', shortName: '夸克', icon, color: '#6e5bff', order: 1,
      iconAlt: 'Q',
      // The endpoint table's host, so overridden endpoints are cut too.
      get webHost() {
        return endpointHostPort('quark_pan')
      },
    }),
    capabilities: Object.freeze(['preferredAtStart', 'driveRenameRules', 'searchMode', 'search', 'incrementalSync', 'exportTree', 'promotion'] as const),
    account: {
      defaultUserName: '夸克用户',
      placeholderEmail: 'quark-user@lumdra.local',
      lookup: { current: lookUpQuarkUser },
      signInMethods: quarkSignInMethods,
    },
    // The cookie is renewed by the replies' Set-Cookie values, not on a timer.
    renewal: null,
    signIn: null,
    requestIdentity: quarkDesktopIdentity,
    identifyingCookies: ['__pus'],
    shareLinks: quarkShareLinks,
    shareRules: Object.freeze({ validityAsChoice: true, alwaysCoded: false, forcedCode: false }),
    share: fidShare({ pathRoots: true }),
    commands: Object.freeze({ ...FID_COMMANDS, ...QUARK_COMMANDS }),
    ranks: Object.freeze({ links: 1, groups: 1 }),
    pageFolders: Object.freeze({ stored: ['rename', 'fileTransfer'] as const, visitStart: '/' }),
    items: fidItemMapping,
    sampleFolder: Object.freeze({ native: { fid: 'f-1', file_name: '电影', dir: true, size: 0 }, id: 'f-1', name: '电影' }),
    processorRoots: Object.freeze({ rename: 'id', cleaner: 'path', randomInsert: 'id', transfer: 'path' }),
    processorCredential: cookieCredential,
  },
  () => import('./implementation').then((m) => m.implementation),
)

export { QuarkAuthService, qrTextForQuark } from './account'
export { QUARK_DESKTOP_USER_AGENT, applyQuarkIdentity, quarkDesktopHeaders, wantsQuarkIdentity } from './identity'
