// The settings page's tabs and what the route may ask for.
import { isDiskType, type DiskType } from '../../config/driveIds'

export type SettingsTabId = 'account' | 'browser' | 'personalize' | 'about'

export interface SettingsTab {
  id: SettingsTabId
  label: string
  icon: string
}

export const SETTINGS_TABS: readonly SettingsTab[] = Object.freeze([
  { id: 'account', label: '账户', icon: 'fas fa-user' },
  { id: 'browser', label: '浏览器', icon: 'fas fa-globe' },
  { id: 'personalize', label: '个性化', icon: 'fas fa-palette' },
  { id: 'about', label: '关于', icon: 'fas fa-info-circle' },
])

/** The tab the query names, else the account tab. */
export function tabFromQuery(value: unknown): SettingsTabId {
  const text = Array.isArray(value) ? value[0] : value
  return SETTINGS_TABS.some((tab) => tab.id === text) ? (text as SettingsTabId) : 'account'
}

/** The drive the query names, if any. */
export function diskFromQuery(value: unknown): DiskType | null {
  const text = Array.isArray(value) ? value[0] : value
  return isDiskType(text) ? text : null
}
