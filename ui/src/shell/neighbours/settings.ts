// What the frame reads of the app settings: whether the side navigation
// stays collapsed. The stand-in reads the stored record once and never
// writes it; the settings page's store replaces it.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export const APP_SETTINGS_KEY = 'lumdra-app-settings'

function storedSidebarCollapsed(): boolean {
  try {
    const text = globalThis.localStorage?.getItem(APP_SETTINGS_KEY)
    if (!text) return false
    const record: unknown = JSON.parse(text)
    return record !== null && typeof record === 'object' && (record as { sidebarCollapsed?: unknown }).sidebarCollapsed === true
  } catch {
    return false
  }
}

export const useAppSettingsStore = defineStore('settings', () => {
  const sidebarCollapsed = ref(storedSidebarCollapsed())
  return { sidebarCollapsed }
})
