// The cross-drive adapter of a drive, as its module declares it.
import type { AdapterFactory } from '../crossDiskTypes'
import { findDriveModule } from '../../../drives/registry'
import { defaultDriveAccess, type DriveAccess } from './driveAccess'

export type { DriveAccess }

/** The adapter of a drive whose module has one; any other drive fails with "不支持的网盘类型: {drive}". */
export function createAdapterFactory(access: DriveAccess = defaultDriveAccess()): AdapterFactory {
  return (drive) => {
    const make = findDriveModule(drive)?.crossDrive
    if (!make) throw new Error(`不支持的网盘类型: ${drive}`)
    return make(access)
  }
}
