// The batch share page's runs over several drives on the fake drives, the
// library restore, and the export records.
import { createPinia, setActivePinia } from 'pinia'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { installConfigService } from '../../config/access'
import { useLibraryStore } from '../../library/libraryStore'
import { LIBRARY_STORAGE_KEY } from '../../library/libraryDocument'
import { BaiduFileBrowserService } from '../../drives/baidu/webBrowser'
import { entryItem } from '../../drives/common/items'
import { clearTaskSessions } from '../../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { recordNotices } from '../../tasks/testing/notices'
import { useBatchShare } from './useBatchShare'
import { handInProcessorBuilders } from '../../app/processorBuilders'

let s: FakeDriveSession
let config: MemoryConfig
let scope: EffectScope

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  clearTaskSessions()
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  config.document = { globalSettings: { randomDelay: { min: 0, max: 0 } } }
  installConfigService(config)
  config.signIn('quark', 1, s.cookie)
  recordNotices()
  handInProcessorBuilders()
  DiskServiceFactory.resetInstanceForTests()
  scope = effectScope()
})
afterEach(() => {
  scope.stop()
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
})

const page = () => scope.run(() => useBatchShare())!

describe('a run over several drives', () => {
  it('shares the Quark items and lists the Xunlei item the drive refused as not shared, keeping every row', async () => {
    const [a, b] = s.quark.addNodes('u1', '0', [{ name: 'a.txt', size: 1 }, { name: 'b.txt', size: 2 }])
    config.signIn('xunlei', 1, JSON.stringify({ accessToken: 'a', deviceId: 'd' }))
    s.ipc.reply('xunlei_create_share', () => ({ success: false, message: '分享受限' }))
    const share = page()
    share.addPicked({ id: 'xl-1', name: '迅雷.mkv', isDirectory: false }, 'xunlei')
    share.addPicked({ id: a, name: 'a.txt', isDirectory: false, size: 1 }, 'quark')
    share.addPicked({ id: b, name: 'b.txt', isDirectory: false, size: 2 }, 'quark')
    share.passcodeOn.value = true
    share.codeInput.value = 'ab12'
    await share.run()
    const rows = share.binding.taskSession.tasks
    expect(rows.map((row) => [row.name, row.status, row.thirdColumn || row.error])).toEqual([
      ['a.txt', 'success', 'ab12'],
      ['b.txt', 'success', 'ab12'],
      ['迅雷.mkv', 'error', '分享受限'],
    ])
    expect(rows[0].newName).toMatch(/\/s\/[0-9a-z]{12}$/)
    expect(share.exportRows().at(-1)).toEqual({ 文件名: '迅雷.mkv', 分享链接: '', 提取码: '', 状态: '分享失败' })

    // The export button saves those records through the export service.
    s.ipc.reply('plugin:dialog|save', (args) => `/out/${String(args.defaultPath)}`)
    s.ipc.reply('open_path', () => null)
    await share.exportResults('csv')
    const [written] = s.ipc.argsOf('write_text_file')
    expect(written.path).toBe('/out/批量分享结果.csv')
    const lines = String(written.content).replace(/^\uFEFF/, '').trim().split('\n')
    expect(lines[0]).toBe('序号,文件名,分享链接,提取码,状态')
    expect(lines[3]).toBe('3,迅雷.mkv,,,分享失败')
  })

  it('with recursion shares the file first, then each folder’s direct children', async () => {
    const [file, folder] = s.quark.addNodes('u1', '0', [
      { name: 'single.txt' },
      { name: '合集', children: [{ name: 'c1.txt' }, { name: 'c2.txt' }] },
    ])
    const share = page()
    share.recursive.value = true
    share.addPicked({ id: folder, name: '合集', isDirectory: true }, 'quark')
    share.addPicked({ id: file, name: 'single.txt', isDirectory: false }, 'quark')
    await share.run()
    expect(share.binding.taskSession.tasks.map((row) => [row.name, row.status])).toEqual([
      ['single.txt', 'success'],
      ['c1.txt', 'success'],
      ['c2.txt', 'success'],
    ])
  })
})

describe('folder flags', () => {
  it('asks the drive which flagless items are folders, shares those as folders and writes the flags into the restored set', async () => {
    const [file, folder] = s.quark.addNodes('u1', '0', [
      { name: 'single.txt' },
      { name: '合集', children: [{ name: 'c1.txt' }, { name: 'c2.txt' }] },
    ])
    const share = page()
    share.addPicked({ id: folder, name: '合集' }, 'quark')
    share.addPicked({ id: file, name: 'single.txt' }, 'quark')
    share.addPicked({ id: 'gone', name: '已删除.txt' }, 'quark')
    expect(share.saveSelection('无标记')).toBe(true)
    const [set] = useLibraryStore().selectionSets
    expect(set.items.map((item) => item.isFolder)).toEqual([undefined, undefined, undefined])
    expect(share.applyRestore(set.id, 'replace')).toBe(true)

    share.recursive.value = true
    await share.run()
    // The unknown entry runs as a file (and fails on the drive); the folder's children are shared.
    expect(share.binding.taskSession.tasks.map((row) => [row.name, row.status])).toEqual([
      ['single.txt', 'success'],
      ['已删除.txt', 'error'],
      ['c1.txt', 'success'],
      ['c2.txt', 'success'],
    ])
    expect(useLibraryStore().selectionSets[0].items.map((item) => [item.name, item.isFolder])).toEqual([
      ['合集', true],
      ['single.txt', false],
      ['已删除.txt', undefined],
    ])
  })
})

describe('export', () => {
  it('warns instead of saving when there are no rows', async () => {
    const notices = recordNotices()
    await page().exportResults('csv')
    expect(notices).toEqual([{ type: 'warning', text: '没有可导出的结果' }])
    expect(s.ipc.argsOf('plugin:dialog|save')).toEqual([])
  })
})

describe('library', () => {
  it('saves the selection and restores it by append without duplicates', () => {
    const share = page()
    share.addPicked({ id: 'f1', name: 'one.txt', isDirectory: false, path: '/x' }, 'quark')
    share.addPicked({ id: 'f2', name: 'two', isDirectory: true }, 'quark')
    expect(share.saveSelection('  第1批  ')).toBe(true)
    const [set] = useLibraryStore().selectionSets
    expect(set).toMatchObject({ name: '第1批', scope: 'file', items: [{ refId: 'f1', parentId: '/x', isFolder: false }, { refId: 'f2', isFolder: true }] })

    share.removeItem(share.selection.value[1])
    expect(share.requestRestore(set.id)).toBe('ask')
    expect(share.applyRestore(set.id, 'append', true)).toBe(true)
    expect(share.selection.value.map((item) => item.id)).toEqual(['f1', 'f2'])
    // Remembered: the next restore applies at once.
    share.clearSelection()
    expect(share.requestRestore(set.id)).toBe('applied')
    expect(share.selection.value.map((item) => [item.id, item.isDirectory])).toEqual([['f1', false], ['f2', true]])
  })

  it('restores a set stored by an older version on every drive it names and shares each item by its drive’s own id', async () => {
    const [file, folder] = s.quark.addNodes('u1', '0', [
      { name: 'a.txt', size: 1 },
      { name: '合集', children: [{ name: 'c1.txt' }] },
    ])
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'movie.mkv', size: 5 }])
    config.signIn('baidu', 1, s.baiduUser.cookie)
    // The id the Baidu browser lists the file by.
    const { files } = await new BaiduFileBrowserService(s.baiduUser.cookie).getFolderContent('/')
    const movie = entryItem(files.find((entry) => entry.path === '/movie.mkv')!).id
    const stored = {
      categories: [],
      fileCategoryMap: {},
      selectionSets: [
        {
          id: 'set-1', name: '旧选集', scope: 'file', source: 'manual', createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z',
          items: [
            { refId: file, name: 'a.txt', diskType: 'quark', isFolder: false, signature: 'a.txt|1|' },
            { refId: folder, name: '合集', diskType: 'quark', isFolder: true, signature: '合集||' },
            { refId: movie, name: 'movie.mkv', diskType: 'baidu', parentId: '/movie.mkv', isFolder: false, signature: 'movie.mkv|5|/movie.mkv' },
          ],
        },
      ],
    }
    localStorage.setItem(LIBRARY_STORAGE_KEY, JSON.stringify(stored))
    const share = page()
    expect(share.fileSets.value.map((set) => set.name)).toEqual(['旧选集'])
    expect(share.applyRestore('set-1', 'replace')).toBe(true)
    expect(share.selection.value.map((item) => [item.drive, item.name, item.isDirectory])).toEqual([
      ['quark', 'a.txt', false],
      ['quark', '合集', true],
      ['baidu', 'movie.mkv', false],
    ])

    share.recursive.value = true
    await share.run()
    expect(share.binding.taskSession.tasks.map((row) => [row.name, row.status])).toEqual([
      ['a.txt', 'success'],
      ['c1.txt', 'success'],
      ['movie.mkv', 'success'],
    ])
    expect(s.quark.calls('/1/clouddrive/share')[0].body).toMatchObject({ fid_list: [file] })
    expect(JSON.parse(s.baidu.calls('/share/pset')[0].form!.fid_list)).toEqual([Number(movie)])
    expect(JSON.parse(localStorage.getItem(LIBRARY_STORAGE_KEY)!)).toEqual(stored)
  })
})
