// Registers every drive module. Imported once by the entry and by the test setup.
import { baiduDrive } from './baidu'
import { registerCleanRenameProcessors } from './cleanRenameProcessors'
import { quarkDrive } from './quark'
import { registerDriveModule } from './registry'
import { ucDrive } from './uc'
import { xunleiDrive } from './xunlei'

for (const module of [quarkDrive, baiduDrive, xunleiDrive, ucDrive]) registerDriveModule(module)
registerCleanRenameProcessors()

export * from '../config/driveIds'
export * from './registry'
export type * from './types'
