import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { installConfigService } from '../../config/access'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { MemoryDrive } from '../testing/memoryDrive'
import { hashOptions, optionsText, stringHash } from './optionsHash'
import { UnifiedServiceFactory, type ProcessorContext } from './unifiedServiceFactory'
import { createProcessorWrapper } from './wrapper'
import type { BatchProcessor } from './types'

let config: MemoryConfig
let factory: UnifiedServiceFactory
let built: ProcessorContext[]

beforeEach(() => {
  config = new MemoryConfig({ document: batchPageDocument() })
  installConfigService(config)
  factory = new UnifiedServiceFactory()
  built = []
  for (const disk of ['quark', 'baidu'] as const) {
    factory.registerProcessor('rename', disk, (context) => {
      built.push(context)
      return createProcessorWrapper('rename', new MemoryDrive(context.diskType, context.credentials, []))
    })
  }
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('getService', () => {
  it('builds for the active slot, or the one the options name, and keeps nothing without a store', async () => {
    config.signIn('quark', 1, 'q1')
    config.signIn('quark', 2, 'q2')
    const first = await factory.getService('rename')
    expect(first?.diskType).toBe('quark')
    expect(await factory.getService('rename', 'quark')).not.toBe(first)
    await factory.getService('rename', 'quark', { slotId: 2 })
    expect(built.map((context) => [context.slotId, context.credentials])).toEqual([
      [1, 'q1'],
      [1, 'q1'],
      [2, 'q2'],
    ])
  })

  it('keeps processors in its store by drive, slot, type and options, unless registered as not kept', async () => {
    const kept = new Map<string, BatchProcessor>()
    factory.keepProcessorsIn({
      processor: async (disk, slotId, key, build) => {
        const name = `${disk}.${slotId}.${key}`
        if (!kept.has(name)) kept.set(name, build()!)
        return kept.get(name)!
      },
    })
    config.signIn('quark', 1, 'q1')
    const first = await factory.getService('rename', 'quark')
    expect(await factory.getService('rename', 'quark')).toBe(first)
    await factory.getService('rename', 'quark', { recursive: true })
    expect([...kept.keys()]).toEqual(['quark.1.rename', `quark.1.rename_${hashOptions({ recursive: true })}`])
    factory.registerProcessor('cleaner', 'quark', (context) => createProcessorWrapper('cleaner', new MemoryDrive(context.diskType, context.credentials, [])), { kept: false })
    const cleaner = await factory.getService('cleaner', 'quark')
    expect(await factory.getService('cleaner', 'quark')).not.toBe(cleaner)
    expect(kept.size).toBe(2)
  })

  it('returns null without a constructor, without credentials, or when building fails', async () => {
    expect(await factory.getService('share', 'quark')).toBeNull()
    expect(console.warn).toHaveBeenCalledWith('未找到服务构造函数: share for quark')
    expect(await factory.getService('rename', 'quark')).toBeNull()
    expect(console.warn).toHaveBeenCalledWith('未找到 quark 网盘凭据')
    factory.registerProcessor('cleaner', 'quark', () => {
      throw new Error('boom')
    })
    config.signIn('quark', 1, 'q1')
    expect(await factory.getService('cleaner', 'quark')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('创建服务实例失败: cleaner', expect.any(Error))
  })

  it('builds a Baidu processor for an open-platform slot without a cookie, with empty credentials; no other drive', async () => {
    config.signIn('baidu', 1, '', { credentials: { accessToken: 'token' } })
    expect(await factory.getService('rename', 'baidu')).not.toBeNull()
    expect(built[0].credentials).toBe('')
    config.signIn('quark', 1, '', { credentials: { accessToken: 'token' } })
    expect(await factory.getService('rename', 'quark')).toBeNull()
    expect(console.warn).toHaveBeenCalledWith('未找到 quark 网盘凭据')
  })
})

describe('the options hash', () => {
  it('is the 31-multiplier hash of the JSON text in base 36', () => {
    expect(stringHash('')).toBe('0')
    expect(stringHash('a')).toBe((97).toString(36))
    expect(stringHash('ab')).toBe((97 * 31 + 98).toString(36))
    // Wraps to 32 bits and takes the magnitude.
    const long = 'x'.repeat(40)
    let h = 0
    for (const c of long) h = (h * 31 + c.charCodeAt(0)) | 0
    expect(stringHash(long)).toBe(Math.abs(h).toString(36))
  })

  it('reads refs by value, marks repeated objects, functions and undefined', () => {
    const shared = { a: 1 }
    expect(optionsText({ r: ref(2), f: () => 1, u: undefined, x: shared, y: shared })).toBe(
      '{"r":2,"f":"[Function]","u":"[Function]","x":{"a":1},"y":"[Circular]"}',
    )
  })

  it('depends on key order, and falls back to the drive and credential flag when serialising fails', () => {
    expect(hashOptions({ a: 1, b: 2 })).not.toBe(hashOptions({ b: 2, a: 1 }))
    expect(hashOptions({ diskType: 'uc', credentials: 'c', n: 1n })).toBe(stringHash('uc_with_credentials'))
    expect(hashOptions({ n: 1n })).toBe(stringHash('unknown_no_credentials'))
  })
})
