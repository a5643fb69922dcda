// One row of the feature table: everything the frame needs to know about a
// feature page (its route, its navigation entry, whether it stays alive).
import type { RouteComponent } from 'vue-router'
import { getConfigService } from '../config/access'

export type PageLoader = () => Promise<RouteComponent | { default: RouteComponent }>

export interface FeatureNav {
  label: string
  /** Glyph name of the icon font (solid style), without the "fa-" prefix. */
  icon: string
  /** Listed only while the navigation's development flag is on. */
  devOnly?: boolean
}

export interface FeatureRow {
  /** Route name, and the page component's name that the keep-alive cache matches. */
  name: string
  /** Route path below the main layout, without a leading slash. */
  path: string
  /** Loads the page on first visit. */
  page: PageLoader
  /** The side navigation's entry; absent: reachable by its path only. */
  nav?: FeatureNav
  /**
   * The first screen's page (the home page): it reads no stored settings and
   * runs no drive code, so it is made without waiting for the configuration
   * and opening it loads none of the drives' clients.
   */
  firstScreen?: boolean
  /** The page's state survives navigation (its component is kept alive). */
  keepAlive?: boolean
  /** Old paths that lead here. */
  redirectsFrom?: readonly string[]
  /**
   * The task sessions (feature ids) of the runs the page starts. A run
   * keeps its rows through a stop and a reload; the browser test of that
   * rule walks every session named here.
   */
  runs?: readonly string[]
}

/**
 * A row of the table. Its page is made only once the settings store's first
 * load has ended: pages read their stored settings and accounts when they are
 * made, and one opened earlier would keep the defaults (the first screen's
 * page reads none and is made at once).
 */
export function defineFeature(row: FeatureRow): Readonly<FeatureRow> {
  const load = row.page
  if (row.firstScreen) return Object.freeze({ ...row })
  const page: PageLoader = async () => {
    await getConfigService().waitForInitialization()
    return load()
  }
  return Object.freeze({ ...row, page })
}
