// The random wait between the items of a batch run, from `globalSettings.randomDelay`.
import { getConfigService } from '../../config/access'

export interface DelayRange {
  min: number
  max: number
}

/** Used when the setting cannot be read. */
export const FALLBACK_DELAY_MS = 500

/** A whole number drawn uniformly from [min, max], the two swapped when reversed. */
export function pickRandomDelay(min: number, max: number, random: () => number = Math.random): number {
  const low = Math.ceil(Math.min(min, max))
  const high = Math.floor(Math.max(min, max))
  if (high <= low) return low
  return low + Math.floor(random() * (high - low + 1))
}

/** The configured range when both ends are numbers; null otherwise. Throws when the store is unreadable. */
export function readDelayRange(): DelayRange | null {
  const setting = getConfigService().getConfig()?.globalSettings?.randomDelay
  const min = setting?.min
  const max = setting?.max
  if (typeof min !== 'number' || typeof max !== 'number' || !Number.isFinite(min) || !Number.isFinite(max)) return null
  return { min, max }
}

/** The processing delay: a pick from the configured range, else 500 ms. */
export function getRandomProcessingDelay(random: () => number = Math.random): number {
  try {
    const range = readDelayRange()
    return range ? pickRandomDelay(range.min, range.max, random) : FALLBACK_DELAY_MS
  } catch (error) {
    console.warn('[processorBase] read globalSettings.randomDelay failed:', error)
    return FALLBACK_DELAY_MS
  }
}

const seconds = (ms: number) => (ms / 1000).toFixed(1)

/** "<s> 秒 (全局配置: <min>-<max>秒)", all in seconds with one decimal. */
export function formatDelayText(delayMs: number, range: DelayRange): string {
  return `${seconds(delayMs)} 秒 (全局配置: ${seconds(range.min)}-${seconds(range.max)}秒)`
}

/** A pick with the range it came from (500 ms both ends when unreadable). */
export function pickGlobalDelay(random: () => number = Math.random): { delayMs: number; range: DelayRange } {
  let range: DelayRange | null = null
  try {
    range = readDelayRange()
  } catch (error) {
    console.warn('[processorBase] read globalSettings.randomDelay failed:', error)
  }
  const used = range ?? { min: FALLBACK_DELAY_MS, max: FALLBACK_DELAY_MS }
  return { delayMs: pickRandomDelay(used.min, used.max, random), range: used }
}
