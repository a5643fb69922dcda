// Registers every drive module. Imported once by the entry and by the test setup.
import { baiduDrive } from './baidu'
import { createProcessorWrapper } from '../tasks/processors/wrapper'
import { unifiedServiceFactory } from '../tasks/processors/unifiedServiceFactory'
import { quarkDrive } from './quark'
import { registerDriveModule } from './registry'
import { ucDrive } from './uc'
import { xunleiDrive } from './xunlei'

for (const module of [quarkDrive, baiduDrive, xunleiDrive, ucDrive]) {
  registerDriveModule(module)
  // The drive's cleaner and rename processors, as its module builds them.
  const { id, processors } = module
  if (!processors) continue
  unifiedServiceFactory.registerProcessor('cleaner', id, (c) => createProcessorWrapper('cleaner', processors.cleaner(c)))
  unifiedServiceFactory.registerProcessor('rename', id, (c) => createProcessorWrapper('rename', processors.rename(c)))
}

export * from './registry'
export type * from './types'
