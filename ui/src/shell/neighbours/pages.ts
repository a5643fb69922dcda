// The feature pages that the router shows inside the main layout, each
// loaded on first visit. A page that is not built yet shows the shared
// "not available yet" page; the work that builds it points its loader here.
import type { RouteComponent } from 'vue-router'

export type FeaturePageName =
  | 'BatchRename'
  | 'FileTransfer'
  | 'AutoSync'
  | 'Groups'
  | 'AdCleaner'
  | 'RandomInsert'
  | 'BatchShare'
  | 'ShareManagement'
  | 'LinkConvert'
  | 'DiskMigration'
  | 'PromotionImageGenerator'
  | 'ExportDirectoryTree'
  | 'Library'
  | 'Settings'

export type PageLoader = () => Promise<RouteComponent | { default: RouteComponent }>

const notYet: PageLoader = () => import('../app/NotAvailablePage.vue')

export const featurePages: Readonly<Record<FeaturePageName, PageLoader>> = Object.freeze({
  BatchRename: notYet,
  FileTransfer: notYet,
  AutoSync: notYet,
  Groups: notYet,
  AdCleaner: notYet,
  RandomInsert: notYet,
  BatchShare: notYet,
  ShareManagement: notYet,
  LinkConvert: notYet,
  DiskMigration: notYet,
  PromotionImageGenerator: notYet,
  ExportDirectoryTree: notYet,
  Library: () => import('../library').then((module) => module.LibraryPanel),
  Settings: () => import('../../config/settings/SettingsPage.vue'),
})
