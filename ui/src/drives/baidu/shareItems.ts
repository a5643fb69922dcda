// Baidu in a batch share: items are named by their path and shared by the
// fs_id of their own record; folders are listed by path ("/" the root).
import { text } from '../../bridge/json'
import type { TargetItem } from '../../tasks/processors/types'
import { firstRoot, listShareItems, type DriveShare, type ShareSource } from '../common/shareDrive'

/** The item as the share run takes it: its path as id, its fs_id in its own record. */
export function baiduShareItem(source: ShareSource): TargetItem | null {
  const fsId = text(source.id)
  if (!fsId) return null
  const path = text(source.path) || '/'
  const name = text(source.name) || '未命名'
  const isdir = source.isDirectory === true ? 1 : 0
  const size = Number(source.size) || 0
  return { id: path, name, isDirectory: isdir === 1, size, path, original: { fs_id: fsId, filename: name, isdir, size, path } }
}

function fsIdOf(item: TargetItem): string {
  return text((item.original as { fs_id?: string } | undefined)?.fs_id)
}

export const baiduShare: DriveShare = {
  folderRoot: (item) => firstRoot([item.path]),
  drive: (browser, sharer) => ({
    defaultRoot: '/',
    normalize: baiduShareItem,
    resolveRoot: async (root) => text(root).trim() || '/',
    listPage: (folderId, page, signal) => listShareItems(browser, folderId || '/', page, signal, baiduShareItem),
    share: (item, options) => sharer.createShareLink([fsIdOf(item)], item.name, options),
  }),
}
