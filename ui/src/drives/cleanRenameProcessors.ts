// Registers the cleaner and rename processors of every drive with the
// business-processor factory.
import { createProcessorWrapper } from '../tasks/processors/wrapper'
import { unifiedServiceFactory, type ProcessorContext, type UnifiedServiceFactory } from '../tasks/processors/unifiedServiceFactory'
import type { BaseBusinessService } from '../tasks/processors/baseBusinessService'
import { BaiduCleanerService, BaiduRenameService } from './baidu/processors'
import type { DiskType } from '../config/driveIds'
import { QuarkCleanerService, QuarkRenameService } from './quark/processors'
import { UcCleanerService, UcRenameService } from './uc/processors'
import { XunleiCleanerService, XunleiRenameService } from './xunlei/processors'

type Build = (context: ProcessorContext) => BaseBusinessService

const CLEANERS: readonly [DiskType, Build][] = [
  ['quark', (c) => new QuarkCleanerService(c.credentials)],
  ['baidu', (c) => new BaiduCleanerService(c.credentials, c.slotId)],
  ['xunlei', (c) => new XunleiCleanerService(c.credentials)],
  ['uc', (c) => new UcCleanerService(c.credentials)],
]

const RENAMERS: readonly [DiskType, Build][] = [
  ['quark', (c) => new QuarkRenameService(c.credentials)],
  ['baidu', (c) => new BaiduRenameService(c.credentials, c.slotId)],
  ['xunlei', (c) => new XunleiRenameService(c.credentials)],
  ['uc', (c) => new UcRenameService(c.credentials)],
]

export function registerCleanRenameProcessors(factory: UnifiedServiceFactory = unifiedServiceFactory): void {
  for (const [disk, build] of CLEANERS) factory.registerProcessor('cleaner', disk, (c) => createProcessorWrapper('cleaner', build(c)))
  for (const [disk, build] of RENAMERS) factory.registerProcessor('rename', disk, (c) => createProcessorWrapper('rename', build(c)))
}
