// The catalogue of the four drives: display names, icons, colours, order.
import { getAccountSource } from './accountSource'
import { DISK_TYPES, isDiskType, type DiskType } from './diskTypes'

export interface DiskInfo {
  id: DiskType
  name: string
  shortName: string
  icon: string
  color: string
  order: number
  enabled?: boolean
}

export const DISK_CATALOG: Readonly<Record<DiskType, Readonly<DiskInfo>>> = Object.freeze({
  quark: Object.freeze({ id: 'quark', name: '夸克网盘', shortName: '夸克', icon: '/icons/quark.svg', color: '#6e5bff', order: 1 }),
  baidu: Object.freeze({ id: 'baidu', name: '百度网盘', shortName: '百度', icon: '/icons/baidu.svg', color: '#06a7ff', order: 2 }),
  xunlei: Object.freeze({ id: 'xunlei', name: '迅雷云盘', shortName: '迅雷', icon: '/icons/xunlei.svg', color: '#2196f3', order: 3 }),
  uc: Object.freeze({ id: 'uc', name: 'UC网盘', shortName: 'UC', icon: '/icons/uc.svg', color: '#ff7a00', order: 4, enabled: true }),
})

/** The drive list pages show: enabled entries by `order`. */
export const DISKS: readonly Readonly<DiskInfo>[] = Object.freeze(
  DISK_TYPES.map((id) => DISK_CATALOG[id])
    .filter((d) => d.enabled !== false)
    .sort((a, b) => a.order - b.order),
)

const FALLBACK_NAME = '网盘'
const FALLBACK_ICON = '/icons/quark.svg'

function entry(id: unknown): Readonly<DiskInfo> | undefined {
  return isDiskType(id) ? DISK_CATALOG[id] : undefined
}

export function getDiskDisplayName(id?: unknown): string {
  return entry(id)?.name ?? FALLBACK_NAME
}

export function getDiskShortName(id?: unknown): string {
  return entry(id)?.shortName ?? FALLBACK_NAME
}

export function getDiskIconPath(id?: unknown): string {
  return entry(id)?.icon ?? FALLBACK_ICON
}

/**
 * The drive a page should start on: the only signed-in drive; among several,
 * the current drive when it is one of them, else the first; with none, Quark.
 */
export function getSmartDiskType(): DiskType {
  const source = getAccountSource()
  const signedIn = DISK_TYPES.filter((d) => source.hasAnySlotLoggedIn(d))
  console.log('[智能选择] 已登录网盘:', signedIn)
  if (signedIn.length === 1) return signedIn[0]
  if (signedIn.length > 1) {
    const current = source.getCurrentDiskType()
    return signedIn.includes(current) ? current : signedIn[0]
  }
  console.log('[智能选择] 没有网盘登录，默认选择夸克网盘')
  return 'quark'
}
