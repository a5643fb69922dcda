import type { DiskType } from '../ids'

export const BAIDU: DiskType = 'baidu'
