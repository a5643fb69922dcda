// UC share links in free text (found, never validated).
import { fidShareLinkList, httpsShareKey } from '../common/linkText'
import type { DriveShareLinks } from '../types'

const ROLE = 'uc_pan'

export const ucShareLinks: DriveShareLinks = {
  list: (text) => fidShareLinkList(text, ROLE),
  analysed: (text) => fidShareLinkList(text, ROLE),
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9'),
}
