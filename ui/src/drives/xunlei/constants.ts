import type { DiskType } from '../ids'

export const XUNLEI: DiskType = 'xunlei'
