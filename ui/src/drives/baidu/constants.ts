import type { DiskType } from '../../config/driveIds'

export const BAIDU: DiskType = 'baidu'
