// Group tasks through one run each: the drives' group engines with their
// group services injected, the watermark stored by the run, and the texts
// of the edge cases.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { installConfigService } from '../config/access'
import { MemoryConfig } from '../config/testing/memoryConfig'
import type { DiskType } from '../config/driveIds'
import type { DriveAutoSync } from '../drives/autoSync'
import type { IncrementalSyncService } from '../drives/contract'
import { baiduSyncEngine, type BaiduGroupUpdates } from '../drives/baidu/syncEngine'
import type { BaiduIncrementalSyncEngine } from '../drives/baidu/incrementalSync'
import type { QuarkGroupShare } from '../drives/quark/groupService'
import { quarkSyncEngine } from '../drives/quark/syncEngine'
import { xunleiSyncEngine, type XunleiSyncService } from '../drives/xunlei/syncEngine'
import { runAutoSyncTask, type RunDeps } from './runTask'
import { DiskIsolatedTaskService } from './runtimeState'
import { withDriveState, type AutoSyncTask } from './taskModel'

let stored: AutoSyncTask[]
let lines: string[]
let details: string[]
let runtime: DiskIsolatedTaskService
let saved: { link: string; target: string; options: unknown }[]
let failing: Set<string>

/** The Quark sync service: each link saves two files, a link in `failing` fails. */
const quarkService = {
  async syncFolderSimple(link: string, target: string, onFile: (text: string, kind: string) => void, _onLog: unknown, options: unknown) {
    saved.push({ link, target, options })
    if (failing.has(link)) return { success: false, syncedFiles: 0, syncType: 'error', message: '转存失败' }
    onFile('📫 a.mp4', 'success')
    return { success: true, syncedFiles: 2, syncType: 'incremental', message: 'ok', newFileList: [{ fid: 'n1' }], shareTitle: '合集' }
  },
  async getShareBasicInfo() {
    return { title: '合集' }
  },
} as unknown as IncrementalSyncService

function share(title: string, pos: number): QuarkGroupShare {
  return { msgPos: String(pos), msgTime: 0, title, shareUrl: `https://pan.quark.cn/s/${title}`, pwdId: '', shareId: '', stoken: '', firstFid: '', fileNum: 1, saveAsStatus: 0, updatedAt: 0 }
}

function groupTask(id: string, diskType: DiskType, config: Record<string, unknown>): AutoSyncTask {
  const task: AutoSyncTask = {
    id,
    name: id,
    type: 'sync',
    enabled: true,
    diskType,
    schedule: { type: 'interval', value: '3600000' },
    config: { syncMode: 'group', targetPath: '/群', frequency: 'hourly', slotId: 1, cleanAds: false, ...config },
  }
  stored.push(task)
  return task
}

function deps(engine: DriveAutoSync): RunDeps {
  return {
    tasks: {
      getTaskById: (id) => stored.find((task) => task.id === id),
      updateTask: async (id, fields) => {
        const at = stored.findIndex((task) => task.id === id)
        stored[at] = { ...stored[at], ...structuredClone(fields) }
        return true
      },
    },
    runtime,
    activeSlot: () => 1,
    initServices: async (_disk, slotId) => (await engine.prepare(slotId, { prompt: false })) === null,
    validateLink: async () => {
      throw new Error('group tasks are never link-checked')
    },
    postProcessor: () => ({ executePostProcessingForNewFiles: async () => ({ renamedCount: 0, cleanedCount: 0 }) }),
    updateRow: () => {},
    refreshList: () => {},
    log: (_id, text, _level, kind) => {
      lines.push(text)
      if (kind === 'detail') details.push(text)
    },
    wait: async () => {},
    engineFor: () => engine,
  }
}

const config = (id: string) => stored.find((task) => task.id === id)!.config!

beforeEach(() => {
  stored = []
  lines = []
  details = []
  saved = []
  failing = new Set()
  runtime = new DiskIsolatedTaskService()
  const memory = new MemoryConfig()
  for (const disk of ['quark', 'baidu', 'xunlei'] as const) memory.signIn(disk, 1, disk === 'xunlei' ? '{"accessToken":"a","deviceId":"d"}' : `cookie-${disk}`)
  installConfigService(memory)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

describe('auto-sync group tasks', () => {
  it('saves each new Quark group share into a folder of its title and stores the watermark; the next run has nothing new', async () => {
    let shares = [share('甲', 5), share('乙', 7)]
    const collect = vi.fn(async (options: { lastMaxPos?: number }) => ({ newShares: shares, newMaxPos: Math.max(options.lastMaxPos ?? 0, ...shares.map((s) => Number(s.msgPos))) }))
    const engine = quarkSyncEngine(() => quarkService, () => ({ collectNewShares: collect }))
    const task = groupTask('q', 'quark', { groupGid: 'conv-1', groupCursor: 3 })

    expect(await runAutoSyncTask(task, 'quark', deps(engine))).toMatchObject({ status: 'success', message: '本轮新增 2 个合集' })
    expect(collect).toHaveBeenCalledWith(expect.objectContaining({ conversationId: 'conv-1', lastMaxPos: 3 }))
    expect(saved.map((entry) => [entry.link, entry.target])).toEqual([
      ['https://pan.quark.cn/s/甲', '/群/甲'],
      ['https://pan.quark.cn/s/乙', '/群/乙'],
    ])
    expect(config('q').groupCursor).toBe(7)
    expect(lines).toEqual(expect.arrayContaining(['[Task] id=q name=q slot=1 mode=group link=group:conv-1', '转存成功: 甲/📫 a.mp4', '群组游标已更新: 7', '本轮新增 4 个文件']))
    // The run's inner workings are marked for the console, not the task log.
    expect(details).toEqual(['[Task] id=q name=q slot=1 mode=group link=group:conv-1', '群组游标已更新: 7'])

    shares = []
    expect(await runAutoSyncTask(stored[0], 'quark', deps(engine))).toMatchObject({ status: 'success', message: '暂无新增合集' })
    expect(config('q').groupCursor).toBe(7)
  })

  it('keeps the watermark when one of three new shares fails, and reports the saved files of the others', async () => {
    failing.add('https://pan.quark.cn/s/乙')
    const engine = quarkSyncEngine(
      () => quarkService,
      () => ({ collectNewShares: async () => ({ newShares: [share('甲', 5), share('乙', 6), share('丙', 9)], newMaxPos: 9 }) }),
    )
    const task = groupTask('q', 'quark', { groupGid: 'conv-1' })
    // Before the slot is readied the engine has no services.
    const context = { slotId: 1, log: () => {}, show: () => {}, noteUpdatedFile: () => {}, shouldCancel: () => false, signal: new AbortController().signal }
    const request = { taskId: 'q', shareUrl: '', targetPath: '', storedTarget: '根目录', extractCode: '', sourceSharePath: '', groupId: 'conv-1', groupCursor: 0, config: {} }
    await expect(engine.runGroup!(request, context)).rejects.toThrow('夸克群组同步服务未初始化')

    await runAutoSyncTask(task, 'quark', deps(engine))
    expect(saved.map((entry) => entry.target)).toEqual(['/群/甲', '/群/乙', '/群/丙'])
    expect(lines).toEqual(expect.arrayContaining(['合集转存失败: 乙', '本轮新增 3 个合集', '本次同步失败，将在下次定时执行时重试']))
    expect(config('q').groupCursor).toBeUndefined()
  })

  it('saves a chosen Quark collection once, from its chosen folder', async () => {
    const engine = quarkSyncEngine(() => quarkService, () => ({ collectNewShares: vi.fn() }))
    const task = groupTask('q', 'quark', { groupGid: 'conv-1', quarkShareUrl: 'https://pan.quark.cn/s/col', quarkFolderFid: '9b8c7d6e5f4a43b2a1c0d9e8f7a6b5c4' })
    await runAutoSyncTask(task, 'quark', deps(engine))
    expect(saved).toEqual([{ link: 'https://pan.quark.cn/s/col', target: '/群', options: expect.objectContaining({ sourceFolderFid: '9b8c7d6e5f4a43b2a1c0d9e8f7a6b5c4' }) }])
    expect(lines).toContain('转存成功: 📫 a.mp4')
  })

  it('runs a Baidu group through its group service from the stored watermark into "/" for the root', async () => {
    const update = vi.fn<BaiduGroupUpdates['groupIncrementalUpdate']>(async () => ({
      success: true, syncType: 'group_incremental', transferredFiles: 1, failedFiles: 0, newMaxId: 42, newFsIds: ['9'], errors: [], message: '本轮新增 1 个文件',
    }))
    const engine = baiduSyncEngine(() => ({ setAccessToken: () => {} }) as unknown as BaiduIncrementalSyncEngine, () => ({ groupIncrementalUpdate: update }))
    const task = groupTask('b', 'baidu', { groupGid: 'g-1', groupCursor: 40, targetPath: '根目录', sourceSharePath: '/a' })
    expect(await runAutoSyncTask(task, 'baidu', deps(engine))).toMatchObject({ status: 'success' })
    expect(update).toHaveBeenCalledWith(expect.objectContaining({ gid: 'g-1', targetPath: '/', lastMaxId: 40, sourceSharePath: '/a' }))
    expect(config('b').groupCursor).toBe(42)
  })

  it.each([
    [
      'a Baidu group run with a refused batch',
      { success: false, syncType: 'group_incremental', transferredFiles: 1, failedFiles: 1, newMaxId: 42, newFsIds: ['9'], errors: ['转存失败 errno=2（1 个文件）'], message: '本轮新增 1 个文件' },
      { groupGid: 'g-1' },
      '转存失败 errno=2（1 个文件）；本轮已新增 1 个文件',
    ],
    [
      'a Baidu link run whose save failed',
      { success: false, syncType: 'official_incremental', transferredFiles: 0, failedFiles: 2, errors: ['转存失败: errno 2 文件不存在'], message: '暂无新增文件' },
      { syncMode: 'share', shareUrl: 'https://pan.baidu.com/s/1abc?pwd=ab12' },
      '转存失败: errno 2 文件不存在',
    ],
  ] as const)('%s shows what the drive answered on the row and in the log', async (_name, answer, fields, text) => {
    const run = vi.fn(async () => ({ ...answer }))
    const engine = baiduSyncEngine(
      () => ({ setAccessToken: () => {}, incrementalUpdate: run, getSubscriptionList: async () => [] }) as unknown as BaiduIncrementalSyncEngine,
      () => ({ groupIncrementalUpdate: run as unknown as BaiduGroupUpdates['groupIncrementalUpdate'] }),
    )
    const rows: Record<string, unknown>[] = []
    const task = groupTask('b', 'baidu', fields)
    await runAutoSyncTask(task, 'baidu', { ...deps(engine), updateRow: (_id, patch) => void rows.push(patch as Record<string, unknown>) })
    expect(run).toHaveBeenCalled()
    expect(rows.at(-1)).toMatchObject({ status: 'error', subStatus: `${text}，下次重试` })
    expect(lines).toEqual(expect.arrayContaining([text, '本次同步失败，将在下次定时执行时重试']))
    expect(stored[0].config!.groupCursor).toBeUndefined()
  })

  it('a Baidu link run lists the files it saved, folders left out, and counts the rest after 20', async () => {
    const details = [
      { to: '新建', parent_path: '/剧', isdir: '1' },
      ...Array.from({ length: 22 }, (_, n) => ({ to: `e${n + 1}.mp4`, parent_path: '/剧/', isdir: '0' })),
    ]
    const run = vi.fn(async () => ({ success: true, syncType: 'official_incremental', transferredFiles: 22, failedFiles: 0, errors: [], message: 'ok', details }))
    const engine = baiduSyncEngine(
      () => ({ setAccessToken: () => {}, incrementalUpdate: run, getSubscriptionList: async () => [] }) as unknown as BaiduIncrementalSyncEngine,
    )
    const task = groupTask('b', 'baidu', { syncMode: 'share', shareUrl: 'https://pan.baidu.com/s/1abc?pwd=ab12' })
    await runAutoSyncTask(task, 'baidu', deps(engine))
    const listed = lines.filter((line) => line.startsWith('· '))
    expect(listed).toEqual(Array.from({ length: 20 }, (_, n) => `· /剧/e${n + 1}.mp4`))
    expect(lines).toContain('… 还有 2 个文件未逐一列出（均位于 /剧/）')
  })

  it.each([
    ['a Xunlei group without a chosen share answers "未选择群文件夹" without a native call', 'xunlei', { groupGid: 'x-1' }, '未选择群文件夹', 'success'],
    ['a group task without group id fails and is retried', 'quark', {}, '群组任务缺少群标识', 'error'],
  ] as const)('%s', async (_name, disk, fields, message, status) => {
    const syncShare = vi.fn()
    const engine = disk === 'xunlei' ? xunleiSyncEngine(() => ({ syncShare }) as unknown as XunleiSyncService) : quarkSyncEngine(() => quarkService, () => ({ collectNewShares: vi.fn() }))
    const task = groupTask('t', disk, fields)
    expect(await runAutoSyncTask(task, disk, deps(engine))).toMatchObject({ status, message })
    expect(syncShare).not.toHaveBeenCalled()
    expect(stored[0].enabled).toBe(true)
  })
})

describe('a Xunlei share run that fails part way', () => {
  afterEach(uninstallRecordingIpc)

  it.each([
    [
      'after saving a file shows it, tidies it and records its id',
      { success: false, message: '转存失败: 空间不足', sync_type: 'error', new_count: 1, all_source_ids: ['k1', 's1', 's2'], new_files: [{ id: 'n1', name: 'e1.mp4' }] },
      '转存失败: 空间不足；本轮已新增 1 个文件',
      [{ fileName: 'e1.mp4', fid: 'n1' }],
      ['k1', 's1', 's2'],
    ],
    [
      'before saving anything shows the drive\'s text and records nothing',
      { success: false, message: '列表失败: 500', sync_type: 'error', new_count: 0, all_source_ids: ['k1'], new_files: [] },
      '列表失败: 500',
      null,
      ['k1'],
    ],
  ])('%s', async (_name, reply, text, tidied, knownNext) => {
    const ipc = installRecordingIpc()
    ipc.reply('xunlei_sync_share', () => reply)
    const tidy = vi.fn(async () => ({ renamedCount: 1, cleanedCount: 0 }))
    const rows: Record<string, unknown>[] = []
    const task = groupTask('x', 'xunlei', { syncMode: 'share', shareUrl: 'https://pan.xunlei.com/s/VAbc', enableRename: true })
    const run = { ...deps(xunleiSyncEngine()), postProcessor: () => ({ executePostProcessingForNewFiles: tidy }), updateRow: (_id: string, patch: object) => void rows.push(patch as Record<string, unknown>) }
    task.config = withDriveState(task.config!, 'xunlei', { xunleiSyncedIds: ['k1'] })

    await runAutoSyncTask(task, 'xunlei', run)
    expect(rows.at(-1)).toMatchObject({ status: 'error', subStatus: `${text}，下次重试` })
    expect(lines).toContain(text)
    if (tidied) expect(tidy).toHaveBeenCalledWith(tidied, expect.any(String), 'xunlei', true, false, expect.any(Function), undefined, 1)
    else expect(tidy).not.toHaveBeenCalled()

    // The next run knows the saved file's id: it is not saved again, renamed or not.
    await runAutoSyncTask(stored[0], 'xunlei', run)
    expect(ipc.argsOf('xunlei_sync_share').map((args) => args.knownIds)).toEqual([['k1'], knownNext])
  })
})
