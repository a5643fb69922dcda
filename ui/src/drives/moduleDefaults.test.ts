// What the registry fills in from a module's catalogue: the notices in the
// common wording (a module's own wording kept), the folder settings of its
// sections and every processor kind.
import { describe, expect, it } from 'vitest'
import './index'
import { driveModule } from './registry'
import { PROCESSOR_KINDS } from '../tasks/processors/unifiedServiceFactory'
import type { DiskType } from '../config/driveIds'

describe('a registered drive module', () => {
  it.each<[DiskType, string, string, string]>([
    ['quark', '请先配置夸克网盘Cookie', '请先登录夸克网盘账号', '开始处理 3 个夸克网盘文件...'],
    ['baidu', '请先配置百度网盘Cookie', '请先登录百度网盘账号', '开始处理 3 个百度网盘文件...'],
    ['uc', '请先登录UC网盘', '请先登录UC网盘账号', '开始处理 3 个 UC 网盘文件...'],
    ['xunlei', '请先登录迅雷云盘', '请先登录迅雷云盘', '开始处理 3 个迅雷云盘文件...'],
  ])('%s words its notices with its name, or its own', (drive, rename, signIn, group) => {
    const { notices } = driveModule(drive)
    expect([notices.renameSignInFirst, notices.signInFirst, notices.shareGroupStart(3)]).toEqual([rename, signIn, group])
  })

  it.each<[DiskType, Record<string, Record<string, string>>]>([
    ['quark', { rename: { quarkFolderPath: '/' }, adCleaner: { quarkFolderPath: '/' }, fileTransfer: { quarkTargetPath: '/' }, autoSync: { quarkTargetPath: '/' }, linkConvert: { quarkTargetPath: '/' } }],
    ['uc', { adCleaner: { ucFolderPath: '/' } }],
    ['xunlei', { linkConvert: { xunleiTargetPath: '/' } }],
  ])('%s keeps its folder under its id in each of its sections', (drive, defaults) => {
    expect(driveModule(drive).configDefaults).toEqual(defaults)
  })

  it('serves every processor kind unless its module says otherwise', () => {
    for (const drive of ['quark', 'baidu', 'uc', 'xunlei'] as const) expect(driveModule(drive).processorKinds).toEqual(PROCESSOR_KINDS)
  })
})
