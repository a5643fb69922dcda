import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, type EffectScope } from 'vue'
import { installConfigService } from '../../config/access'
import { reloadTaskLogs, getTaskLog } from '../../tasks/log/taskLogStore'
import { clearTaskSessions } from '../../tasks/taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { recordNotices, type RecordedNotice } from '../../tasks/testing/notices'
import type { MigrationItem, RunContext } from '../../transfer/crossDrive/crossDiskTypes'
import DiskMigration from './DiskMigration.vue'
import type { DiskType } from '../../config/driveIds'
import { useDiskMigration, type DiskMigrationDeps } from './useDiskMigration'

let scope: EffectScope
let notices: RecordedNotice[]
let signedIn: Set<DiskType>
let runs: { items: MigrationItem[]; context: RunContext }[]

function page(overrides: Partial<DiskMigrationDeps> = {}) {
  return scope.run(() =>
    useDiskMigration({
      isSignedIn: (drive) => signedIn.has(drive),
      pickDownloadFolder: async () => '/home/u/dl',
      ensureSignedIn: async () => true,
      ensureApiAccess: async () => true,
      run: async (items, context) => {
        runs.push({ items, context })
        for (const item of items) context.updateTask(item.id, { status: 'success' })
        return { success: 4, failed: 0 }
      },
      now: () => 1700000000000,
      ...overrides,
    }),
  )!
}

function chooseSource(p: ReturnType<typeof page>, drive: DiskType, path: string, id = 'f1') {
  p.openBrowser('source', drive)
  p.onFolderSelected({ path, id })
}

beforeEach(() => {
  localStorage.clear()
  reloadTaskLogs()
  clearTaskSessions()
  installConfigService(new MemoryConfig({ document: batchPageDocument() }))
  notices = recordNotices()
  signedIn = new Set(['quark', 'baidu', 'xunlei'])
  runs = []
  scope = effectScope()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  scope.stop()
  vi.restoreAllMocks()
})

describe('drive migration page', () => {
  it('the source drive cannot be a target: its box is disabled and tagged "同源"; a drive not signed in reads "未登录"', () => {
    signedIn.delete('xunlei')
    const p = page()
    expect(p.sourcePlaceholder.value).toBe('点击网盘图标选择源文件夹')
    chooseSource(p, 'quark', '/Show')
    expect(p.targetTag('quark')).toBe('同源')
    expect(p.targetDisabled('quark')).toBe(true)
    expect(p.targetTag('xunlei')).toBe('未登录')
    expect(p.targetDisabled('xunlei')).toBe(true)
    expect(p.targetTag('baidu')).toBe('')
    expect(p.canStart.value).toBe(false)
    p.targets.baidu = true
    expect(p.canStart.value).toBe(true)
    expect(getTaskLog('disk-migration').map((line) => line.message)).toContain('已选择源文件夹: /Show')
  })

  it('two targets give two rows and two items on one source folder; a Xunlei target at the root migrates into ""', async () => {
    const p = page()
    chooseSource(p, 'quark', '/Show')
    p.targets.baidu = true
    p.targets.xunlei = true
    p.openBrowser('target', 'baidu')
    p.onFolderSelected({ path: '/备份' })
    p.openBrowser('target', 'xunlei')
    p.onFolderSelected({ path: '/', id: '' })

    await p.start()

    expect(runs).toHaveLength(1)
    expect(runs[0].items).toEqual([
      { id: 'mig_1700000000000_1', sourceDisk: 'quark', sourceFolder: '/Show', targetDisk: 'baidu', targetFolder: '/备份', downloadDir: '/home/u/dl' },
      { id: 'mig_1700000000000_2', sourceDisk: 'quark', sourceFolder: '/Show', targetDisk: 'xunlei', targetFolder: '', downloadDir: '/home/u/dl' },
    ])
    const rows = p.taskSession.tasks
    expect(rows.map((row) => [row.name, row.newName, row._platformLabel, row._sourcePlatformLabel, row.status])).toEqual([
      ['/Show', '/备份', '百度网盘', '夸克网盘', 'success'],
      ['/Show', '根目录', '迅雷云盘', '夸克网盘', 'success'],
    ])
    expect(notices.at(-1)).toMatchObject({ type: 'success', text: '网盘搬家完成，成功 4 个' })
    const log = getTaskLog('disk-migration').map((line) => line.message)
    expect(log).toContain('开始网盘搬家：2 个任务')
    expect(log).toContain('网盘搬家完成：成功 4，失败 0')
    expect(p.running.value).toBe(false)
  })

  it('the run follows the chosen answer to a name the target already holds: skip unless a copy is chosen', async () => {
    const p = page()
    chooseSource(p, 'quark', '/Show')
    p.targets.baidu = true
    await p.start()
    p.conflict.value = 'copy'
    await p.start()
    expect(runs.map((run) => run.context.conflict)).toEqual(['skip', 'copy'])
  })

  it('a Xunlei source migrates by its folder id and shows its path', async () => {
    const p = page()
    chooseSource(p, 'xunlei', '/电影', 'VN123')
    p.targets.quark = true
    await p.start()
    expect(runs[0].items[0]).toMatchObject({ sourceDisk: 'xunlei', sourceFolder: 'VN123', targetFolder: '/' })
    expect(p.taskSession.tasks[0].name).toBe('/电影')
  })

  it('cancelling the folder dialog starts nothing and leaves the list as it was', async () => {
    const p = page({ pickDownloadFolder: async () => null })
    p.taskSession.addTask({ id: 'old', name: 'earlier', status: 'success' })
    chooseSource(p, 'baidu', '/Show')
    p.targets.quark = true
    await p.start()
    expect(runs).toEqual([])
    expect(p.taskSession.tasks.map((row) => row.id)).toEqual(['old'])
    expect(notices.at(-1)).toMatchObject({ type: 'info', text: '已取消' })
  })

  it.each([
    { name: 'no Baidu cookie for a Baidu source', source: 'baidu', target: 'quark', deps: { ensureSignedIn: async () => false }, text: '已取消百度登录' },
    { name: 'no open platform for a Baidu source', source: 'baidu', target: 'quark', deps: { ensureApiAccess: async () => false }, text: '已取消百度开放平台授权' },
    { name: 'no open platform for a Baidu target', source: 'quark', target: 'baidu', deps: { ensureApiAccess: async () => false }, text: '已取消百度开放平台授权，无法上传到百度' },
  ] as const)('$name stops the start with "$text"', async ({ source, target, deps, text }) => {
    const p = page(deps)
    chooseSource(p, source, '/Show')
    p.targets[target] = true
    await p.start()
    expect(runs).toEqual([])
    expect(notices.at(-1)).toMatchObject({ type: 'warning', text })
  })

  it('failures reach the final notice; a thrown run is logged and shown', async () => {
    const p = page({ run: async () => ({ success: 3, failed: 2 }) })
    chooseSource(p, 'quark', '/Show')
    p.targets.baidu = true
    await p.start()
    expect(notices.at(-1)).toMatchObject({ type: 'warning', text: '完成：成功 3，失败 2' })

    const broken = page({ run: async () => Promise.reject(new Error('boom')) })
    chooseSource(broken, 'quark', '/Show')
    broken.targets.baidu = true
    await broken.start()
    expect(notices.at(-1)).toMatchObject({ type: 'error', text: 'boom' })
    expect(getTaskLog('disk-migration').map((line) => line.message)).toContain('网盘搬家失败: boom')
    expect(broken.running.value).toBe(false)
  })

  it('exports the rows as records with the status words', async () => {
    const written: Record<string, string>[][] = []
    const formats: string[] = []
    const p = page({ exportRecords: async (records, _meta, format) => void (written.push(records), formats.push(format)) })
    await p.exportResults()
    expect(notices.at(-1)).toMatchObject({ type: 'warning', text: '没有可导出的结果' })
    p.taskSession.addTask({ id: 'a', name: '/Show', status: 'success', _platformLabel: '百度网盘' })
    p.taskSession.addTask({ id: 'b', name: '/Show', status: 'warning', _platformLabel: '夸克网盘' })
    await p.exportResults('csv')
    expect(formats).toEqual(['csv'])
    expect(written[0]).toEqual([
      { 源文件夹: '/Show', 目标网盘: '百度网盘', 状态: '搬家完成' },
      { 源文件夹: '/Show', 目标网盘: '夸克网盘', 状态: 'warning' },
    ])
  })
})

describe('drive migration page view', () => {
  it('shows the three target drives, the start button and an empty list', async () => {
    installConfigService(
      Object.assign(new MemoryConfig({ document: batchPageDocument() }), {
        getActiveSlotCredentials: () => ({ slotId: 1, isLoggedIn: true, userInfo: null, cookie: 'c' }),
      }),
    )
    const wrapper = mount(DiskMigration)
    await nextTick()
    expect(wrapper.findAll('[data-target]').map((node) => node.attributes('data-target'))).toEqual(['quark', 'baidu', 'xunlei'])
    expect(wrapper.text()).toContain('暂无搬家任务')
    expect(wrapper.text()).toContain('开始搬家')
    wrapper.unmount()
  })
})
