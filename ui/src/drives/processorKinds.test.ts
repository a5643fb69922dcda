// Every processor kind each drive module names answers from the processor
// factory, whatever the program imported first: the drive registry
// registers the kinds in its one loop and the pages only hand builders in.
import { describe, expect, it, vi } from 'vitest'

// Import orders a program may load in: the drive registry alone, the page
// rows before it, the pages' processor modules before it.
const ORDERS: Record<string, string[]> = {
  'the drive registry first': ['./index', '../features/featureTable'],
  'the page rows first': ['../features/featureTable', './index'],
  'the processor modules first': [
    '../transfer/linkConvert/linkConvertProcessor',
    '../features/random-insert/insertProcessor',
    '../features/batch-share/shareProcessor',
    './index',
  ],
}

describe.each(Object.entries(ORDERS))('with %s', (_, order) => {
  it('builds every kind each drive module names, typed by its kind', async () => {
    vi.resetModules()
    for (const path of order) await import(/* @vite-ignore */ path)
    const { installConfigService } = await import('../config/access')
    const { MemoryConfig, batchPageDocument } = await import('../config/testing/memoryConfig')
    const { driveModules } = await import('./registry')
    const { unifiedServiceFactory } = await import('../tasks/processors/unifiedServiceFactory')
    const modules = driveModules()
    expect(modules.map((module) => module.id).sort()).toEqual(['baidu', 'quark', 'uc', 'xunlei'])
    // Keys answer before the pages hand their builders in.
    for (const module of modules) {
      for (const kind of module.processorKinds) expect(unifiedServiceFactory.hasConstructor(kind, module.id), `${kind}_${module.id}`).toBe(true)
    }
    const config = new MemoryConfig({ document: batchPageDocument() })
    installConfigService(config)
    for (const module of modules) config.signIn(module.id, 1, 'cookie-of-slot-1')
    const { handInProcessorBuilders } = await import('../app/processorBuilders')
    handInProcessorBuilders()
    const built: string[] = []
    for (const module of modules) {
      for (const kind of module.processorKinds) {
        const processor = await unifiedServiceFactory.getService(kind, module.id)
        built.push(`${kind}_${module.id}:${processor?.type ?? 'none'}`)
      }
    }
    expect(built).toEqual(modules.flatMap((module) => module.processorKinds.map((kind) => `${kind}_${module.id}:${kind}`)))
  })
})
