// The theme store: which theme is current, shown through the html element's
// data-theme attribute, and remembered under "lumdra-theme".
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { readStoredText, storeText } from '../../bridge/storage'
import { DEFAULT_THEME, THEMES, THEME_STORAGE_KEY, isThemeName, type ThemeName } from './themes'

function writeDataTheme(name: string): void {
  globalThis.document?.documentElement.setAttribute('data-theme', name)
}

export const useThemeStore = defineStore('theme', () => {
  const stored = readStoredText(THEME_STORAGE_KEY)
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
    if (!storeText(THEME_STORAGE_KEY, name)) console.warn('[theme] 保存主题失败')
  }

  return { currentTheme, themes: THEMES, applyTheme, setTheme }
})
