// The Xunlei drive is listed and changed through native commands that this
// build does not have yet: the browser says so instead of opening it.
import { formatFileSize } from '../common/format'
import { iconByExtension, joinPath, parentOfPath, type DriveBrowsing } from '../browsing'

export const XUNLEI_BROWSING_UNAVAILABLE = '迅雷云盘文件浏览暂不可用'

export const xunleiBrowsing: DriveBrowsing = {
  rootId: '0',
  foldersByPath: false,
  pageSize: 50,
  sortsBySize: false,
  unavailable: XUNLEI_BROWSING_UNAVAILABLE,
  hasCredential: (slot) => Boolean(slot.cookie),
  needsAuthorisation: () => null,
  cancellableDownloads: false,
  searchResultFolderPath: (entry) => joinPath(parentOfPath(String(entry.path ?? '')), entry.file_name),
  uploadTarget: (place) => place.id || '0',
  downloadRef: (entry) => entry.fid,
  icon: iconByExtension,
  sizeText: formatFileSize,
  open: () => null,
}
