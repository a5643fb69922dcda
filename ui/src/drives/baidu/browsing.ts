// How the file browser works on Baidu: folders are named by path, 50
// entries a page, the size column sorts; renames and deletions go through
// the open platform, shares need the web cookie.
import { getConfigService } from '../../config/access'
import { baiduAccessToken } from './credentials'
import type { AccountSlot } from '../../config/diskTypes'
import { iconByExtension, pathCrumbs, type BrowserAnswer, type BrowserShareSettings, type DriveBrowsing } from '../browsing'
import { asList, text, type Json } from '../../bridge/json'
import { formatFileSize } from '../common/format'
import type { DriveFileEntry } from '../contract'
import { ensureBaiduCookie } from './baiduCookieGuard'
import { errnoOf } from './common'
import { BAIDU } from './constants'
import { errorToText, formatBaiduErrno } from './errno'
import { BaiduOfficialFileService, NEEDS_OPEN_PLATFORM } from './officialFiles'
import { BaiduShareApiService } from './shareCreate'
import { BaiduFileBrowserService } from './webBrowser'

/** Share periods by the batch-share expiry type: 1 → forever (0), 2 → 1 day, 3 → 7, 4 → 30. */
const PERIODS: Record<number, number> = { 1: 0, 2: 1, 3: 7, 4: 30 }

export function baiduSharePeriod(settings: BrowserShareSettings): number {
  return settings.useCustomExpiry ? (PERIODS[settings.expiredType] ?? 0) : 0
}

/** A file-manager reply as the browser's answer; errno 0 with no per-entry info is optimistic. */
function managerAnswer(reply: Json, action: string): BrowserAnswer {
  const errno = errnoOf(reply)
  const info = asList(reply.info)
  if (errno === 0) return { success: true, optimistic: info.length === 0 }
  return { success: false, error: formatBaiduErrno(errno, { action, detailErrno: errnoOf(info[0]), fallbackMsg: text(reply.show_msg) || undefined }) }
}

async function manage(entry: DriveFileEntry, missing: string, action: string, run: (path: string) => Promise<Json>): Promise<BrowserAnswer> {
  const path = text(entry.path)
  if (!path) return { success: false, error: missing }
  try {
    return managerAnswer(await run(path), action)
  } catch (error) {
    return { success: false, error: errorToText(error) || `${action}失败` }
  }
}

export const baiduBrowsing: DriveBrowsing = {
  rootId: '/',
  foldersByPath: true,
  pageSize: 50,
  sortsBySize: true,
  unavailable: null,
  hasCredential: (slot) => Boolean(slot.cookie || baiduAccessToken(slot)),
  needsAuthorisation: (slot, action) =>
    baiduAccessToken(slot) ? null : `${NEEDS_OPEN_PLATFORM}后再${action === 'upload' ? '上传' : '下载'}`,
  cancellableDownloads: true,
  searchResultFolderPath: (entry) => text(entry.path),
  uploadTarget: (place) => place.path || '/',
  downloadRef: (entry) => (entry.isDirectory ? text(entry.path) : entry.id),
  icon: iconByExtension,
  sizeText: formatFileSize,
  open(slot: AccountSlot) {
    const official = new BaiduOfficialFileService(slot.slotId)
    const browser = new BaiduFileBrowserService(slot.cookie ?? '', { official })
    const token = baiduAccessToken(slot)
    if (token) browser.setOfficialToken(token)
    return {
      list: (place, page, sortBy) => browser.getFolderContent(place.path || '/', page, 50, { sortBy }),
      breadcrumbs: async (path) => pathCrumbs(path),
      search: async (keyword, place) => {
        const files = await browser.searchFiles(keyword, place.path || '/')
        return { files, total: files.length }
      },
      createFolder: (name, place) =>
        browser.createFolder(name, place.path || '/').then((made) => (made.success ? { success: true } : { success: false, error: made.error || '创建文件夹失败' })),
      rename: (entry, name) => manage(entry, '缺少文件路径，无法重命名', '重命名', (path) => official.rename(path, name)),
      remove: (entry) => manage(entry, '缺少文件路径，无法删除', '删除', (path) => official.deleteFiles([path])),
      async share(entry, settings) {
        if (!slot.cookie?.includes('BDUSS') && !(await ensureBaiduCookie('百度网盘分享需要扫码登录', slot.slotId))) return null
        // The guard may just have stored a cookie in the slot.
        const cookie = getConfigService().getSlotCredentials(BAIDU, slot.slotId)?.cookie || slot.cookie || ''
        return new BaiduShareApiService(cookie).shareFile(
          { fs_id: entry.id, server_filename: entry.name, path: text(entry.path) },
          { password: settings.password || undefined, period: baiduSharePeriod(settings) },
        )
      },
    }
  },
}
