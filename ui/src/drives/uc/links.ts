// UC share links in free text (found, never validated).
import { endpointHostPort } from '../../bridge/endpoints'
import { fidShareLinkList, httpsShareKey, shareLinkOccurrences } from '../common/linkText'
import type { DriveShareLinks } from '../types'

const ROLE = 'uc_pan'

export const ucShareLinks: DriveShareLinks = {
  names: (link) => link.includes(`${endpointHostPort(ROLE)}/s/`),
  list: (text) => fidShareLinkList(text, ROLE),
  analysed: (text) => fidShareLinkList(text, ROLE),
  occurrences: (text) => shareLinkOccurrences(text, ROLE, 'A-Za-z0-9'),
  shareKey: (link) => httpsShareKey(link, ROLE, 'A-Za-z0-9'),
  // The Quark sync service reads UC shares: auto-sync counts them as Quark tasks.
  syncedBy: 'quark',
  // UC links count only in the totals over every drive: no conversion, no figure of their own.
  counted: [],
}
