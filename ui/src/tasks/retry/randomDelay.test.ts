import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService } from '../../config/access'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { seededRandom } from '../testing/memoryDrive'
import { formatDelayText, getRandomProcessingDelay, pickGlobalDelay, pickRandomDelay } from './randomDelay'

let config: MemoryConfig
beforeEach(() => {
  config = new MemoryConfig({ document: batchPageDocument() })
  installConfigService(config)
})
afterEach(() => vi.restoreAllMocks())

describe('the random delay', () => {
  it('draws whole numbers within [min, max], also when the two are reversed', () => {
    const random = seededRandom(3)
    const seen = new Set<number>()
    for (let i = 0; i < 2000; i++) {
      const value = pickRandomDelay(3000, 1000, random)
      expect(Number.isInteger(value)).toBe(true)
      expect(value).toBeGreaterThanOrEqual(1000)
      expect(value).toBeLessThanOrEqual(3000)
      seen.add(value)
    }
    expect(pickRandomDelay(10, 12, () => 0)).toBe(10)
    expect(pickRandomDelay(10, 12, () => 0.9999)).toBe(12)
    expect(seen.size).toBeGreaterThan(500)
  })

  it('takes the configured range and falls back to 500 ms when it is not two numbers or unreadable', () => {
    config.document = { globalSettings: { randomDelay: { min: 2000, max: 2000 } } }
    expect(getRandomProcessingDelay()).toBe(2000)
    config.document = { globalSettings: { randomDelay: { min: '1', max: 3000 } } }
    expect(getRandomProcessingDelay()).toBe(500)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(config, 'getConfig').mockImplementation(() => {
      throw new Error('broken')
    })
    expect(getRandomProcessingDelay()).toBe(500)
    expect(warn.mock.calls[0][0]).toBe('[processorBase] read globalSettings.randomDelay failed:')
  })

  it('renders a pick in seconds with its range', () => {
    expect(formatDelayText(1234, { min: 1000, max: 3000 })).toBe('1.2 秒 (全局配置: 1.0-3.0秒)')
    config.document = {}
    expect(pickGlobalDelay()).toEqual({ delayMs: 500, range: { min: 500, max: 500 } })
  })
})
