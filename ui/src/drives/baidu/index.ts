// The Baidu drive module.
import { cookieCredential } from '../common/credentials'
import { commonItemName } from '../common/items'
import type { DriveModule } from '../types'

export const baiduDrive: DriveModule = {
  id: 'baidu',
  catalogue: Object.freeze({ id: 'baidu', name: '百度网盘', shortName: '百度', icon: '/icons/baidu.svg', color: '#06a7ff', order: 2 }),
  identifyingCookies: ['BDUSS'],
  items: {
    // Baidu lists `isdir` (0/1); an item already mapped carries `isDirectory`.
    isDirectory: (item) =>
      item.isdir !== undefined ? item.isdir === 1 || item.isdir === '1' : Boolean(item.isDirectory ?? item.dir),
    // Folders are listed by path.
    itemId: (item) => String(item.path || item.id),
    itemName: commonItemName,
  },
  // A slot signed in through the open platform alone works with an empty credential.
  processorCredential: (slot) => cookieCredential(slot) ?? (slot.accessToken ? '' : null),
}
