import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { BaiduExportTreeSelector } from '../../drives/baidu/exportTree'
import { yieldOnce } from '../../drives/common/exportTree'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import type { ExportProgressFn, ExportTreeOptions } from '../../drives/contract'
import { clearTaskSessions } from '../../tasks/taskSession'
import { exportRefusal, exportTreeDrives, useExportDirectoryTree } from './useExportDirectoryTree'
import type { DiskType } from '../../config/driveIds'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  clearTaskSessions()
  s = startFakeDrives()
  config = new MemoryConfig()
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  s.ipc.reply('plugin:path|join', (args) => (args.paths as string[]).join('/'))
})
afterEach(() => {
  vi.useRealTimers()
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
    expect(page.selectFolder({ id: 'f', name: 'x.txt', isDirectory: false, size: 1 })).toBe(false)
    page.selectFolder({ id: folder, name: '资料:1', isDirectory: true, size: 0, path: '/资料' })
    page.saveFolder.value = '/home/u/out'
    expect(page.canStart()).toBe(true)
    const row = await page.start()

    const [write] = s.ipc.argsOf('write_text_file')
    expect(write).toEqual({ path: '/home/u/out/资料_1_文件目录.txt', content: '资料:1\n└── a.txt' })
    expect(row).toMatchObject({
      id: 'export_42',
      name: '导出 /资料',
      description: '导出到: 资料_1_文件目录.txt',
      status: 'success',
      progress: 100,
      newName: '/home/u/out/资料_1_文件目录.txt',
      result: `文件路径: /home/u/out/资料_1_文件目录.txt\n文件大小: ${String(write.content).length} B`,
    })
    expect(notices).toEqual(['请选择文件夹，不是文件', '已选择源文件夹: 资料:1', '目录树导出成功！'])
  })

  it('says why on a drive without an exporter, and offers only the drives that export', async () => {
    config.signIn('uc', 1, s.cookie)
    const notices: string[] = []
    const page = useExportDirectoryTree({ notify: (_kind, text) => notices.push(text) })
    page.drive.value = 'uc'
    page.selectFolder({ id: 'abc', name: 'd', isDirectory: true, size: 0 })
    expect(await page.start()).toMatchObject({ status: 'error', error: 'UC网盘暂不支持导出目录树' })
    expect(notices.at(-1)).toBe('UC网盘暂不支持导出目录树')
    expect(exportTreeDrives()).toEqual(['quark', 'baidu', 'uc'])
    expect(['quark', 'baidu', 'xunlei'].map((disk) => exportRefusal(disk as DiskType))).toEqual([null, null, '迅雷云盘暂不支持导出目录树'])
  })
})

// The Baidu exporter with its waits cut short.
class QuickBaiduExport extends BaiduExportTreeSelector {
  constructor(cookie: string) {
    super(cookie, { sleep: () => yieldOnce(), estimateGapMs: 0 })
  }
}

describe('the export page on Baidu', () => {
  beforeEach(() => {
    config.signIn('baidu', 1, s.baiduUser.cookie)
    DiskServiceFactory.getInstance().registerService('baidu', 'exportTree', QuickBaiduExport)
  })

  /** Picks `entry` as the browser hands it over and exports it with a depth limit (the crawler). */
  async function exportPicked(entry: { id: string; path: string; name: string }, notices: string[] = []) {
    const page = useExportDirectoryTree({ ensureCookie: async () => true, notify: (_kind, text) => notices.push(text) })
    page.drive.value = 'baidu'
    page.selectFolder({ ...entry, isDirectory: true, size: 0 })
    page.saveFolder.value = '/home/u/out'
    page.depthLimit.value = 5
    return page.start()
  }

  it('exports a folder picked in the browser by its path, not its fs_id', async () => {
    const [folder] = s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: '资料', children: [{ name: 'a', children: [] }, { name: 'b.txt' }] }])
    const row = await exportPicked({ id: String(folder.fs_id), path: folder.path, name: '资料' })
    expect(row).toMatchObject({ status: 'success', name: '导出 /资料' })
    expect(s.ipc.argsOf('write_text_file')[0].content).toBe(['资料', '├── a/', '└── b.txt'].join('\n'))
  })

  it('fails the run when the root folder cannot be listed, with the drive’s reason', async () => {
    const notices: string[] = []
    const row = await exportPicked({ id: '4711', path: '/没有', name: '没有' }, notices)
    expect(row?.status).toBe('error')
    expect(row?.error).toMatch(/^获取文件列表失败：/)
    expect(notices.at(-1)).toBe(`导出失败: ${row?.error}`)
    expect(s.ipc.argsOf('write_text_file')).toEqual([])
  })
})

// A run that ends only when its signal fires.
const untilStopped = (options?: ExportTreeOptions) =>
  new Promise<never>((_resolve, reject) => {
    options?.signal?.addEventListener('abort', () => reject(new Error('已取消')))
  })

// An exporter that reports once and then waits for its signal.
class SilentExporter {
  exportTree(_root: string, _name: string, _save: string, onProgress?: ExportProgressFn, options?: ExportTreeOptions) {
    onProgress?.('正在扫描目录...', 1)
    return untilStopped(options)
  }
}

// An exporter whose scanner lines name two runs, then waits for its signal.
class TwoRunExporter {
  exportTree(_root: string, _name: string, _save: string, onProgress?: ExportProgressFn, options?: ExportTreeOptions) {
    const counts = { requests: 1, ok: 1, failures: 0, folders: 0, items: 0 }
    onProgress?.('本次扫描', undefined, { runId: 'a', counts })
    onProgress?.('另一次扫描', undefined, { runId: 'b', counts })
    return untilStopped(options)
  }
}

// A run of the page on a Quark folder, with `exporter` as the drive's export service.
function startQuarkRun(exporter: Parameters<DiskServiceFactory['registerService']>[2]) {
  config.signIn('quark', 1, s.cookie)
  DiskServiceFactory.getInstance().registerService('quark', 'exportTree', exporter)
  const page = useExportDirectoryTree()
  page.selectFolder({ id: 'f1', name: 'd', isDirectory: true, size: 0 })
  page.saveFolder.value = '/out'
  return { page, run: page.start() }
}

describe('the export page around a run', () => {
  it("shows the lines of the row's own scan run, by the run each line carries", async () => {
    const { page, run } = startQuarkRun(TwoRunExporter)
    await vi.waitFor(() => expect(page.tasks.value[0]?.subStatus).toBe('本次扫描'))
    page.stop()
    expect(await run).toMatchObject({ status: 'cancelled', subStatus: '本次扫描' })
  })

  it.each([
    ['the only signed-in drive when it exports trees', ['baidu'], 'baidu'],
    ['the default drive when the only signed-in drive exports no trees', ['xunlei'], 'quark'],
    ['the default drive with nobody signed in', [], 'quark'],
  ] as const)('starts on %s', (_case, drives, expected) => {
    for (const drive of drives) config.signIn(drive, 1, s.cookie)
    expect(useExportDirectoryTree().drive.value).toBe(expected)
  })

  it('restores and remembers the save folder; a chosen file sets the folder and the name', () => {
    const document = { userPreferences: { exportTreeSaveFolderPath: '/home/u/trees' } }
    config.document = document
    const notices: string[] = []
    const page = useExportDirectoryTree({ notify: (_kind, text) => notices.push(text) })
    expect(page.saveFolder.value).toBe('/home/u/trees')

    page.selectFolder({ id: 'f1', name: '资料', isDirectory: true, size: 0, path: '/共享/资料' })
    page.fileName.value = ''
    page.chooseSaveLocation('/home/u/out')
    expect([page.saveFolder.value, page.fileName.value]).toEqual(['/home/u/out', '资料_文件目录'])
    page.chooseSaveLocation('/home/u/docs/树.txt')
    expect([page.saveFolder.value, page.fileName.value]).toEqual(['/home/u/docs', '树'])
    expect(document.userPreferences).toEqual({ exportTreeSaveFolderPath: '/home/u/docs' })
    expect(notices.at(-1)).toBe('保存位置和文件名已设置')
  })

  it('asks for a sign-in instead of starting when no drive is signed in, and stops when the cookie guard refuses', async () => {
    const page = useExportDirectoryTree()
    page.selectFolder({ id: 'f1', name: 'd', isDirectory: true, size: 0 })
    page.saveFolder.value = '/out'
    expect(await page.start()).toBeNull()
    expect([page.loginPrompt.value, page.tasks.value]).toEqual([true, []])

    config.signIn('baidu', 1, s.cookie)
    const guarded: string[] = []
    const refused = useExportDirectoryTree({ ensureCookie: async (drive) => (guarded.push(drive), false) })
    refused.selectFolder({ id: '/d', name: 'd', isDirectory: true, size: 0 })
    refused.saveFolder.value = '/out'
    expect(await refused.start()).toBeNull()
    expect([guarded, refused.tasks.value, refused.loginPrompt.value]).toEqual([['baidu'], [], false])
  })

  it('notes a run that reports nothing for 20 s, at most every 15 s; a stop settles the row and keeps it', async () => {
    vi.useFakeTimers()
    const { page, run } = startQuarkRun(SilentExporter)
    await vi.advanceTimersByTimeAsync(15_000)
    expect(page.tasks.value[0].subStatus).toBe('正在扫描目录...')
    await vi.advanceTimersByTimeAsync(5000)
    expect(page.tasks.value[0].subStatus).toBe('仍在运行中，已约 20 秒无进展（可继续等待）')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(page.tasks.value[0].subStatus).toBe('仍在运行中，已约 20 秒无进展（可继续等待）')
    await vi.advanceTimersByTimeAsync(5000)
    expect(page.tasks.value[0].subStatus).toBe('仍在运行中，已约 35 秒无进展（可继续等待）')

    page.stop()
    expect(await run).toMatchObject({ status: 'cancelled', error: '已停止' })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(page.tasks.value).toHaveLength(1)
  })
})
