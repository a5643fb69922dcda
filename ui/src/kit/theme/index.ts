export { useThemeStore } from './themeStore'
export {
  THEMES,
  DEFAULT_THEME,
  THEME_STORAGE_KEY,
  isThemeName,
  type ThemeName,
  type ThemeEntry,
  type ThemeSwatch,
} from './themes'
