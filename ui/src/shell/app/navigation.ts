// The side navigation's entries and the pages the content area keeps alive.

export interface NavEntry {
  path: string
  /** Glyph name of the icon font (solid style). */
  icon: string
  label: string
  devOnly?: boolean
}

export const NAV_ENTRIES: readonly NavEntry[] = Object.freeze([
  { path: '/dashboard', icon: 'home', label: '主页' },
  { path: '/rename', icon: 'font', label: '批量重命名' },
  { path: '/batch-share', icon: 'share-alt', label: '批量分享' },
  { path: '/transfer', icon: 'exchange-alt', label: '批量转存' },
  { path: '/link-convert', icon: 'link', label: '链接转换' },
  { path: '/clean', icon: 'broom', label: '广告清理' },
  { path: '/random-insert', icon: 'bullseye', label: '广告插入' },
  { path: '/sync', icon: 'sync', label: '自动同步更新' },
  { path: '/groups', icon: 'people-group', label: '群组', devOnly: true },
  { path: '/export-tree', icon: 'sitemap', label: '导出目录树' },
  { path: '/promotion-generator', icon: 'robot', label: 'AI自动推广' },
  { path: '/share-management', icon: 'share-nodes', label: '分享链接管理' },
  { path: '/library', icon: 'layer-group', label: '资源分类', devOnly: true },
  { path: '/settings', icon: 'cog', label: '设置' },
])

/** Development-only entries are listed only with this on; it is off in the product. */
export const SHOW_DEV_ENTRIES = false

export function visibleEntries(showDev: boolean = SHOW_DEV_ENTRIES): NavEntry[] {
  return NAV_ENTRIES.filter((entry) => showDev || !entry.devOnly)
}

/** Page components (by name) whose state survives navigation. */
export const KEPT_ALIVE_PAGES: readonly string[] = Object.freeze([
  'BatchRename',
  'FileTransfer',
  'LinkConvert',
  'DiskMigration',
  'AdCleaner',
  'AutoSync',
  'RandomInsert',
  'BatchShare',
  'ExportDirectoryTree',
  'PromotionImageGenerator',
])
