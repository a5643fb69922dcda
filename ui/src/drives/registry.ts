// The one registry of drive modules. Modules register once at start-up
// (./index.ts); shared code looks them up by drive id.
import { DISK_TYPES, isDiskType, type DiskType } from './ids'
import type { DriveModule } from './types'

const modules = new Map<DiskType, DriveModule>()

export function registerDriveModule(module: DriveModule): void {
  modules.set(module.id, module)
}

/** The module of a drive; throws when none is registered. */
export function driveModule(id: DiskType): DriveModule {
  const module = modules.get(id)
  if (!module) throw new Error(`未注册的网盘类型: ${id}`)
  return module
}

/** The module of a value that may name a drive, or undefined. */
export function findDriveModule(id: unknown): DriveModule | undefined {
  return isDiskType(id) ? modules.get(id) : undefined
}

/** Registered modules in display order. */
export function driveModules(): DriveModule[] {
  return DISK_TYPES.flatMap((id) => {
    const module = modules.get(id)
    return module ? [module] : []
  })
}
