import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { MemoryConfig } from '../../drives/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { useExportDirectoryTree } from './useExportDirectoryTree'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig()
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  s.ipc.reply('plugin:path|join', (args) => (args.paths as string[]).join('/'))
})
afterEach(() => {
  DiskServiceFactory.resetInstanceForTests()
  resetConfigServiceForTests()
  stopFakeDrives()
})

describe('the export page', () => {
  it('exports the chosen Quark folder into the save folder and ends the row with its path and size', async () => {
    config.signIn('quark', 1, s.cookie)
    const [folder] = s.quark.addNodes('u1', '0', [{ name: '资料', children: [{ name: 'a.txt' }] }])
    const notices: string[] = []
    const page = useExportDirectoryTree({ now: () => 42, notify: (_kind, text) => notices.push(text) })
    expect(page.selectFolder({ fid: 'f', file_name: 'x.txt', dir: false, size: 1 })).toBe(false)
    page.selectFolder({ fid: folder, file_name: '资料:1', dir: true, size: 0, path: '/资料' })
    page.saveFolder.value = '/home/u/out'
    expect(page.canStart()).toBe(true)
    const row = await page.start()

    const [write] = s.ipc.argsOf('write_text_file')
    expect(write).toEqual({ path: '/home/u/out/资料_1_文件目录.txt', content: `${folder}\n└── a.txt` })
    expect(row).toMatchObject({
      id: 'export_42',
      name: '导出 /资料',
      description: '导出到: 资料_1_文件目录.txt',
      status: 'success',
      progress: 100,
      result: `文件路径: /home/u/out/资料_1_文件目录.txt\n文件大小: ${String(write.content).length} B`,
    })
    expect(notices).toEqual(['请选择文件夹，不是文件', '已选择源文件夹: 资料:1', '目录树导出成功！'])
  })

  it('ends with "服务初始化失败" on a drive without an exporter', async () => {
    config.signIn('uc', 1, s.cookie)
    const page = useExportDirectoryTree()
    page.drive.value = 'uc'
    page.selectFolder({ fid: 'abc', file_name: 'd', dir: true, size: 0 })
    expect(await page.start()).toMatchObject({ status: 'error', error: '服务初始化失败' })
  })
})
