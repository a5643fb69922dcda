// A drive module registered at start carries its descriptor; its clients and
// engines come with `loadDriveImplementations`, once, and a failed fetch is
// tried again by the next caller.
import { describe, expect, it, vi } from 'vitest'
import { quarkDrive } from './quark'
import type { DriveDescriptor, DriveImplementation } from './types'

function descriptorOf(): DriveDescriptor {
  const { services: _s, processors: _p, crossDrive: _c, browsing: _b, postProcessing: _pp, linkConvert: _l, groups: _g, linkCheck: _lc, autoSync: _a, promotion: _pr, ...rest } = quarkDrive
  return { ...rest, catalogue: { ...quarkDrive.catalogue, name: '测试网盘' } }
}

const implementation = { services: Object.freeze({}), linkCheck: async () => ({ status: 'valid' as const }) } as unknown as DriveImplementation

describe('a drive module whose implementation loads on first use', () => {
  it('answers its descriptor at once and its implementation only once loaded', async () => {
    const { lazyDriveModule, registerDriveModule, loadDriveImplementations } = await freshRegistry()
    const load = vi.fn(async () => implementation)
    const module = lazyDriveModule(descriptorOf(), load)
    registerDriveModule(module)
    expect(module.catalogue.name).toBe('测试网盘')
    expect(module.processorKinds).toEqual(quarkDrive.processorKinds)
    expect(load).not.toHaveBeenCalled()
    expect(() => module.services).toThrow('测试网盘的模块尚未加载: services')
    await Promise.all([loadDriveImplementations(), loadDriveImplementations()])
    expect(module.services).toBe(implementation.services)
    expect(module.groups).toBeUndefined()
    await loadDriveImplementations()
    expect(load).toHaveBeenCalledTimes(1)
  })

  it('tries a failed fetch again', async () => {
    const { lazyDriveModule, registerDriveModule, loadDriveImplementations } = await freshRegistry()
    const load = vi.fn<() => Promise<DriveImplementation>>().mockRejectedValueOnce(new Error('fetch failed')).mockResolvedValue(implementation)
    const module = lazyDriveModule(descriptorOf(), load)
    registerDriveModule(module)
    await expect(loadDriveImplementations()).rejects.toThrow('fetch failed')
    expect(() => module.linkCheck).toThrow('尚未加载')
    await loadDriveImplementations()
    expect(module.linkCheck).toBe(implementation.linkCheck)
    expect(load).toHaveBeenCalledTimes(2)
  })
})

/** A registry of its own, holding only the module a test registers. */
async function freshRegistry() {
  vi.resetModules()
  return import('./registry')
}
