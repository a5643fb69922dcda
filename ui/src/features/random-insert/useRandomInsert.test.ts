// The insertion page's choices: kept per drive, older storage shapes read,
// and the readiness of a targeted run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, type EffectScope } from 'vue'
import { installConfigService } from '../../config/access'
import { clearTaskSessions } from '../../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { recordNotices } from '../../tasks/testing/notices'
import { FILES_KEY, TARGET_KEY } from '../../drives/common/insertChoices'
import { SAVE_DELAY_MS, useRandomInsert } from './useRandomInsert'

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
    expect(insert.binding.taskSession.getTasks()).toEqual([])
    expect(insert.binding.taskState.isRunning).toBe(false)
  })
})
