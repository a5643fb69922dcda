// The UC drive module.
import { cookieCredential } from '../common/credentials'
import { fidItemMapping } from '../common/items'
import type { DriveModule } from '../types'

export const ucDrive: DriveModule = {
  id: 'uc',
  catalogue: Object.freeze({ id: 'uc', name: 'UC网盘', shortName: 'UC', icon: '/icons/uc.svg', color: '#ff7a00', order: 4, enabled: true }),
  identifyingCookies: ['__pus'],
  items: fidItemMapping,
  processorCredential: cookieCredential,
}
