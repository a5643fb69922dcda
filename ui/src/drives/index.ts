// Registers every drive module and every processor kind it names, in one
// loop. Imported once by the entry and by the test setup. The kinds the
// drive builds itself (cleaner, rename) come from its module; the others are
// built by the pages above this layer, which hand their builders in once at
// boot (`installProcessorBuilders`), so every key answers from the start
// whatever was imported first.
import { baiduDrive } from './baidu'
import { createProcessorWrapper } from '../tasks/processors/wrapper'
import { unifiedServiceFactory, type ProcessorConstructor, type ProcessorKind } from '../tasks/processors/unifiedServiceFactory'
import { quarkDrive } from './quark'
import { hasCapability, loadDriveImplementations, registerDriveModule } from './registry'
import type { DriveModule } from './types'
import { ucDrive } from './uc'
import { xunleiDrive } from './xunlei'

/** The processor kinds the pages build for any drive. */
export type PageProcessorKind = Exclude<ProcessorKind, 'cleaner' | 'rename'>

const handedIn = new Map<PageProcessorKind, ProcessorConstructor>()

/** Hands in the builders of the pages' processor kinds; the composition root calls it at boot. */
export function installProcessorBuilders(builders: Readonly<Record<PageProcessorKind, ProcessorConstructor>>): void {
  for (const [kind, build] of Object.entries(builders) as [PageProcessorKind, ProcessorConstructor][]) handedIn.set(kind, build)
}

function builderOf(module: DriveModule, kind: ProcessorKind): ProcessorConstructor {
  if (kind === 'cleaner' || kind === 'rename') {
    // Read when built: the drive's processors come with its implementation.
    return (context) => {
      const own = module.processors?.[kind]
      if (!own) throw new Error(`${module.id} 的模块未提供 ${kind} 处理器`)
      return createProcessorWrapper(kind, own(context))
    }
  }
  return (context) => {
    const build = handedIn.get(kind)
    if (!build) throw new Error(`${kind} 处理器尚未安装`)
    return build(context)
  }
}

for (const declared of [quarkDrive, baiduDrive, xunleiDrive, ucDrive]) {
  const module = registerDriveModule(declared)
  for (const kind of module.processorKinds) {
    // A drive that starts each share run from the account's current tokens gets its processor built anew.
    const kept = !(kind === 'share' && hasCapability(module.id, 'freshShareProcessor'))
    unifiedServiceFactory.registerProcessor(kind, module.id, builderOf(module, kind), { kept, ready: loadDriveImplementations })
  }
}

export * from './registry'
export type * from './types'
