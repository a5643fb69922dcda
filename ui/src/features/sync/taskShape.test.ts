// Stored tasks through the real configuration store: a task saved with its
// drive's fields at the top of its config (the older shape) is stored again
// with them under `driveState` once the page has loaded, nothing lost; a
// task in the current shape loads and is kept as it was.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { installRecordingIpc, uninstallRecordingIpc } from '../../bridge/testing'
import { installConfigService, resetConfigServiceForTests } from '../../config/access'
import { ConfigService } from '../../config/ConfigService'
import { ScheduledTaskService } from '../../config/scheduledTaskService'
import { CONFIG_PATH, installMemoryFs, type MemoryFs } from '../../config/testing/memoryFs'
import { driveStateOf, type AutoSyncTask, type AutoSyncTaskConfig } from '../../sync'
import { useAutoSync } from './useAutoSync'

let fs: MemoryFs

beforeEach(() => {
  localStorage.clear()
  fs = installMemoryFs(installRecordingIpc())
  for (const method of ['log', 'warn'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  ScheduledTaskService.resetInstanceForTests()
})

afterEach(() => {
  ScheduledTaskService.resetInstanceForTests()
  resetConfigServiceForTests()
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const schedule = { type: 'interval', value: '86400000' }
const shared = { folderPath: '/', recursive: false, targetPath: '/追更', frequency: 'daily', slotId: 1, lastSyncRun: { health: 'idle', resultSummary: '没有新内容', updatedCount: 0, lastRunAt: 5, nextRunAt: 6 } }

/** Tasks as an older version saved them, and the drive fields each keeps. */
const OLDER: { id: string; diskType: string; config: Record<string, unknown>; state: Record<string, unknown> }[] = [
  {
    id: 'q-share',
    diskType: 'quark',
    config: { ...shared, shareUrl: 'https://pan.quark.cn/s/abc', sourceSharePath: '/第一季' },
    state: { quarkFolderFid: '3f2a9c0d5e7b41a8b6c4d2e0f1a3b5c7' },
  },
  {
    id: 'q-group',
    diskType: 'quark',
    config: { ...shared, syncMode: 'group', groupGid: 'conv-1', groupName: '追更群', groupCursor: 12, sourceSharePath: '/剧集/第一季' },
    state: { quarkShareUrl: 'https://pan.quark.cn/s/col', quarkFolderFid: '9b8c7d6e5f4a43b2a1c0d9e8f7a6b5c4' },
  },
  {
    id: 'x-share',
    diskType: 'xunlei',
    config: { ...shared, shareUrl: 'https://pan.xunlei.com/s/VAbc?pwd=ab12', extractCode: 'ab12', targetPathDisplay: '/我的/追更' },
    state: { xunleiFolderId: 'VF-2', xunleiSyncedIds: ['a', 'b'] },
  },
  {
    id: 'b-share',
    diskType: 'baidu',
    config: { ...shared, shareUrl: 'https://pan.baidu.com/s/1AbC?pwd=cd34' },
    state: {
      baiduSubscribeMtime: 1700,
      baiduLastSyncAt: 1_700_000_000_000,
      baiduSyncedCursor: 88,
      lastDetectedFiles: [{ name: 'e1.mp4', path: '/e1.mp4', isdir: 0, size: 3 }],
      lastDetectedSummary: { msgCount: 1, fileCount: 1 },
    },
  },
]

const stored = (id: string, diskType: string, config: Record<string, unknown>) => ({
  id,
  name: `同步任务 ${id}`,
  type: 'sync',
  enabled: false,
  diskType,
  schedule,
  config,
  status: 'pending',
  nextRun: '2026-01-02T00:00:00.000Z',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
})

async function load(tasks: unknown[]) {
  fs.files.set(CONFIG_PATH, JSON.stringify({ scheduledTasks: tasks }))
  const config = new ConfigService({ storage: localStorage })
  installConfigService(config)
  await config.waitForInitialization()
  let page!: ReturnType<typeof useAutoSync>
  mount(defineComponent({ setup: () => ((page = useAutoSync()), () => null) }))
  await ScheduledTaskService.getInstance().whenReady()
  await flushPromises()
  const saved = fs.json(CONFIG_PATH).scheduledTasks as AutoSyncTask[]
  return { page, saved, byId: (id: string) => saved.find((task) => task.id === id)! }
}

describe('stored auto-sync tasks', () => {
  it('loads tasks of the older shape into driveState, with every other field as it was', async () => {
    const { saved, byId } = await load(OLDER.map((task) => stored(task.id, task.diskType, { ...task.config, ...task.state })))
    expect(saved).toHaveLength(OLDER.length)
    for (const task of OLDER) {
      const { updatedAt, ...rest } = byId(task.id)
      const { updatedAt: before, ...expected } = stored(task.id, task.diskType, { ...task.config, driveState: task.state })
      expect(rest, task.id).toEqual(expected)
      expect(Date.parse(String(updatedAt))).toBeGreaterThanOrEqual(Date.parse(before))
      expect(driveStateOf(byId(task.id).config, task.diskType as never)).toEqual(task.state)
    }
  })

  it('keeps a task of the current shape as it was, and its edit shows the chosen folder', async () => {
    const current = stored('q-share', 'quark', { ...OLDER[0].config, driveState: OLDER[0].state })
    const { page, saved } = await load([current])
    expect(saved).toEqual([current])
    expect(fs.writes.filter((write) => write.path === CONFIG_PATH)).toHaveLength(0)

    page.edit('q-share')
    expect(page.form).toMatchObject({ link: 'https://pan.quark.cn/s/abc', sourceSharePath: '/第一季', sourceFolderId: '3f2a9c0d5e7b41a8b6c4d2e0f1a3b5c7', editingId: 'q-share' })
  })

  it('reads the drive fields of either shape, the current one first', () => {
    // A stored task of the older shape keeps its drive's fields at the top.
    const stored = (config: Record<string, unknown>) => config as AutoSyncTaskConfig
    expect(driveStateOf(stored({ quarkFolderFid: 'old', driveState: { quarkFolderFid: 'new' } }), 'quark')).toEqual({ quarkFolderFid: 'new' })
    expect(driveStateOf(stored({ quarkFolderFid: 'old', xunleiFolderId: 'other drive' }), 'quark')).toEqual({ quarkFolderFid: 'old' })
    expect(driveStateOf({ driveState: 'not a record' as never }, 'baidu')).toEqual({})
  })
})
