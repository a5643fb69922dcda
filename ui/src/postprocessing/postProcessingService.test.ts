// Post-processing on the fake drives: whole folders through the business
// processors, new files through each drive's own steps; the drives' state
// afterwards is what counts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DiskServiceFactory } from '../drives/serviceFactory'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'
import type { DiskType } from '../config/driveIds'
import { FILES_KEY } from '../drives/common/insertChoices'
import { installConfigService } from '../config/access'
import { installPostProcessing, postProcessingPort } from '../transfer/workflowPorts'
import { registerPostProcessing } from './runWithStats'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import {
  CANCELLED,
  createPostProcessingService,
  defaultPostProcessingSources,
  extractActualPathsFromTasks,
  installPostProcessingService,
  type PostProcessingService,
} from '.'
import { handInProcessorBuilders } from '../app/processorBuilders'

interface Line {
  message: string
  level: string
  context?: Record<string, unknown>
}

let s: FakeDriveSession
let config: MemoryConfig
let lines: Line[]
let waits: number[]

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  handInProcessorBuilders()
  config.signIn('quark', 1, s.cookie)
  config.signIn('uc', 1, s.cookie)
  config.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
  localStorage.clear()
  lines = []
  waits = []
})

afterEach(() => {
  vi.useRealTimers()
  registerPostProcessing(null)
  installPostProcessing(null)
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
})

const texts = () => lines.map((line) => line.message)
const addLog = (message: string, level: string, context?: Record<string, unknown>) => lines.push({ message, level, context })

/** The real service; its waits are recorded and skipped. */
function service(): PostProcessingService {
  return createPostProcessingService(addLog, {
    ...defaultPostProcessingSources(),
    sleep: async (ms) => void waits.push(ms),
  })
}

function rules(disk: DiskType, ...list: [type: string, pattern: string, replacement?: string][]): void {
  const configs = (config.document.diskConfigs ??= {}) as Record<string, { renameRules: unknown[] }>
  configs[disk] = {
    renameRules: list.map(([type, pattern, replacement], index) => ({ id: `r${index}`, name: `r${index}`, type, pattern, replacement, enabled: true })),
  }
}

function keywords(...list: { keyword: string; fileSize?: number; fileSizeUnit?: string; fileType?: string }[]): void {
  config.document.cleanKeywords = list.map((entry, index) => ({ id: `k${index}`, enabled: true, createdAt: '', updatedAt: '', ...entry }))
}

const quarkNames = (path: string) => {
  const folder = s.quark.find('u1', path)!
  return s.quark.children('u1', folder.fid).map((node) => node.file_name).sort()
}

const MB = 1024 * 1024

describe('whole folders', () => {
  it('renames, cleans and inserts on the drive, and the link workflows count it', async () => {
    vi.useFakeTimers()
    s.quark.addNodes('u1', '0', [
      { name: '素材', children: [{ name: '推广.txt', size: 5 }] },
      {
        name: '转存',
        children: [
          {
            name: '电影A',
            children: [
              { name: '[广告]电影A.mp4', size: 700 * MB },
              { name: '关注公众号.txt', size: 10 },
              { name: '花絮', children: [{ name: '[广告]花絮.mp4', size: 1 }] },
            ],
          },
          { name: '电影B', children: [{ name: '电影B[广告].mkv', size: 1 }] },
        ],
      },
    ])
    rules('quark', ['keyword', '[广告]', ''])
    keywords({ keyword: '公众号' })
    const ad = s.quark.find('u1', '/素材/推广.txt')!
    localStorage.setItem(FILES_KEY, JSON.stringify({ version: '1.0.0', data: { quark: [{ fid: ad.fid, file_name: '推广.txt' }, { file_name: '无id.txt' }] } }))
    // Every folder draws the file into the random plan.
    vi.spyOn(Math, 'random').mockReturnValue(0)

    installPostProcessingService()
    const port = postProcessingPort()!
    const options = {
      addLog: (message: string, level?: string) => lines.push({ message, level: level ?? '' }),
      enableRename: true,
      enableCleanAds: true,
      enableAdInsertion: true,
      adInsertionMode: 'random' as const,
      checkPausePoint: async () => {},
    }
    const running = port.runPostProcessingWithStats(['/转存/电影A', '/转存/电影B'], 'quark', options)
    await vi.runAllTimersAsync()
    const stats = await running

    expect(quarkNames('/转存/电影A')).toEqual(['电影A.mp4', '花絮'])
    expect(quarkNames('/转存/电影A/花絮')).toEqual(['推广.txt', '花絮.mp4'])
    expect(quarkNames('/转存/电影B')).toEqual(['电影B.mkv'])
    expect(stats).toEqual({ renamedCount: 3, cleanedCount: 1, adInsertedCount: 1 })
    expect(port.buildPostProcessingSummary(stats, options)).toBe('共重命名3个，清理1个广告，插入1个广告')
    expect(texts()).toEqual(
      expect.arrayContaining([
        '🎯 开始后处理: 夸克网盘, 实际路径: /转存/电影A, /转存/电影B',
        '🔍 夸克网盘重命名规则: 1个启用',
        '  规则1: keyword "[广告]" → ""',
        '重命名: [广告]电影A.mp4 → 电影A.mp4',
        '重命名完成: 3 个文件',
        '使用用户配置的 1 个清理关键词',
        '路径 /转存/电影B 中没有发现广告文件',
        '清理完成，共删除 1 个广告文件',
        '使用1个广告文件进行随机插入',
        '插入完成: 1 个广告',
        '路径中没有合适的位置插入广告',
        '所有后处理操作完成',
      ]),
    )
  })

  describe('a folder that lists no target yet', () => {
    const start = () => {
      vi.useFakeTimers()
      s.quark.addNodes('u1', '0', [{ name: '新存', children: [] }])
      rules('quark', ['keyword', '[广告]', ''])
      const statuses: string[] = []
      const running = createPostProcessingService(addLog).executePostProcessing({
        paths: ['/新存'],
        diskType: 'quark',
        enableRename: true,
        enableCleanAds: false,
        enableAdInsertion: false,
        checkPausePoint: () => {},
        onStatus: (text) => statuses.push(text),
      })
      return { running, statuses }
    }
    const retries = () => texts().filter((text) => text.startsWith('⏳'))

    it('is scanned again after 1500 ms, and renamed once it lists', async () => {
      const { running } = start()
      await vi.advanceTimersByTimeAsync(0)
      s.quark.addNodes('u1', s.quark.find('u1', '/新存')!.fid, [{ name: '[广告]第01集.mp4', size: 1 }])
      await vi.advanceTimersByTimeAsync(1499)
      expect(quarkNames('/新存')).toEqual(['[广告]第01集.mp4'])
      await vi.advanceTimersByTimeAsync(1)
      await vi.runAllTimersAsync()
      expect((await running).renamedCount).toBe(1)
      expect(quarkNames('/新存')).toEqual(['第01集.mp4'])
      expect(retries()).toEqual(['⏳ 目标文件夹暂未就绪，1500ms后重试...'])
    })

    it('gives up with no target after 1500, 2000 and 3000 ms', async () => {
      const { running, statuses } = start()
      await vi.advanceTimersByTimeAsync(1500 + 2000 + 2999)
      expect(retries()).toHaveLength(3)
      expect(statuses).not.toContain('扫描完成: 0 个目标')
      await vi.advanceTimersByTimeAsync(1)
      await running
      expect(retries()).toEqual(['1500', '2000', '3000'].map((ms) => `⏳ 目标文件夹暂未就绪，${ms}ms后重试...`))
      expect(statuses).toContain('扫描完成: 0 个目标')
      expect(texts()).toContain('没有文件需要重命名')
    })
  })
})

describe('a run and its account slot', () => {
  it('renames and cleans with the slot active at the start after the active slot changes mid-run', async () => {
    s.quark.addUser('u2')
    config.signIn('quark', 2, s.cookie)
    config.signIn('quark', 3, '__pus=u2; __kp=k')
    config.switchSlot('quark', 2)
    for (const user of ['u1', 'u2']) s.quark.addNodes(user, '0', [{ name: '电影', children: [{ name: '[广告]a.mp4' }, { name: '关注公众号.txt' }] }])
    rules('quark', ['keyword', '[广告]', ''])
    keywords({ keyword: '公众号' })
    const switchOnce = vi.fn(() => config.switchSlot('quark', 3))
    const pause = () => void (switchOnce.mock.calls.length === 0 && switchOnce())

    const reports: unknown[] = []
    const counts = await service().executePostProcessing({
      paths: ['/电影'],
      diskType: 'quark',
      enableRename: true,
      enableCleanAds: true,
      enableAdInsertion: false,
      checkPausePoint: pause,
      runId: 'r1',
      onProgress: (progress) => reports.push(progress),
    })

    expect(switchOnce).toHaveBeenCalledTimes(1)
    expect(counts).toEqual({ renamedCount: 1, cleanedCount: 1, adInsertedCount: 0 })
    // Each step reports the counts so far under the run's id.
    expect(reports).toEqual([
      { runId: 'r1', counts: { renamedCount: 1, cleanedCount: 0, adInsertedCount: 0 } },
      { runId: 'r1', counts: { renamedCount: 1, cleanedCount: 1, adInsertedCount: 0 } },
    ])
    expect(quarkNames('/电影')).toEqual(['a.mp4'])
    const untouched = s.quark.find('u2', '/电影')!
    expect(s.quark.children('u2', untouched.fid).map((node) => node.file_name).sort()).toEqual(['[广告]a.mp4', '关注公众号.txt'])
  })
})

describe('new files of a run whose slot lost its cookie', () => {
  it.each([
    ['quark', '夸克网盘账号2（旧号）未登录，跳过后处理操作'],
    ['xunlei', '迅雷云盘账号2（旧号）未登录，跳过后处理操作'],
  ] as const)('%s refuses, naming the account, while another slot is active and signed in', async (disk, text) => {
    s.quark.addNodes('u1', '0', [{ name: '同步', children: [{ name: '[广告]a.mp4' }] }])
    const saved = s.quark.find('u1', '/同步/[广告]a.mp4')!
    config.signIn('xunlei', 1, JSON.stringify({ accessToken: 'at', deviceId: 'dev' }))
    config.signIn(disk, 2, disk === 'quark' ? s.cookie : 'x', { userInfo: { name: '旧号' } })
    config.logoutFromSlot(disk, 2)
    rules(disk, ['keyword', '[广告]', ''])
    keywords({ keyword: '广告' })
    const entries = [{ fid: saved.fid, id: saved.fid, file_name: '[广告]a.mp4', name: '[广告]a.mp4', _targetFolderFid: s.quark.find('u1', '/同步')!.fid }]

    const counts = await service().executePostProcessingForNewFiles(entries, '/同步', disk, true, true, () => {}, undefined, 2)

    expect(counts).toEqual({ renamedCount: 0, cleanedCount: 0 })
    expect(lines.filter((line) => line.level === 'error').map((line) => line.message)).toEqual([text])
    expect(quarkNames('/同步')).toEqual(['[广告]a.mp4'])
    expect(s.ipc.argsOf('xunlei_rename')).toEqual([])
    expect(s.ipc.argsOf('xunlei_trash')).toEqual([])
  })
})

describe('new files on Quark', () => {
  /** A folder the sync saved into, holding `names`; answers its fid and the entries as the sync hands them over. */
  function saved(names: { name: string; size?: number; dir?: boolean }[]) {
    const [folder] = s.quark.addNodes('u1', '0', [{ name: '同步', children: [{ name: '剧集', children: [] }] }])
    const target = s.quark.children('u1', folder)[0].fid
    s.quark.addNodes('u1', target, names.map(({ name, size, dir }) => (dir ? { name, children: [] } : { name, size: size ?? 1 })))
    // The share's own fids: not the saved files'.
    const entries = names.map(({ name, size, dir }, index) => ({ fid: `share-${index}`, file_name: name, size: size ?? 1, dir: dir === true, _targetFolderFid: target }))
    return { target, entries }
  }

  it('renames by the rules, replacing a prefix, and cleans the renamed names', async () => {
    const { entries } = saved([{ name: '【高清】第01集.mp4' }, { name: 'www.ad.com-第02集.mp4' }, { name: '第03集.mp4' }])
    rules('quark', ['keyword', '【高清】', ''], ['prefix', 'www.ad.com-', '【推广】'])
    keywords({ keyword: '推广' })
    const counts = await service().executePostProcessingForNewFiles(entries, '/同步/剧集', 'quark', true, true, () => {})
    expect(counts).toEqual({ renamedCount: 2, cleanedCount: 1 })
    expect(quarkNames('/同步/剧集')).toEqual(['第01集.mp4', '第03集.mp4'])
    expect(texts()).toEqual(
      expect.arrayContaining([
        '正在处理 3 个新增文件（夸克网盘）',
        '🔍 检查夸克网盘重命名规则: 共2个启用规则',
        '预先构建完成，找到 2 个需要重命名的新增文件',
        '重命名成功: "www.ad.com-第02集.mp4" → "【推广】第02集.mp4"',
        '重命名完成，共处理 2 个新增文件',
        '开始清理重命名后的广告文件...',
        '删除成功: "【推广】第02集.mp4"',
        '清理完成，共删除 1 个广告文件',
      ]),
    )
  })

  it("cleans by each keyword's size and type, and never deletes a folder", async () => {
    const { entries } = saved([
      { name: '扫码领取.txt', size: 10 },
      { name: '扫码领取.jpg', size: 2 * MB },
      { name: '领取说明.png', size: 5 },
      { name: '扫码合集', dir: true },
    ])
    keywords({ keyword: '扫码', fileSize: 1, fileSizeUnit: 'MB' }, { keyword: '领取', fileType: 'jpg' })
    const counts = await service().executePostProcessingForNewFiles(entries, '/同步/剧集', 'quark', false, true, () => {})
    expect(counts.cleanedCount).toBe(1)
    expect(quarkNames('/同步/剧集')).toEqual(['扫码合集', '扫码领取.txt', '领取说明.png'])
    expect(texts()).toContain('正在处理 3 个新增文件（含 1 个文件夹）（夸克网盘）')
  })

  it('never touches a same-named file outside the folder, nor an entry outside the base path', async () => {
    const { target, entries } = saved([{ name: '第01集.mp4' }])
    s.quark.addNodes('u1', '0', [{ name: '其他', children: [{ name: '【高清】第02集.mp4' }] }, { name: '别处', children: [{ name: '【高清】外面.mp4' }] }])
    rules('quark', ['keyword', '【高清】', ''])
    keywords({ keyword: '高清' })
    const list = [
      ...entries,
      // Saved into the folder, but not found there: only a search finds the name, elsewhere.
      { fid: 'share-9', file_name: '【高清】第02集.mp4', _targetFolderFid: target },
      { fid: 'share-8', file_name: '【高清】外面.mp4', fullPath: '/别处/【高清】外面.mp4', _targetFolderFid: target },
    ]
    const counts = await service().executePostProcessingForNewFiles(list, '/同步/剧集', 'quark', true, false, () => {})
    expect(counts.renamedCount).toBe(0)
    expect(quarkNames('/其他')).toEqual(['【高清】第02集.mp4'])
    expect(quarkNames('/别处')).toEqual(['【高清】外面.mp4'])
    expect(texts()).toContain('重命名失败: "【高清】第02集.mp4"')
    expect(texts()).toContain('预先构建完成，找到 1 个需要重命名的新增文件')

    // Cleaning looks a missing fid up by the entry's own path only.
    lines = []
    await service().executePostProcessingForNewFiles(list, '/同步/剧集', 'quark', false, true, () => {})
    expect(quarkNames('/其他')).toEqual(['【高清】第02集.mp4'])
    expect(quarkNames('/别处')).toEqual(['【高清】外面.mp4'])
    expect(texts()).toContain('删除失败: "【高清】第02集.mp4" - 无法获取文件FID: 未找到 /同步/剧集/【高清】第02集.mp4')
  })
})

describe('new files on Baidu', () => {
  const uk = () => s.baiduUser.uk
  const names = (dir: string) => s.baidu.names(uk(), dir).sort()

  it('renames by path without its regex rules, and a failed rename deletes nothing', async () => {
    s.baidu.addNodes(uk(), '/我的资源/剧', [{ name: '[广告]片B.mp4' }, { name: '片B.mp4' }, { name: '[广告]片A.mp4' }])
    rules('baidu', ['keyword', '[广告]', ''], ['regex', '片', 'X'])
    // The first rename is refused: the new name is taken.
    s.baidu.failNext('/rest/2.0/xpan/file#filemanager', 1, 200, { errno: -8, info: [{ errno: -8 }] })
    const entries = [
      { fs_id: 1, server_filename: 'x', filename: '[广告]片B.mp4', path: '[广告]片B.mp4', isdir: 0 },
      { fs_id: 2, filename: '[广告]片A.mp4', path: '[广告]片A.mp4', isdir: 0 },
    ]
    const counts = await service().executePostProcessingForNewFiles(entries, '/我的资源/剧', 'baidu', true, false, () => {})
    expect(counts.renamedCount).toBe(1)
    expect(names('/我的资源/剧')).toEqual(['[广告]片B.mp4', '片A.mp4', '片B.mp4'])
    expect(texts()).toContain('重命名失败: "[广告]片B.mp4"')
    expect(texts()).toContain('🔍 检查百度网盘重命名规则: 共1个启用规则')
    expect(waits).toEqual([1000])
  })

  it('deletes advertising files by path', async () => {
    s.baidu.addNodes(uk(), '/我的资源', [{ name: '广告.txt', size: 3 }, { name: '正片.mp4', size: 3 }])
    keywords({ keyword: '广告' })
    const entries = [{ filename: '广告.txt', path: '广告.txt', size: 3 }, { filename: '正片.mp4', path: '正片.mp4', size: 3 }]
    const counts = await service().executePostProcessingForNewFiles(entries, '/我的资源', 'baidu', false, true, () => {})
    expect(counts.cleanedCount).toBe(1)
    expect(names('/我的资源')).toEqual(['正片.mp4'])
  })
})

describe('new files on the other drives', () => {
  it('reports a UC file as not renamed', async () => {
    rules('uc', ['keyword', '[广告]', ''])
    const counts = await service().executePostProcessingForNewFiles([{ fid: 'f1', file_name: '[广告]a.mp4' }], '/', 'uc', true, false, () => {})
    expect(counts.renamedCount).toBe(0)
    expect(texts()).toContain('重命名失败: "[广告]a.mp4"')
  })

  it('renames and trashes Xunlei entries by id through the core, with every rule', async () => {
    config.signIn('xunlei', 2, JSON.stringify({ accessToken: 'at', deviceId: 'dev' }))
    rules('xunlei', ['keyword', '[广告]', ''], ['regex', '^EP', '第'])
    keywords({ keyword: '推广' })
    s.ipc.reply('xunlei_rename', (args) => ({ success: args.fileId !== 'x4', message: 'no' }))
    s.ipc.reply('xunlei_trash', () => ({ success: true }))
    const entries = [
      { id: 'x1', name: '[广告]ep01.mp4' },
      { id: 'x2', name: '推广.txt', size: 3 },
      { id: 'x3', name: '推广合集', dir: true },
      { id: 'x4', name: '[广告]b.mp4' },
    ]
    const counts = await service().executePostProcessingForNewFiles(entries, '/', 'xunlei', true, true, () => {}, undefined, 2)
    expect(counts).toEqual({ renamedCount: 1, cleanedCount: 1 })
    expect(s.ipc.argsOf('xunlei_rename')).toEqual([
      { accessToken: 'at', deviceId: 'dev', fileId: 'x1', name: '第01.mp4' },
      { accessToken: 'at', deviceId: 'dev', fileId: 'x4', name: 'b.mp4' },
    ])
    expect(s.ipc.argsOf('xunlei_trash')).toEqual([{ accessToken: 'at', deviceId: 'dev', fileId: 'x2' }])
    expect(lines.filter((line) => line.level === 'warning').map((line) => line.message)).toEqual(['重命名失败: [广告]b.mp4'])
    expect(texts().at(-1)).toBe('迅雷后处理完成：改名 1，清理 1')
  })

  it('skips Xunlei entries when the credential lacks its device id', async () => {
    config.signIn('xunlei', 1, JSON.stringify({ accessToken: 'at' }))
    const counts = await service().executePostProcessingForNewFiles([{ id: 'x1', name: 'a' }], '/', 'xunlei', true, true, () => {})
    expect(counts).toEqual({ renamedCount: 0, cleanedCount: 0 })
    expect(texts()).toContain('迅雷凭证无效，跳过后处理')
    expect(s.ipc.argsOf('xunlei_rename')).toEqual([])
  })
})

describe('stopping and skipping', () => {
  const cancel = () => Promise.reject(new Error('stopped'))

  it.each([
    ['whole folders', (p: PostProcessingService) => p.executePostProcessing({ paths: ['/电影'], diskType: 'quark', enableRename: true, enableCleanAds: true, enableAdInsertion: false, checkPausePoint: cancel })],
    ['new files', (p: PostProcessingService) => p.executePostProcessingForNewFiles([{ fid: 'f', file_name: '[广告]a.mp4' }], '/', 'quark', true, true, cancel)],
  ])('%s end with "后处理任务已取消" when the pause point fails', async (_case, run) => {
    s.quark.addNodes('u1', '0', [{ name: '电影', children: [{ name: '[广告]a.mp4' }] }])
    rules('quark', ['keyword', '[广告]', ''])
    keywords({ keyword: '广告' })
    await run(service())
    const cancelled = lines.filter((line) => line.message === CANCELLED)
    expect(cancelled).toEqual([{ message: CANCELLED, level: 'error', context: { isTaskEnd: true } }])
    expect(texts()).not.toContain('所有后处理操作完成')
    expect(quarkNames('/电影')).toEqual(['[广告]a.mp4'])
  })

  it.each([
    ['whole folders', (p: PostProcessingService) => p.executePostProcessing({ paths: ['/a'], diskType: 'quark', enableRename: true, enableCleanAds: true, enableAdInsertion: true, checkPausePoint: () => {} }), '未找到夸克网盘Cookie信息，跳过后处理操作'],
    ['new files', (p: PostProcessingService) => p.executePostProcessingForNewFiles([{ fid: 'f', file_name: 'a' }], '/', 'quark', true, true, () => {}), '未找到夸克网盘凭据信息，跳过后处理操作'],
    ['whole folders of a run whose slot is signed out', (p: PostProcessingService) => p.executePostProcessing({ paths: ['/a'], diskType: 'quark', enableRename: true, enableCleanAds: true, enableAdInsertion: true, checkPausePoint: () => {}, slotId: 3 }), '夸克网盘账号3未登录，跳过后处理操作'],
    ['new files of a run whose slot is signed out', (p: PostProcessingService) => p.executePostProcessingForNewFiles([{ fid: 'f', file_name: 'a' }], '/', 'quark', true, true, () => {}, undefined, 3), '夸克网盘账号3未登录，跳过后处理操作'],
  ])('%s skip everything without a credential', async (_case, run, text) => {
    config.logoutFromSlot('quark', 1)
    await run(service())
    expect(lines.filter((line) => line.level === 'error').map((line) => line.message)).toEqual([text])
  })
})

it.each([
  [[{ status: 'success', newName: '电影A' }, { status: 'success', newName: '/转存/电影A/' }, { status: 'failed', newName: 'B' }, { status: 'success' }], '/转存', ['/转存/电影A']],
  [[{ status: 'success', newName: 'x/y' }, { status: 'success', newName: '转存' }], '/', ['/y', '/转存']],
])('paths of the tasks %j under %s', (tasks, base, paths) => {
  expect(extractActualPathsFromTasks(tasks, base)).toEqual(paths)
})
