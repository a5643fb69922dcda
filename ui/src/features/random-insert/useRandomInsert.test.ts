// The insertion page's choices: kept per drive, older storage shapes read
// (and run on the fake drives), and the readiness of a targeted run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { effectScope, nextTick, type EffectScope } from 'vue'
import { installConfigService } from '../../config/access'
import { clearTaskSessions } from '../../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { recordNotices } from '../../tasks/testing/notices'
import { FILES_KEY, TARGET_KEY } from '../../drives/common/insertChoices'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { SAVE_DELAY_MS, useRandomInsert } from './useRandomInsert'
import { handInProcessorBuilders } from '../../app/processorBuilders'

let config: MemoryConfig
let scope: EffectScope

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  clearTaskSessions()
  config = new MemoryConfig({ document: batchPageDocument() })
  installConfigService(config)
  recordNotices()
  scope = effectScope()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  scope.stop()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const page = () => scope.run(() => useRandomInsert())!

function store(key: string, value: unknown): void {
  localStorage.setItem(key, JSON.stringify(value))
}

describe('choices per drive', () => {
  it('switching the drive swaps in that drive’s files and target without saving over them', async () => {
    store(FILES_KEY, { version: '1.0.0', data: { quark: [{ fid: 'q1', file_name: 'q.txt' }], baidu: [{ fs_id: '7', path: '/b.txt', server_filename: 'b.txt' }] }, timestamp: 1 })
    store(TARGET_KEY, { version: '1.0.0', data: { quark: { path: '/Q', fid: 'qf' }, baidu: { path: '/B', fid: '/B' } }, timestamp: 1 })
    const before = [localStorage.getItem(FILES_KEY), localStorage.getItem(TARGET_KEY)]
    const insert = page()
    expect(insert.sourceFiles.value.map((file) => file.id)).toEqual(['q1'])
    config.setCurrentDiskType('baidu')
    await nextTick()
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2)
    expect(insert.sourceFiles.value.map((file) => [file.id, file.diskType])).toEqual([['7', 'baidu']])
    expect(insert.target.value).toEqual({ id: '/B', path: '/B' })
    expect([localStorage.getItem(FILES_KEY), localStorage.getItem(TARGET_KEY)]).toEqual(before)
  })

  it('reads a bare list of files for the current drive and writes the versioned form on the next save', async () => {
    store(FILES_KEY, [{ fid: 'a1', file_name: 'a.txt' }])
    store(TARGET_KEY, { path: '/T', fid: 't1' })
    const insert = page()
    expect(insert.sourceFiles.value.map((file) => file.id)).toEqual(['a1'])
    expect(insert.target.value).toEqual({ id: 't1', path: '/T' })
    insert.insertMode.value = 'targeted'
    await nextTick()
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS)
    const files = JSON.parse(localStorage.getItem(FILES_KEY)!)
    expect(files).toMatchObject({ version: '1.0.0', data: { quark: [{ fid: 'a1', file_name: 'a.txt', _diskType: 'quark' }] } })
    expect(JSON.parse(localStorage.getItem(TARGET_KEY)!)).toMatchObject({ version: '1.0.0', data: { quark: { path: '/T', fid: 't1' } } })
  })

  it('removes an unreadable record and starts empty', () => {
    localStorage.setItem(FILES_KEY, '{broken')
    store(TARGET_KEY, 42)
    const insert = page()
    expect(insert.sourceFiles.value).toEqual([])
    expect(insert.target.value).toEqual({ id: '', path: '' })
    expect(localStorage.getItem(TARGET_KEY)).toBeNull()
  })
})

describe('readiness', () => {
  it.each([
    ['random with a file and a target', 'random', false, [], true],
    ['targeted without keywords or full traversal', 'targeted', false, [], false],
    ['targeted with a keyword', 'targeted', false, ['EP'], true],
    ['targeted with full traversal', 'targeted', true, [], true],
  ] as const)('%s', (_case, mode, full, keywords, ready) => {
    store(FILES_KEY, [{ fid: 'a1', file_name: 'a.txt' }])
    store(TARGET_KEY, { path: '/T', fid: 't1' })
    const insert = page()
    insert.insertMode.value = mode
    insert.fullTraverseMode.value = full
    insert.targetedKeywords.value = [...keywords]
    expect(insert.isReady.value).toBe(ready)
  })

  it.each([
    ['quark', '请先登录夸克网盘账号'],
    ['baidu', '请先登录百度网盘账号'],
    ['xunlei', '请先登录迅雷云盘'],
    ['uc', '请先登录UC网盘账号'],
  ] as const)('picking on %s with no account warns %s', (disk, text) => {
    const notices = recordNotices()
    expect(page().beginPick('files', disk)).toBe(false)
    expect(notices.at(-1)).toEqual({ type: 'warning', text })
  })

  it('accepts the same file picked on another drive, refuses it twice on one drive', () => {
    config.signIn('quark', 1, '__pus=u1')
    config.signIn('baidu', 1, 'BDUSS=x')
    const insert = page()
    insert.beginPick('files', 'quark')
    const picked = { id: 'same', name: 'ad.txt', isDirectory: false, size: 1 }
    insert.pickFile(picked)
    insert.pickFile(picked)
    insert.beginPick('files', 'baidu')
    insert.pickFile(picked)
    expect(insert.sourceFiles.value.map((file) => `${file.diskType}:${file.id}`)).toEqual(['quark:same', 'baidu:same'])
  })
})

describe('files of another drive', () => {
  it('a Quark file with a UC target is refused with the reason, and nothing starts', async () => {
    config.signIn('quark', 1, '__pus=u1')
    config.signIn('uc', 1, '__pus=u1')
    const insert = page()
    insert.insertMode.value = 'random'
    insert.beginPick('files', 'quark')
    insert.pickFile({ id: 'q1', name: 'ad.txt', isDirectory: false, size: 1 })
    insert.beginPick('target', 'uc')
    insert.pickFolder({ id: 't1', name: '目标', isDirectory: true, size: 0, path: '/目标' })
    const notices = recordNotices()
    await insert.run()
    const text = '夸克网盘的广告文件不能插入UC网盘的文件夹，请选择UC网盘中的广告文件'
    expect(notices).toEqual([{ type: 'error', text }])
    expect(insert.binding.taskSession.tasks).toEqual([])
    expect(insert.binding.taskState.isRunning).toBe(false)
  })
})

describe('a stored configuration of the older shape', () => {
  let s: FakeDriveSession
  beforeEach(() => {
    s = startFakeDrives()
    config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
    handInProcessorBuilders()
  })
  afterEach(() => {
    DiskServiceFactory.resetInstanceForTests()
    stopFakeDrives()
  })

  const EPISODES = [{ name: '第1集', children: [] }, { name: '第2集', children: [] }]

  // Each drive's records as older versions stored them, and what its target folders hold afterwards.
  const CASES = {
    'a bare Quark list by fid and file_name': () => {
      const [ads, target] = s.quark.addNodes('u1', '0', [{ name: '广告', children: [{ name: 'ad.txt', size: 3 }] }, { name: '目标', children: EPISODES }])
      const [ad] = s.quark.children('u1', ads)
      config.signIn('quark', 1, s.cookie)
      return {
        disk: 'quark' as const,
        file: { fid: ad.fid, file_name: 'ad.txt', size: 3, pdir_fid: ads, dir: false },
        files: (file: unknown) => [file],
        target: { path: '/目标', fid: target },
        inside: () => s.quark.children('u1', target).map((folder) => s.quark.children('u1', folder.fid).map((node) => node.file_name)),
      }
    },
    'a versioned Baidu list by fs_id, path and filename': () => {
      const uk = s.baiduUser.uk
      s.baidu.addNodes(uk, '/', [{ name: '广告', children: [{ name: 'ad.txt', size: 3 }] }, { name: '目标', children: EPISODES }])
      config.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
      config.setCurrentDiskType('baidu')
      return {
        disk: 'baidu' as const,
        file: { fs_id: String(s.baidu.find(uk, '/广告/ad.txt')!.fs_id), path: '/广告/ad.txt', filename: 'ad.txt', server_filename: 'ad.txt', isdir: 0, category: 4 },
        files: (file: unknown) => ({ version: '1.0.0', data: { baidu: [file] }, timestamp: 1 }),
        target: { version: '1.0.0', data: { baidu: { path: '/目标', fid: '/目标' } }, timestamp: 1 },
        inside: () => ['/目标/第1集', '/目标/第2集'].map((path) => s.baidu.names(uk, path)),
      }
    },
  }

  it.each(Object.keys(CASES) as (keyof typeof CASES)[])('%s loads, copies into every folder and is written back whole', async (name) => {
    const { disk, file, files, target, inside } = CASES[name]()
    store(FILES_KEY, files(file))
    store(TARGET_KEY, target)
    const insert = page()
    expect(insert.sourceFiles.value.map((source) => [source.name, source.diskType])).toEqual([['ad.txt', disk]])
    insert.insertMode.value = 'targeted'
    insert.fullTraverseMode.value = true
    const running = insert.run()
    await vi.runAllTimersAsync()
    await running
    expect(insert.binding.taskSession.tasks.map((task) => [task.name, task.status])).toEqual([
      ['第1集', 'success'],
      ['第2集', 'success'],
    ])
    expect(inside()).toEqual([['ad.txt'], ['ad.txt']])
    const stored = JSON.parse(localStorage.getItem(FILES_KEY)!).data[disk]
    expect(stored).toEqual([expect.objectContaining({ ...file, file_name: 'ad.txt', _diskType: disk })])
  })
})
