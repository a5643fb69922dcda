// The theme store: which theme is current, shown through the html element's
// data-theme attribute, and remembered under "lumdra-theme".
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { DEFAULT_THEME, THEMES, THEME_STORAGE_KEY, isThemeName, type ThemeName } from './themes'

function readStoredTheme(): string | null {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) ?? null
  } catch {
    return null
  }
}

function writeDataTheme(name: string): void {
  globalThis.document?.documentElement.setAttribute('data-theme', name)
}

export const useThemeStore = defineStore('theme', () => {
  const stored = readStoredTheme()
  // A name from another version stays in storage until the next setTheme.
  const currentTheme = ref<ThemeName>(isThemeName(stored) ? stored : DEFAULT_THEME)
  watch(currentTheme, writeDataTheme, { immediate: true, flush: 'sync' })

  /** Makes a known theme current; an unknown name changes nothing. */
  function applyTheme(name: string): void {
    if (!isThemeName(name)) return
    writeDataTheme(name)
    currentTheme.value = name
  }

  /** applyTheme, then remembers the name, known or not. */
  function setTheme(name: string): void {
    applyTheme(name)
    try {
      globalThis.localStorage?.setItem(THEME_STORAGE_KEY, name)
    } catch (error) {
      console.warn('[theme] 保存主题失败:', error)
    }
  }

  return { currentTheme, themes: THEMES, applyTheme, setTheme }
})
