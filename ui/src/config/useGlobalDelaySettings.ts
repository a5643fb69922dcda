// The random delay every batch operation waits between steps: shown in
// seconds, stored in milliseconds at globalSettings.randomDelay.
import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { getConfigService } from './access'
import type { ConfigService } from './ConfigService'
import { isPlainObject } from './merge'

export interface DelayRange {
  min: number
  max: number
}

export interface GlobalDelaySettings {
  operationDelayMin: Ref<number>
  operationDelayMax: Ref<number>
  loadSettings(): Promise<void>
  saveSettings(): void
  setupAutoSave(): void
  getRandomDelay(): number
  getRandomDelayText(): { delay: number; seconds: string; text: string }
}

/** The stored range with its bounds in order, or null when either is no number. */
export function storedDelayRange(config: ConfigService = getConfigService()): DelayRange | null {
  const global = config.getConfig().globalSettings
  const range = isPlainObject(global) ? global.randomDelay : undefined
  if (!isPlainObject(range)) return null
  const { min, max } = range
  if (typeof min !== 'number' || typeof max !== 'number' || Number.isNaN(min) || Number.isNaN(max)) return null
  return { min: Math.min(min, max), max: Math.max(min, max) }
}

/** A whole number of milliseconds from min to max, both included. */
export function pickDelay(range: DelayRange, random: () => number = Math.random): number {
  return Math.floor(random() * (range.max - range.min + 1)) + range.min
}

export function useGlobalDelaySettings(config: ConfigService = getConfigService()): GlobalDelaySettings {
  const operationDelayMin = ref(1)
  const operationDelayMax = ref(3)
  let stopWatch: (() => void) | null = null

  async function loadSettings(): Promise<void> {
    // A field edited while the configuration loads keeps the edit, which is then stored.
    const shown = [operationDelayMin.value, operationDelayMax.value]
    try {
      await config.waitForInitialization()
      const global = config.getConfig().globalSettings
      const range = isPlainObject(global) && isPlainObject(global.randomDelay) ? global.randomDelay : {}
      const editedMin = operationDelayMin.value !== shown[0]
      const editedMax = operationDelayMax.value !== shown[1]
      if (!editedMin) operationDelayMin.value = typeof range.min === 'number' ? range.min / 1000 : 1
      if (!editedMax) operationDelayMax.value = typeof range.max === 'number' ? range.max / 1000 : 3
      if (editedMin || editedMax) saveSettings()
    } catch (error) {
      console.error('[useGlobalDelaySettings] 加载全局延迟设置失败:', error)
    }
  }

  function saveSettings(): void {
    const doc = config.getConfig() as Record<string, unknown>
    if (!isPlainObject(doc.globalSettings)) doc.globalSettings = {}
    const global = doc.globalSettings as Record<string, unknown>
    if (!isPlainObject(global.randomDelay)) global.randomDelay = {}
    const range = global.randomDelay as Record<string, unknown>
    // An emptied field reads as 0.
    const min = Number(operationDelayMin.value) || 0
    const max = Number(operationDelayMax.value) || 0
    range.min = min * 1000
    range.max = max * 1000
    console.log('[useGlobalDelaySettings] 保存全局延迟设置:', min, max)
  }

  function setupAutoSave(): void {
    stopWatch?.()
    stopWatch = watch([operationDelayMin, operationDelayMax], saveSettings)
  }

  function currentRange(): DelayRange {
    return (
      storedDelayRange(config) ?? {
        min: Number(operationDelayMin.value) * 1000,
        max: Number(operationDelayMax.value) * 1000,
      }
    )
  }

  function getRandomDelay(): number {
    return pickDelay(currentRange())
  }

  function getRandomDelayText(): { delay: number; seconds: string; text: string } {
    const delay = getRandomDelay()
    const seconds = (delay / 1000).toFixed(1)
    const stored = storedDelayRange(config)
    const range = stored
      ? `${(stored.min / 1000).toFixed(1)}-${(stored.max / 1000).toFixed(1)}秒`
      : `${operationDelayMin.value}-${operationDelayMax.value}秒`
    return { delay, seconds, text: `${seconds} 秒 (全局配置: ${range})` }
  }

  if (getCurrentScope()) onScopeDispose(() => stopWatch?.())

  return { operationDelayMin, operationDelayMax, loadSettings, saveSettings, setupAutoSave, getRandomDelay, getRandomDelayText }
}
