import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { installConfigService } from '../../config/access'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { MemoryDrive } from '../testing/memoryDrive'
import { hashOptions, optionsText, stringHash } from './optionsHash'
import { UnifiedServiceFactory, type ProcessorContext } from './unifiedServiceFactory'
import { createProcessorWrapper } from './wrapper'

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
  factory.detach()
  vi.restoreAllMocks()
})

describe('getService', () => {
  it('caches one processor per drive, slot and options', async () => {
    config.signIn('quark', 1, 'q1')
    config.signIn('quark', 2, 'q2')
    const first = await factory.getService('rename')
    expect(await factory.getService('rename', 'quark')).toBe(first)
    expect(first?.diskType).toBe('quark')
    const withOptions = await factory.getService('rename', 'quark', { recursive: true })
    expect(withOptions).not.toBe(first)
    config.switchSlot('quark', 2)
    const second = await factory.getService('rename', 'quark')
    expect(second).not.toBe(first)
    expect(built.map((context) => [context.slotId, context.credentials])).toEqual([
      [1, 'q1'],
      [1, 'q1'],
      [2, 'q2'],
    ])
    expect(factory.cachedKeys()).toEqual(['rename_quark_s2'])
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
    config.signIn('baidu', 1, '', { accessToken: 'token' })
    expect(await factory.getService('rename', 'baidu')).not.toBeNull()
    expect(built[0].credentials).toBe('')
    config.signIn('quark', 1, '', { accessToken: 'token' })
    expect(await factory.getService('rename', 'quark')).toBeNull()
    expect(console.warn).toHaveBeenCalledWith('未找到 quark 网盘凭据')
  })

  it.each([
    ['disk:slot_login', (c: MemoryConfig) => c.signIn('quark', 3, 'other')],
    ['disk:credential_updated', (c: MemoryConfig) => c.signIn('quark', 1, 'q1-new')],
    ['disk:slot_logout', (c: MemoryConfig) => c.logoutFromSlot('quark', 4)],
    ['disk:slot_switch', (c: MemoryConfig) => c.switchSlot('quark', 1)],
  ])('drops the drive’s cached processors on %s', async (_event, change) => {
    config.signIn('quark', 1, 'q1')
    config.signIn('baidu', 1, 'b1')
    const quark = await factory.getService('rename', 'quark')
    await factory.getService('rename', 'baidu')
    change(config)
    expect(factory.cachedKeys()).not.toContain('rename_quark_s1')
    const again = await factory.getService('rename', 'quark')
    expect(again).not.toBe(quark)
    expect(built.at(-1)?.credentials).toBe(config.getSlotCredentials('quark', 1)?.cookie)
  })

  it.each([
    ['disk:slot_login', (c: MemoryConfig) => c.signIn('baidu', 3, 'other')],
    ['disk:slot_logout', (c: MemoryConfig) => c.logoutFromSlot('baidu', 1)],
    ['disk:slot_switch', (c: MemoryConfig) => c.switchSlot('baidu', 2)],
  ])('keeps another drive’s processors on %s of one drive', async (_event, change) => {
    config.signIn('quark', 1, 'q1')
    config.signIn('baidu', 1, 'b1')
    config.signIn('baidu', 2, 'b2')
    const quark = await factory.getService('rename', 'quark')
    await factory.getService('rename', 'baidu')
    change(config)
    expect(factory.cachedKeys()).toEqual(['rename_quark_s1'])
    expect(await factory.getService('rename', 'quark')).toBe(quark)
  })

  it('keeps the other drives’ processors when one drive’s account changes', async () => {
    config.signIn('quark', 1, 'q1')
    config.signIn('baidu', 1, 'b1')
    await factory.getService('rename', 'quark')
    await factory.getService('rename', 'baidu')
    config.signIn('baidu', 1, 'b1-new')
    expect(factory.cachedKeys()).toEqual(['rename_quark_s1'])
  })

  it('clears by service type and drive, or everything', async () => {
    config.signIn('quark', 1, 'q1')
    config.signIn('baidu', 1, 'b1')
    await factory.getService('rename', 'quark')
    await factory.getService('rename', 'baidu')
    factory.clearCache('rename', 'baidu')
    expect(factory.cachedKeys()).toEqual(['rename_quark_s1'])
    factory.clearCache('rename')
    expect(factory.cachedKeys()).toEqual([])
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
