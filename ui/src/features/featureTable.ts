// The feature table: one row per feature page, in the order of the side
// navigation. The router's routes, the navigation entries and the pages the
// main layout keeps alive are all read from it.
import { feature as batchShare } from './batch-share'
import { feature as clean } from './clean'
import { feature as dashboard } from './dashboard'
import { feature as diskMigration } from './disk-migration'
import { feature as exportTree } from './export-tree'
import { feature as groups } from './groups'
import { feature as library } from './library'
import { feature as linkConvert } from './link-convert'
import { feature as promotionGenerator } from './promotion-generator'
import { feature as randomInsert } from './random-insert'
import { feature as rename } from './rename'
import { feature as settings } from './settings'
import { feature as shareManagement } from './share-management'
import { feature as sync } from './sync'
import { feature as transfer } from './transfer'
import type { FeatureRow } from './types'

export const FEATURES: readonly Readonly<FeatureRow>[] = Object.freeze([
  dashboard,
  rename,
  batchShare,
  transfer,
  linkConvert,
  clean,
  randomInsert,
  sync,
  groups,
  exportTree,
  promotionGenerator,
  shareManagement,
  library,
  settings,
  diskMigration,
])

/** Where "/" leads. */
export const HOME_FEATURE: Readonly<FeatureRow> = dashboard

/** The route path of a feature ("/" and its path). */
export function featurePath(row: Pick<FeatureRow, 'path'>): string {
  return '/' + row.path
}

export function featureAt(routePath: string): Readonly<FeatureRow> | undefined {
  return FEATURES.find((row) => featurePath(row) === routePath)
}

export type { FeatureRow, FeatureNav, PageLoader } from './types'
