// The six colour themes as the theme picker lists them. The colours the page
// really uses are the style variables of tokens.css; these are only swatches.

export type ThemeName = 'default' | 'green' | 'orange' | 'purple' | 'pink' | 'dark'

export interface ThemeSwatch {
  primary: string
  bgSecondary: string
  bgTertiary: string
  textPrimary: string
  successColor: string
  warningColor: string
  dangerColor: string
}

export interface ThemeEntry {
  name: ThemeName
  displayName: string
  swatch: ThemeSwatch
}

const light = { bgSecondary: '#f8fafc', bgTertiary: '#f1f5f9', textPrimary: '#1e293b' }
const lightStates = { successColor: '#10b981', warningColor: '#f59e0b', dangerColor: '#ef4444' }

export const THEMES: readonly ThemeEntry[] = Object.freeze([
  { name: 'default', displayName: '默认蓝色', swatch: { primary: '#3b82f6', ...light, ...lightStates } },
  { name: 'green', displayName: '清新绿色', swatch: { primary: '#10b981', ...light, ...lightStates } },
  { name: 'orange', displayName: '活力橙色', swatch: { primary: '#f97316', ...light, ...lightStates } },
  {
    name: 'purple',
    displayName: '优雅紫色',
    swatch: { primary: '#8b5cf6', ...light, successColor: '#059669', warningColor: '#d97706', dangerColor: '#dc2626' },
  },
  { name: 'pink', displayName: '温馨粉色', swatch: { primary: '#ec4899', ...light, ...lightStates } },
  {
    name: 'dark',
    displayName: '深色模式',
    swatch: {
      primary: '#60a5fa',
      bgSecondary: '#161b22',
      bgTertiary: '#21262d',
      textPrimary: '#e6edf3',
      successColor: '#3fb950',
      warningColor: '#d29922',
      dangerColor: '#f85149',
    },
  },
] satisfies ThemeEntry[])

export const DEFAULT_THEME: ThemeName = 'default'

/** Local-storage key of the chosen theme (its bare name). */
export const THEME_STORAGE_KEY = 'lumdra-theme'

export function isThemeName(value: unknown): value is ThemeName {
  return typeof value === 'string' && THEMES.some((theme) => theme.name === value)
}
