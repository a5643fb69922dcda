// The Quark drive module.
import { endpointHostPort } from '../../bridge/endpoints'
import { quarkBrowsing } from './browsing'
import { quarkPostProcessing } from './postProcessing'
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import type { DiskType } from '../../config/driveIds'
import type { DriveModule } from '../types'
import { checkFidShare } from '../common/linkCheck'
import { quarkLinkConvert } from './linkConvert'
import { lookUpQuarkUser, quarkSignInMethods } from './account'
import { quarkDesktopIdentity } from './identity'
import { quarkShareLinks } from './links'
import { quarkGroups } from './groups'
import { quarkSyncEngine } from './syncEngine'

const QUARK: DiskType = 'quark'

export const quarkDrive: DriveModule = {
  id: QUARK,
  catalogue: Object.freeze({
    id: QUARK, name: '夸克网盘', shortName: '夸克', icon: '/icons/quark.svg', color: '#6e5bff', order: 1,
    // The endpoint table's host, so overridden endpoints are cut too.
    get webHost() {
      return endpointHostPort('quark_pan')
    },
  }),
  capabilities: Object.freeze({ preferredAtStart: true, driveRenameRules: true, searchMode: true, freshShareProcessor: false, ownShareRecords: false }),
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
  shareRules: Object.freeze({ validityAsChoice: true, alwaysCoded: false, forcedCode: false, folderRootKeys: ['fid', 'file_id', 'id', 'path'] }),
  items: fidItemMapping,
  processorRoots: Object.freeze({ rename: 'id', cleaner: 'path', randomInsert: 'id', transfer: 'path' }),
  browsing: quarkBrowsing,
  postProcessing: quarkPostProcessing,
  linkConvert: quarkLinkConvert,
  groups: quarkGroups,
  linkCheck: (link) => checkFidShare(link, { apiRole: 'quark_share_api', webRole: 'quark_pan', pr: 'ucpro' }),
  autoSync: quarkSyncEngine(),
  processorCredential: cookieCredential,
}

export { QuarkAuthService, qrTextForQuark } from './account'
export { QUARK_DESKTOP_USER_AGENT, applyQuarkIdentity, quarkDesktopHeaders, wantsQuarkIdentity } from './identity'
