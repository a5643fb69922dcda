// The Quark drive module.
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import type { DriveModule } from '../types'

export const quarkDrive: DriveModule = {
  id: 'quark',
  catalogue: Object.freeze({ id: 'quark', name: '夸克网盘', shortName: '夸克', icon: '/icons/quark.svg', color: '#6e5bff', order: 1 }),
  identifyingCookies: ['__pus'],
  items: fidItemMapping,
  processorCredential: cookieCredential,
}
