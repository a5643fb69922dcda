// Window preferences kept in the browser's local storage (store id "settings").
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'

export const APP_SETTINGS_KEY = 'lumdra-app-settings'
export const APP_SETTINGS_SAVE_DELAY_MS = 200

export interface AppSettings {
  autoStart: boolean
  minimizeToTray: boolean
  confirmActions: boolean
  autoUpdate: boolean
  sidebarCollapsed: boolean
}

export const DEFAULT_APP_SETTINGS: Readonly<AppSettings> = Object.freeze({
  autoStart: false,
  minimizeToTray: false,
  confirmActions: true,
  autoUpdate: true,
  sidebarCollapsed: false,
})

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function readStored(): AppSettings {
  const settings = { ...DEFAULT_APP_SETTINGS }
  try {
    const text = storage()?.getItem(APP_SETTINGS_KEY)
    if (!text) return settings
    const record: unknown = JSON.parse(text)
    if (record !== null && typeof record === 'object' && !Array.isArray(record)) Object.assign(settings, record)
  } catch (error) {
    console.error('加载设置失败:', error)
  }
  return settings
}

export const useAppSettingsStore = defineStore('settings', () => {
  const settings = ref<AppSettings>(readStored())
  let timer: ReturnType<typeof setTimeout> | null = null
  let loading = false

  function cancelPending(): void {
    if (timer !== null) {
      clearTimeout(timer)
      timer = null
    }
  }

  function saveSettings(): void {
    cancelPending()
    try {
      storage()?.setItem(APP_SETTINGS_KEY, JSON.stringify(settings.value))
    } catch (error) {
      console.error('保存设置失败:', error)
    }
  }

  watch(
    settings,
    () => {
      if (loading) return
      cancelPending()
      timer = setTimeout(saveSettings, APP_SETTINGS_SAVE_DELAY_MS)
    },
    { deep: true, flush: 'sync' },
  )

  function loadSettings(): void {
    loading = true
    try {
      settings.value = readStored()
    } finally {
      loading = false
    }
  }

  function updateSetting<K extends keyof AppSettings>(key: K, value: AppSettings[K]): void {
    settings.value[key] = value
  }

  function getSetting<K extends keyof AppSettings>(key: K): AppSettings[K] {
    return settings.value[key]
  }

  function resetSettings(): void {
    settings.value = { ...DEFAULT_APP_SETTINGS }
  }

  const sidebarCollapsed = computed({
    get: () => settings.value.sidebarCollapsed === true,
    set: (value: boolean) => {
      settings.value.sidebarCollapsed = value
    },
  })

  return { settings, sidebarCollapsed, loadSettings, saveSettings, updateSetting, getSetting, resetSettings }
})
