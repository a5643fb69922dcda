// The drive ids and the slot count: the one place that lists the drives.

const IDS = ['quark', 'baidu', 'xunlei', 'uc'] as const

export type DiskType = (typeof IDS)[number]

/** Drive ids in display order; the first is the default drive. */
export const DISK_TYPES: readonly DiskType[] = Object.freeze([...IDS])

/** Account slots per drive. */
export const SLOTS_PER_DISK = 8

export const DEFAULT_DISK: DiskType = DISK_TYPES[0]

export function isDiskType(value: unknown): value is DiskType {
  return typeof value === 'string' && (DISK_TYPES as readonly string[]).includes(value)
}
