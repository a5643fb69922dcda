// The side navigation's entries and the pages the content area keeps alive,
// both read from the feature table.
import { FEATURES, featurePath } from '../features/featureTable'

export interface NavEntry {
  path: string
  /** Glyph name of the icon font (solid style). */
  icon: string
  label: string
  devOnly?: boolean
}

export const NAV_ENTRIES: readonly NavEntry[] = Object.freeze(
  FEATURES.flatMap((row) =>
    row.nav ? [{ path: featurePath(row), icon: row.nav.icon, label: row.nav.label, ...(row.nav.devOnly ? { devOnly: true } : {}) }] : [],
  ),
)

/** Development-only entries are listed only with this on; it is off in the product. */
export const SHOW_DEV_ENTRIES = false

export function visibleEntries(showDev: boolean = SHOW_DEV_ENTRIES): NavEntry[] {
  return NAV_ENTRIES.filter((entry) => showDev || !entry.devOnly)
}

/** Page components (by name) whose state survives navigation. */
export const KEPT_ALIVE_PAGES: readonly string[] = Object.freeze(FEATURES.filter((row) => row.keepAlive).map((row) => row.name))
