// File-browser sessions of the drives that speak the fid protocol (Quark,
// UC): folders by fid, a whole-drive search, breadcrumbs from the client,
// and the drive's own way to create folders and share.
import type { AccountSlot } from '../../../config/diskTypes'
import { joinPath, parentOfPath, type BrowserShareSettings, type DriveBrowserSession, type DriveBrowsing } from '../../browsing'
import type { DriveFileEntry, FileOperationsCapability, OperationAnswer, ShareAnswer } from '../../contract'
import type { FidFileBrowserService } from './browser'
import { formatFileSize, getFileIcon } from '../format'
import { messageOf } from '../wait'

/** A browser client that can also rename and delete. */
export type FidBrowserClient = FidFileBrowserService & Pick<FileOperationsCapability, 'renameFile' | 'deleteFiles'>

export interface FidBrowsingParts<C extends FidBrowserClient> {
  pageSize: number
  client(cookie: string): C
  /** Creates a folder under `parentFid` for the slot. */
  createFolder(slot: AccountSlot, client: C, parentFid: string, name: string): Promise<OperationAnswer>
  /** Shares one entry with the slot's cookie (present). */
  share(cookie: string, client: C, entry: DriveFileEntry, settings: BrowserShareSettings): Promise<ShareAnswer>
  /** Shown when a share is asked for without a cookie. */
  missingShareCookie: string
}

export const MISSING_CREDENTIAL = '未找到网盘凭据，请重新登录'

/** Without custom expiry a share lasts the drive's default (1); else the chosen type. */
export function fidSharePeriod(settings: BrowserShareSettings): number {
  return settings.useCustomExpiry ? settings.expiredType || 1 : 1
}

export function fidBrowsing<C extends FidBrowserClient>(parts: FidBrowsingParts<C>): DriveBrowsing {
  return {
    rootId: '0',
    foldersByPath: false,
    pageSize: parts.pageSize,
    sortsBySize: false,
    unavailable: null,
    hasCredential: (slot) => Boolean(slot.cookie),
    needsAuthorisation: () => null,
    cancellableDownloads: false,
    searchResultFolderPath: (entry) => joinPath(parentOfPath(String(entry.path ?? '')), entry.name),
    uploadTarget: (place) => place.id || '0',
    downloadRef: (entry) => entry.id,
    icon: getFileIcon,
    sizeText: formatFileSize,
    open(slot): DriveBrowserSession {
      const cookie = slot.cookie ?? ''
      const client = parts.client(cookie)
      const withCookie = async (run: () => Promise<OperationAnswer>): Promise<OperationAnswer> =>
        cookie ? run() : { success: false, error: MISSING_CREDENTIAL }
      return {
        list: (place, page, sortBy) => client.getFolderContent(place.id || '0', page, parts.pageSize, { sortBy }),
        breadcrumbs: async (path) => (await client.buildBreadcrumbs(path)).map((crumb) => ({ name: crumb.name, id: crumb.fid, path: crumb.path })),
        search: async (keyword) => {
          const found = await client.globalSearch(keyword, 1, 100)
          return { files: found.files, total: found.total }
        },
        createFolder: async (name, place) => {
          try {
            return await parts.createFolder(slot, client, place.id || '0', name)
          } catch (error) {
            return { success: false, error: messageOf(error, '新建文件夹失败') }
          }
        },
        rename: (entry, name) => withCookie(() => client.renameFile(entry.id, name)),
        remove: (entry) => withCookie(() => client.deleteFiles([entry.id])),
        share: async (entry, settings) => {
          if (!cookie) return { success: false, error: parts.missingShareCookie, message: parts.missingShareCookie }
          return parts.share(cookie, client, entry, settings)
        },
      }
    },
  }
}
