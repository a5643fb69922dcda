// The cross-drive adapter of each drive that has one.
import type { AdapterFactory, SourceAdapter } from '../crossDiskTypes'
import { baiduAdapter } from './baiduAdapter'
import { defaultDriveAccess, type DriveAccess } from './driveAccess'
import { quarkAdapter } from './quarkAdapter'
import { xunleiAdapter } from './xunleiAdapter'

export { baiduAdapter, quarkAdapter, xunleiAdapter }
export type { DriveAccess }

const ADAPTERS: Readonly<Record<string, (access: DriveAccess) => SourceAdapter>> = Object.freeze({
  quark: quarkAdapter,
  baidu: baiduAdapter,
  xunlei: xunleiAdapter,
})

/** "quark", "baidu" and "xunlei"; any other drive fails with "不支持的网盘类型: {drive}". */
export function createAdapterFactory(access: DriveAccess = defaultDriveAccess()): AdapterFactory {
  return (drive) => {
    const make = Object.prototype.hasOwnProperty.call(ADAPTERS, drive) ? ADAPTERS[drive] : undefined
    if (!make) throw new Error(`不支持的网盘类型: ${drive}`)
    return make(access)
  }
}
