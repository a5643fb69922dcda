// The Xunlei drive module. Its credential is a JSON text, not a cookie.
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import type { DriveModule } from '../types'

export const xunleiDrive: DriveModule = {
  id: 'xunlei',
  catalogue: Object.freeze({ id: 'xunlei', name: '迅雷云盘', shortName: '迅雷', icon: '/icons/xunlei.svg', color: '#2196f3', order: 3 }),
  identifyingCookies: [],
  items: fidItemMapping,
  processorCredential: cookieCredential,
}
