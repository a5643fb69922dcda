import type { DiskType } from '../../config/driveIds'

export const XUNLEI: DiskType = 'xunlei'
