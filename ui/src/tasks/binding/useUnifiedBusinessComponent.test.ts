import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { installConfigService } from '../../config/access'
import type { DiskType } from '../../config/driveIds'
import { getTaskLog, reloadTaskLogs } from '../log/taskLogStore'
import { unifiedServiceFactory } from '../processors/unifiedServiceFactory'
import { createProcessorWrapper } from '../processors/wrapper'
import type { OperationResult, TargetItem } from '../processors/types'
import { statusBar } from '../list/cells'
import { taskLogKey } from '../taskKeys'
import { clearTaskSessions } from '../taskSession'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { MemoryDrive, files, type MemoryEntry } from '../testing/memoryDrive'
import { recordNotices, type RecordedNotice } from '../testing/notices'
import { insertPlanRowHooks, shareRowHooks } from './rowHooks'
import { useUnifiedBusinessComponent, type TaskPageBindingParams } from './useUnifiedBusinessComponent'

// A drive whose root cannot always be resolved, as a real processor's path lookup.
class PathDrive extends MemoryDrive {
  override async *scanFolder(rootId: string, options = {}) {
    if (rootId !== 'root') throw new Error(`找不到文件夹: ${rootId}`)
    yield* super.scanFolder(rootId, options)
  }
}

const DISKS: DiskType[] = ['quark', 'baidu']
let config: MemoryConfig
let notices: RecordedNotice[]
let scope: EffectScope
let trees: Partial<Record<DiskType, MemoryEntry[]>>
let drives: MemoryDrive[]
let delayMs: number
let pageSize: number

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  reloadTaskLogs()
  clearTaskSessions()
  config = new MemoryConfig({ document: batchPageDocument() })
  installConfigService(config)
  notices = recordNotices()
  trees = {}
  drives = []
  delayMs = 0
  pageSize = 30
  DiskServiceFactory.resetInstanceForTests()
  for (const disk of DISKS) {
    unifiedServiceFactory.registerProcessor('rename', disk, (context) => {
      const drive = new PathDrive(context.diskType, context.credentials, trees[disk] ?? [])
      drive.delayMs = delayMs
      drive.pageSize = pageSize
      drives.push(drive)
      return createProcessorWrapper('rename', drive)
    })
  }
  scope = effectScope()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  scope.stop()
  DiskServiceFactory.resetInstanceForTests()
  for (const disk of DISKS) unifiedServiceFactory.unregisterProcessor('rename', disk)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function binding(params: Partial<TaskPageBindingParams> = {}) {
  return scope.run(() =>
    useUnifiedBusinessComponent({ featureId: 'rename', componentName: '批量重命名', serviceType: 'rename', ...params }),
  )!
}

function featureLog(): string[] {
  return getTaskLog('rename').map((line) => `${line.level}: ${line.message}`)
}

function rows(b: ReturnType<typeof binding>) {
  return b.taskSession.tasks.map((row) => [row.name, row.status, row.customStatus ?? ''])
}

function rowNamed(b: ReturnType<typeof binding>, name: string) {
  return b.taskSession.tasks.find((row) => row.name === name)
}

// The row's own lines, as the list's log viewer reads them for the feature.
function rowLog(b: ReturnType<typeof binding>, name: string, feature = 'rename'): string[] {
  return getTaskLog(taskLogKey(feature, rowNamed(b, name)!.id)).map((line) => line.message)
}

describe('the standard run', () => {
  it('scans, fills the list, executes every row and logs the run', async () => {
    config.signIn('quark', 1, 'cookie-1')
    trees.quark = [{ name: 'a.txt' }, { name: 'fail.txt' }, { name: 'D', children: [{ name: 'dup.txt' }] }]
    const b = binding()
    const run = b.executeStandardFlow('root')
    await vi.runAllTimersAsync()
    await run

    expect(rows(b)).toEqual([
      ['a.txt', 'success', ''],
      ['fail.txt', 'error', ''],
      ['dup.txt', 'warning', '存在同名'],
    ])
    expect(b.taskSession.stats).toMatchObject({ total: 3, success: 1, error: 1, warning: 1, pending: 0 })
    expect(rowNamed(b, 'fail.txt')?.error).toBe('重命名失败: 文件被锁定')
    expect(featureLog()).toEqual([
      'info: 正在初始化夸克网盘服务...',
      'success: 夸克网盘服务初始化成功',
      'info: 开始扫描目标文件...',
      'info: 开始执行批量重命名任务',
      'success: 批量重命名任务执行完成',
    ])
    expect(rowLog(b, 'fail.txt')).toEqual(['处理失败：重命名失败: 文件被锁定'])
    expect(rowLog(b, 'dup.txt')).toEqual(['处理完成（目标位置已存在同名文件）'])
    expect(b.taskState.isRunning).toBe(false)
    expect(b.isServiceReady.value).toBe(true)
  })

  it('starts a second run with an empty list and a fresh feature log', async () => {
    config.signIn('quark', 1, 'c')
    trees.quark = files(2)
    const b = binding()
    for (let i = 0; i < 2; i++) {
      const run = b.executeStandardFlow('root')
      await vi.runAllTimersAsync()
      await run
    }
    expect(b.taskSession.tasks).toHaveLength(2)
    expect(featureLog()[0]).toBe('info: 开始扫描目标文件...')
  })

  it('leaves the run idle with the scan failure as a toast when the root cannot be found', async () => {
    config.signIn('quark', 1, 'c')
    const b = binding()
    const run = b.executeStandardFlow('/missing')
    await vi.runAllTimersAsync()
    await run
    expect(notices).toEqual([{ type: 'error', text: '扫描失败，未能获取文件列表：找不到文件夹: /missing', title: '扫描失败' }])
    expect(featureLog().slice(-2)).toEqual(['error: 找不到文件夹: /missing', 'error: 扫描失败，未能获取可处理文件'])
    expect(b.taskState.isRunning).toBe(false)
  })

  it('tells when nothing matched', async () => {
    config.signIn('quark', 1, 'c')
    trees.quark = [{ name: 'D', children: [] }]
    const b = binding()
    const run = b.executeStandardFlow('root')
    await vi.runAllTimersAsync()
    await run
    expect(notices).toEqual([{ type: 'info', text: '扫描完成，未找到符合条件的文件', title: '无匹配结果' }])
    expect(featureLog().at(-1)).toBe('warning: 未找到需要处理的文件')
  })

  it('fails with "服务初始化失败" without credentials', async () => {
    const b = binding()
    const run = b.executeStandardFlow('root')
    const failed = expect(run).rejects.toThrow('服务初始化失败')
    await vi.runAllTimersAsync()
    await failed
    expect(featureLog().at(-1)).toBe('error: 批量重命名失败: 服务初始化失败')
  })

  it('waits at the pause point and stops before the next item, marking the rest not run', async () => {
    config.signIn('quark', 1, 'c')
    trees.quark = files(5)
    delayMs = 1000
    const b = binding()
    const run = b.executeStandardFlow('root')
    await vi.advanceTimersByTimeAsync(10)
    expect(drives[0].processed).toEqual(['file1.txt@c'])

    expect(b.taskState.pauseExecution()).toBe(true)
    await vi.advanceTimersByTimeAsync(5000)
    expect(drives[0].processed).toEqual(['file1.txt@c', 'file2.txt@c'])
    b.taskState.resumeExecution()
    await vi.advanceTimersByTimeAsync(1000)
    expect(drives[0].processed).toHaveLength(3)

    expect(b.handleStopTask()).toBe(true)
    await vi.runAllTimersAsync()
    await run
    expect(drives[0].processed).toHaveLength(3)
    expect(b.taskSession.tasks.map((row) => [row.status, row.error])).toEqual([
      ['success', undefined],
      ['success', undefined],
      ['success', undefined],
      ['cancelled', '未执行'],
      ['cancelled', '未执行'],
    ])
    expect(statusBar(b.taskSession.stats)).toMatchObject({ title: '已停止', subtitle: '进度 3/5 (60%)，未完成 2' })
    expect(featureLog().slice(-2)).toEqual(['warning: 批量重命名任务已停止', 'success: 批量重命名任务执行完成'])
    expect(b.handleStopTask()).toBe(false)
    expect(featureLog().at(-1)).toBe('info: 批量重命名暂无运行中的任务')
  })

  it('a stop during the scan runs nothing found so far and marks every row not run', async () => {
    config.signIn('quark', 1, 'c')
    trees.quark = files(10)
    pageSize = 2
    const b = binding()
    const run = b.executeStandardFlow('root')
    await vi.advanceTimersByTimeAsync(60)
    expect(b.taskState.isScanning).toBe(true)
    expect(b.handleStopTask()).toBe(true)
    await vi.runAllTimersAsync()
    expect(await run).toEqual({ stopped: true })
    const found = b.taskSession.tasks
    expect(found.length).toBeGreaterThan(0)
    expect(found.length).toBeLessThan(10)
    expect(new Set(found.map((row) => `${row.status} ${row.error}`))).toEqual(new Set(['cancelled 未执行']))
    expect(drives[0].processed).toEqual([])
    expect(statusBar(b.taskSession.stats).title).toBe('已停止')
    expect(b.taskState.isRunning).toBe(false)
    expect(notices.filter((notice) => notice.type === 'error')).toEqual([])
  })
})

// A drive answering each file by its name, as the real drives shape their failures;
// a file named "slow" waits until the test lets it finish.
const ANSWERS: Record<string, OperationResult> = {
  'empty.txt': { success: false, message: '重命名失败：结果文件名为空', error: 'EMPTY_FILENAME' },
  'locked.txt': { success: false, message: '文件正在使用中', error: 'code: 23008' },
  'bad.txt': { success: false, message: '参数错误', error: 'status:400' },
  'bare.txt': { success: false, error: 'errno:-9' },
}
let finishSlow: () => void = () => {}
class AnsweringDrive extends PathDrive {
  override async processFile(item: TargetItem): Promise<OperationResult> {
    if (item.name.startsWith('slow')) await new Promise<void>((resolve) => (finishSlow = resolve))
    return ANSWERS[item.name] ?? { success: true, message: '已重命名' }
  }
}

describe('what a run shows', () => {
  function answering() {
    unifiedServiceFactory.registerProcessor('cleaner', 'quark', (context) =>
      createProcessorWrapper('cleaner', new AnsweringDrive(context.diskType, context.credentials, trees.quark ?? [])),
    )
    config.signIn('quark', 1, 'c')
    return binding({ featureId: 'clean', componentName: '广告清理', serviceType: 'cleaner' })
  }
  afterEach(() => unifiedServiceFactory.unregisterProcessor('cleaner', 'quark'))

  it.each([
    ['empty.txt', '重命名失败：结果文件名为空', '处理失败：重命名失败：结果文件名为空（EMPTY_FILENAME）'],
    ['locked.txt', '文件正在使用中', '处理失败：文件正在使用中（code: 23008）'],
    ['bad.txt', '参数错误', '处理失败：参数错误（status:400）'],
    ['bare.txt', 'errno:-9', '处理失败：errno:-9'],
  ])('a failed %s row shows %s and logs the code beside it', async (name, shown, logged) => {
    trees.quark = [{ name }]
    const b = answering()
    const run = b.executeStandardFlow('root')
    await vi.runAllTimersAsync()
    await run
    expect(rowNamed(b, name)).toMatchObject({ status: 'error', error: shown })
    expect(rowLog(b, name, 'clean')).toEqual([logged])
  })

  it('marks the row being worked on as running, so the title and the progress move', async () => {
    trees.quark = [{ name: 'a.txt' }, { name: 'slow.txt' }, { name: 'c.txt' }]
    const b = answering()
    const run = b.executeStandardFlow('root')
    await vi.advanceTimersByTimeAsync(0)
    expect(rows(b)).toEqual([
      ['a.txt', 'success', ''],
      ['slow.txt', 'processing', ''],
      ['c.txt', 'pending', ''],
    ])
    expect(statusBar(b.taskSession.stats)).toMatchObject({ title: '正在执行', progress: 33 })
    finishSlow()
    await vi.runAllTimersAsync()
    await run
    expect(rows(b).map((row) => row[1])).toEqual(['success', 'success', 'success'])
  })
})

describe('retrying', () => {
  function failedRow(b: ReturnType<typeof binding>, name: string, disk: DiskType): void {
    const item: TargetItem = { id: `root/${name}`, name, isDirectory: false, path: `/${name}` }
    b.taskSession.addTask({ ...b.createTaskFromFile(item), status: 'error', error: 'x', _diskType: disk })
  }

  it('runs the failed rows again, one group per drive with its own processor', async () => {
    config.signIn('quark', 1, 'q')
    config.signIn('baidu', 1, 'b')
    const b = binding()
    failedRow(b, 'one.txt', 'quark')
    failedRow(b, 'two.txt', 'baidu')
    failedRow(b, 'three.txt', 'quark')
    b.taskSession.addTask({ name: 'fine', status: 'success' })
    const run = b.retryFailedTasks()
    await vi.runAllTimersAsync()
    await run

    expect(drives.map((drive) => [drive.diskType, drive.processed])).toEqual([
      ['quark', ['one.txt@q', 'three.txt@q']],
      ['baidu', ['two.txt@b']],
    ])
    expect(rows(b).map((row) => row[1])).toEqual(['success', 'success', 'success', 'success'])
    expect(featureLog()).toEqual(
      expect.arrayContaining([
        'info: 开始重试 3 个失败任务',
        'info: 开始重试批量重命名任务（夸克 2 个）',
        'info: 开始重试批量重命名任务（百度 1 个）',
        'success: 批量重命名任务执行完成',
      ]),
    )
    expect(notices).toEqual([{ type: 'success', text: '已重试 3 个失败任务' }])
  })

  it('falls back to the full run, or resets the rows, when a failed row lost its item', async () => {
    const b = binding()
    b.taskSession.addTask({ name: 'lost', status: 'error' })
    const fallback = vi.fn()
    await b.retryFailedTasks(fallback)
    expect(fallback).toHaveBeenCalledOnce()
    expect(featureLog()).toEqual(['warning: 无法定位部分失败任务的原始数据，回退为整体重新执行'])
    await b.retryFailedTasks()
    expect(rows(b)).toEqual([['lost', 'pending', '']])
    expect(notices).toEqual([{ type: 'info', text: '失败任务已重置，请点击执行继续' }])
    await b.retryFailedTasks()
    expect(notices.at(-1)).toEqual({ type: 'info', text: '没有失败的任务需要重试' })
  })

  it('resets one row for the next run', () => {
    const b = binding()
    const id = b.taskSession.addTask({ name: 'x', status: 'error', error: 'bad' })
    b.handleTaskRetry(id)
    expect(b.taskSession.getTask(id)).toMatchObject({ status: 'pending', error: undefined })
    expect(rowLog(b, 'x')).toEqual(['已重置，等待重新处理'])
    expect(notices).toEqual([{ type: 'info', text: '任务已重置，请点击执行继续' }])
  })
})

describe('rows and logs of several drives, accounts and features', () => {
  async function run(b: ReturnType<typeof binding>, diskType?: DiskType): Promise<void> {
    const done = b.executeStandardFlow('root', {}, undefined, false, diskType)
    await vi.runAllTimersAsync()
    await done
  }

  it.each([
    ['two drives', () => config.signIn('baidu', 1, 'b'), 'baidu' as DiskType, 'b'],
    ['two accounts of one drive', () => (config.signIn('quark', 2, 'q2'), config.switchSlot('quark', 2)), 'quark' as DiskType, 'q2'],
  ])('keeps two rows of the same path on %s, each with its own outcome and log', async (_label, second, disk, cookie) => {
    config.signIn('quark', 1, 'q1')
    trees.quark = [{ name: 'a.txt' }]
    trees.baidu = [{ name: 'a.txt' }]
    const b = binding()
    await run(b, 'quark')
    second()
    trees.quark = trees.baidu = [{ name: 'a.txt' }, { name: 'fail.txt' }]
    await run(b, disk)
    expect(drives.map((drive) => drive.processed)).toEqual([['a.txt@q1'], ['a.txt@' + cookie, 'fail.txt@' + cookie]])
    expect(rows(b)).toEqual([
      ['a.txt', 'success', ''],
      ['a.txt', 'success', ''],
      ['fail.txt', 'error', ''],
    ])
    const [first, again] = b.taskSession.tasks
    expect(getTaskLog(taskLogKey('rename', first.id)).map((line) => line.message)).toEqual(['处理完成'])
    expect(getTaskLog(taskLogKey('rename', again.id)).map((line) => line.message)).toEqual(['处理完成'])
    expect(again.id).not.toBe(first.id)
  })

  it('retries the failed rows of the same path on two drives as two rows', async () => {
    config.signIn('quark', 1, 'q')
    config.signIn('baidu', 1, 'b')
    trees.quark = trees.baidu = [{ name: 'fail.txt' }]
    const b = binding()
    await run(b, 'quark')
    await run(b, 'baidu')
    expect(rows(b)).toEqual([
      ['fail.txt', 'error', ''],
      ['fail.txt', 'error', ''],
    ])
    const retry = b.retryFailedTasks()
    await vi.runAllTimersAsync()
    await retry
    // Each drive's processor is kept for its slot: the retry runs on it again.
    expect(drives.map((drive) => [drive.diskType, drive.processed])).toEqual([
      ['quark', ['fail.txt@q', 'fail.txt@q']],
      ['baidu', ['fail.txt@b', 'fail.txt@b']],
    ])
    for (const row of b.taskSession.tasks) {
      expect(getTaskLog(taskLogKey('rename', row.id)).map((line) => line.message)).toEqual([
        '处理失败：重命名失败: 文件被锁定',
        '处理失败：重命名失败: 文件被锁定',
      ])
    }
  })

  it('retries a failed row on the drive it was listed on after the current drive changed', async () => {
    config.signIn('quark', 1, 'q')
    config.signIn('baidu', 1, 'b')
    trees.quark = [{ name: 'fail.txt' }]
    const b = binding()
    await run(b)
    config.setCurrentDiskType('baidu')
    const retry = b.retryFailedTasks()
    await vi.runAllTimersAsync()
    await retry
    expect(drives.map((drive) => [drive.diskType, drive.processed])).toEqual([['quark', ['fail.txt@q', 'fail.txt@q']]])
  })

  it('never lets one feature’s run wipe another feature’s row log of the same item', async () => {
    config.signIn('quark', 1, 'q')
    trees.quark = [{ name: 'fail.txt' }]
    const rename = binding()
    await run(rename)
    const clean = binding({ featureId: 'clean', componentName: '广告清理' })
    await run(clean)
    expect(rowLog(rename, 'fail.txt')).toEqual(['处理失败：重命名失败: 文件被锁定'])
    expect(rowLog(clean, 'fail.txt', 'clean')).toEqual(['处理失败：重命名失败: 文件被锁定'])
    expect(featureLog().at(-1)).toBe('success: 批量重命名任务执行完成')
    expect(getTaskLog('clean').at(-1)?.message).toBe('广告清理任务执行完成')
  })
})

describe('feature hooks', () => {
  // A share processor: every file gets a link, codes only for names with "code".
  class ShareDrive extends PathDrive {
    override async processFile(item: TargetItem) {
      this.processed.push(item.name)
      if (item.name.includes('fail')) return { success: false, error: '分享失败' }
      return { success: true, shareUrl: `https://s.example/${item.name}`, sharePassword: item.name.includes('code') ? 'ab12' : undefined }
    }
  }

  it('fills the share columns through the share hooks, and the binding alone leaves them alone', async () => {
    config.signIn('quark', 1, 'q')
    unifiedServiceFactory.registerProcessor('share', 'quark', (context) =>
      createProcessorWrapper('share', new ShareDrive(context.diskType, context.credentials, [{ name: 'code.txt' }, { name: 'plain.txt' }, { name: 'fail.txt' }])),
    )
    try {
      const shown = async (hooks?: TaskPageBindingParams['hooks']) => {
        clearTaskSessions()
        const b = binding({ featureId: 'batch-share', componentName: '批量分享', serviceType: 'share', hooks })
        const done = b.executeStandardFlow('root')
        await vi.runAllTimersAsync()
        await done
        return b.taskSession.tasks.map((row) => [row.name, row.newName, row.thirdColumn, row.passcode])
      }
      expect(await shown(shareRowHooks)).toEqual([
        ['code.txt', 'https://s.example/code.txt', 'ab12', 'ab12'],
        ['plain.txt', 'https://s.example/plain.txt', '', undefined],
        ['fail.txt', '', '', undefined],
      ])
      expect(await shown()).toEqual([
        ['code.txt', '', undefined, undefined],
        ['plain.txt', '', undefined, undefined],
        ['fail.txt', '', undefined, undefined],
      ])
    } finally {
      unifiedServiceFactory.unregisterProcessor('share', 'quark')
    }
  })

  it('shows each folder’s plan after plan generation, keeping locked fields', async () => {
    config.signIn('quark', 1, 'q')
    const plans: Record<string, string> = { 'root/A': '插入 2 个文件' }
    unifiedServiceFactory.registerProcessor('randomInsert', 'quark', (context) => {
      const drive = new PathDrive(context.diskType, context.credentials, [{ name: 'A', children: [] }, { name: 'B', children: [] }])
      drive.isTarget = (item) => item.isDirectory
      return {
        ...createProcessorWrapper('randomInsert', drive),
        generateCompleteInsertPlan: async () => {},
        getDisplayInfo: (folderId: string) => plans[folderId] ?? '跳过（无广告）',
        getStatsInfo: (folderId: string) => `${folderId} 统计`,
      }
    })
    try {
      const b = binding({ featureId: 'random-insert', componentName: '广告插入', serviceType: 'randomInsert', hooks: insertPlanRowHooks })
      const toRow = (item: TargetItem) => ({
        ...b.createTaskFromFile(item),
        id: item.id,
        ...(item.name === 'B' ? { thirdColumn: '手动', _lockFields: ['thirdColumn'] } : {}),
      })
      const done = b.executeStandardFlow('root', {}, toRow)
      await vi.runAllTimersAsync()
      await done
      expect(b.taskSession.tasks.map((row) => [row.name, row.newName, row.thirdColumn])).toEqual([
        ['A', '插入 2 个文件', 'root/A 统计'],
        ['B', '跳过（无广告）', '手动'],
      ])
    } finally {
      unifiedServiceFactory.unregisterProcessor('randomInsert', 'quark')
    }
  })
})

describe('keeping the processor in step with the account', () => {
  async function runOnce(b: ReturnType<typeof binding>): Promise<void> {
    const run = b.executeStandardFlow('root')
    await vi.runAllTimersAsync()
    await run
  }

  it.each([
    ['a re-sign-in to the same slot', (c: MemoryConfig) => c.signIn('quark', 1, 'new')],
    ['a sign-out and sign-in', (c: MemoryConfig) => (c.logoutFromSlot('quark', 1), c.signIn('quark', 1, 'new'))],
    ['a switch to another slot', (c: MemoryConfig) => (c.signIn('quark', 2, 'new'), c.switchSlot('quark', 2))],
  ])('never acts with the old credentials after %s', async (_label, change) => {
    config.signIn('quark', 1, 'old')
    trees.quark = files(1)
    const b = binding()
    await runOnce(b)
    change(config)
    await runOnce(b)
    expect(drives.map((drive) => drive.processed)).toEqual([['file1.txt@old'], ['file1.txt@new']])
  })

  it('keeps the slot a run started on when the active slot changes mid-run', async () => {
    config.signIn('quark', 2, 'slot-2')
    config.signIn('quark', 3, 'slot-3')
    config.switchSlot('quark', 2)
    trees.quark = files(3)
    delayMs = 1000
    const b = binding()
    const run = b.executeStandardFlow('root')
    await vi.advanceTimersByTimeAsync(10)
    config.switchSlot('quark', 3)
    await vi.runAllTimersAsync()
    await run
    expect(drives.map((drive) => drive.processed)).toEqual([['file1.txt@slot-2', 'file2.txt@slot-2', 'file3.txt@slot-2']])
    expect(rows(b).map((row) => row[1])).toEqual(['success', 'success', 'success'])
  })

  it('drops the processor and the cache when the current drive changes', async () => {
    config.signIn('quark', 1, 'q')
    config.signIn('baidu', 1, 'b')
    trees.quark = files(1)
    trees.baidu = files(1)
    const b = binding()
    await runOnce(b)
    config.setCurrentDiskType('baidu')
    expect(b.isServiceReady.value).toBe(false)
    expect(b.currentDiskName.value).toBe('百度网盘')
    expect(featureLog()).toContain('info: 🧹 已清除rename服务缓存')
    await runOnce(b)
    expect(drives.map((drive) => drive.processed)).toEqual([['file1.txt@q'], ['file1.txt@b']])
  })

  it('stops following the store when its scope ends', () => {
    binding()
    expect(config.listenerCount('disk:slot_login')).toBe(1)
    scope.stop()
    expect(config.listenerCount('disk:slot_login')).toBe(0)
    expect(config.listenerCount('disk:switch')).toBe(0)
  })
})

describe('helpers', () => {
  it('builds a row from a file and waits the global delay after a step', async () => {
    config.document = { globalSettings: { randomDelay: { min: 2000, max: 2000 } } }
    const b = binding()
    const file: TargetItem = { id: 'f1', name: 'n', isDirectory: false, path: '/n', size: 5 }
    expect(b.createTaskFromFile(file, { newName: 'm' })).toEqual({
      id: '/n',
      name: 'n',
      newName: 'm',
      fileSize: 5,
      status: 'pending',
      filePath: '/n',
      _unifiedFile: file,
      _originalFile: file,
    })
    let done = false
    void b.executeWithDelay(() => 7).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(1999)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
    expect(featureLog()).toEqual(['info: 🔒 2.0 秒 (全局配置: 2.0-2.0秒)'])
  })
})
