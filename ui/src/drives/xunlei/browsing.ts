// How the file browser works on Xunlei: folders by id, each listed whole
// (one page), a whole-drive search, crumbs found by name from the root, and
// shares that always carry the drive's own code.
import { formatFileSize } from '../common/format'
import { messageOf } from '../common/wait'
import { iconByExtension, joinPath, normalisePath, parentOfPath, type BrowserCrumb, type DriveBrowsing } from '../browsing'
import { XunleiFileBrowserService } from './client'

export const XUNLEI_PAGE_SIZE = 100

/** The browser's validity choices in days (1: permanent). */
const CHOICE_DAYS: Readonly<Record<number, number>> = Object.freeze({ 1: 0, 2: 1, 3: 7, 4: 30 })

export const xunleiBrowsing: DriveBrowsing = {
  rootId: '0',
  foldersByPath: false,
  pageSize: XUNLEI_PAGE_SIZE,
  sortsBySize: true,
  unavailable: null,
  hasCredential: (slot) => Boolean(slot.cookie),
  needsAuthorisation: () => null,
  cancellableDownloads: true,
  searchResultFolderPath: (entry) => joinPath(parentOfPath(String(entry.path ?? '')), entry.name),
  uploadTarget: (place) => place.id || '0',
  downloadRef: (entry) => entry.id,
  icon: iconByExtension,
  sizeText: formatFileSize,
  open(slot) {
    const client = new XunleiFileBrowserService(slot.cookie ?? '')
    return {
      list: (place, page, sortBy) => client.getFolderContent(place.id || '0', page, XUNLEI_PAGE_SIZE, { sortBy }),
      async breadcrumbs(path) {
        const crumbs: BrowserCrumb[] = [{ name: '根目录', id: '0', path: '/' }]
        let id = '0'
        let sofar = ''
        for (const name of normalisePath(path).split('/').filter(Boolean)) {
          const found = (await client.listWholeFolder(id)).files.find((entry) => entry.isDirectory && entry.name === name)
          if (!found) break
          id = found.id
          sofar += `/${name}`
          crumbs.push({ name, id, path: sofar })
        }
        return crumbs
      },
      search: async (keyword) => {
        const found = await client.searchFiles(keyword)
        return { files: found.files, total: found.total, ...(found.notice ? { notice: found.notice } : {}) }
      },
      createFolder: async (name, place) => {
        try {
          const made = await client.createFolder(place.id || '0', name)
          return made.success ? { success: true } : made
        } catch (error) {
          return { success: false, error: messageOf(error, '新建文件夹失败') }
        }
      },
      rename: (entry, name) => client.renameFile(entry.id, name).catch((error: unknown) => ({ success: false as const, error: messageOf(error, '重命名失败') })),
      remove: (entry) => client.deleteFiles([entry.id]).catch((error: unknown) => ({ success: false as const, error: messageOf(error, '删除失败') })),
      share: async (entry, settings) => {
        const days = settings.useCustomExpiry ? (CHOICE_DAYS[settings.expiredType] ?? 0) : 0
        return client.createShareLink([entry.id], entry.name, { period: days })
      },
    }
  },
}
