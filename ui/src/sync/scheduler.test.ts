import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DriveAutoSync, SyncEngineRequest, SyncRunResult } from '../drives/autoSync'
import type { DiskType } from '../config/driveIds'
import { DiskIsolatedTaskService } from './runtimeState'
import { createAutoSyncScheduler, type SchedulerDeps } from './scheduler'
import type { AutoSyncTask } from './taskModel'

interface Gate {
  request: SyncEngineRequest
  finish(result?: Partial<SyncRunResult>): void
  fail(error: Error): void
}

let stored: AutoSyncTask[]
let gates: Gate[]
let started: string[]
let notices: string[]
let posted: { files: unknown[]; base: string }[]
let runtime: DiskIsolatedTaskService
let active: Record<string, number>
let linkVerdict: { isValid: boolean; status: string; message: string }

const engine: DriveAutoSync = {
  validatesLinkBeforeRun: true,
  codeInLink: false,
  prepare: async () => null,
  forget: vi.fn(),
  run: (request) =>
    new Promise((done, failed) => {
      started.push(request.taskId)
      gates.push({ request, finish: (result = {}) => done({ success: true, syncType: 'no_update', syncedFiles: 0, ...result }), fail: failed })
    }),
}

function task(id: string, config: Record<string, unknown> = {}, diskType: DiskType = 'quark'): AutoSyncTask {
  const entry: AutoSyncTask = {
    id,
    name: id,
    type: 'sync',
    enabled: false,
    diskType,
    schedule: { type: 'interval', value: '180000' },
    config: { shareUrl: `https://pan.example/s/${id}`, targetPath: '/同步', frequency: '3minutes', slotId: 1, ...config },
  }
  stored.push(entry)
  return entry
}

function deps(): SchedulerDeps {
  return {
    tasks: {
      getTaskById: (id) => stored.find((entry) => entry.id === id),
      updateTask: async (id, fields) => {
        const at = stored.findIndex((entry) => entry.id === id)
        if (at < 0) return false
        stored[at] = { ...stored[at], ...structuredClone(fields) }
        return true
      },
      deleteTask: async (id) => {
        stored = stored.filter((entry) => entry.id !== id)
        return true
      },
    },
    runtime,
    list: () => stored,
    activeSlot: (disk) => active[disk] ?? 1,
    initServices: async () => true,
    validateLink: async () => linkVerdict,
    postProcessor: () => ({
      executePostProcessingForNewFiles: async (files, base) => {
        posted.push({ files, base })
        return { renamedCount: 1, cleanedCount: 0 }
      },
    }),
    updateRow: () => {},
    refreshList: () => {},
    bumpVersion: () => {},
    log: () => {},
    notify: (_kind, text) => void notices.push(text),
    wait: (ms) => new Promise((done) => setTimeout(done, ms)),
    engineFor: () => engine,
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0)
const byId = (id: string) => stored.find((entry) => entry.id === id)!

beforeEach(() => {
  vi.useFakeTimers()
  stored = []
  gates = []
  started = []
  notices = []
  posted = []
  active = { quark: 1 }
  runtime = new DiskIsolatedTaskService()
  linkVerdict = { isValid: true, status: 'valid', message: '' }
})
afterEach(() => {
  for (const entry of stored) runtime.removeTaskRuntime(entry.id, 'quark')
  vi.useRealTimers()
})

describe('the auto-sync scheduler', () => {
  it('runs one task at a time and never queues a task that is waiting or running', async () => {
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('a'))
    await scheduler.toggleTask(task('b'))
    await settle()
    expect(started).toEqual(['a'])
    expect(scheduler.enqueueTask(byId('a'))).toBe(false)
    expect(scheduler.enqueueTask(byId('b'))).toBe(false)

    // Three intervals pass while a's run hangs: nothing piles up behind it.
    await vi.advanceTimersByTimeAsync(3 * 180_000)
    expect(started).toEqual(['a'])
    gates[0].finish()
    await settle()
    expect(started).toEqual(['a', 'b'])
    gates[1].finish()
    await settle()
    expect(started).toEqual(['a', 'b'])
    // The next beat queues both again, one run after the other.
    await vi.advanceTimersByTimeAsync(180_000)
    expect(started).toEqual(['a', 'b', 'a'])
    expect(runtime.getTaskState('a', 'quark')).toMatchObject({ status: 'success', enabled: true })
  })

  it('runs a task edited while queued with its new config and skips one deleted while queued', async () => {
    const scheduler = createAutoSyncScheduler(deps())
    for (const id of ['a', 'b', 'c']) await scheduler.toggleTask(task(id))
    await settle()
    byId('b').config = { ...byId('b').config, targetPath: '/新目录' }
    scheduler.forget(byId('c'))
    stored = stored.filter((entry) => entry.id !== 'c')
    gates[0].finish()
    await settle()
    expect(gates[1].request).toMatchObject({ taskId: 'b', targetPath: '/新目录' })
    gates[1].finish()
    await settle()
    expect(started).toEqual(['a', 'b'])
  })

  it('stops and disables the tasks bound to a slot that signed out, unbound ones while it is the active slot', async () => {
    active = { quark: 2 }
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('one', { slotId: 1 }))
    await scheduler.toggleTask(task('two', { slotId: 2 }))
    await scheduler.toggleTask(task('old', { slotId: undefined }))
    await scheduler.toggleTask(task('baidu', { slotId: 2 }, 'baidu'))
    const disabled = await scheduler.onSlotLogout('quark', 2)
    expect(disabled).toBe(2)
    expect(notices).toEqual(['夸克网盘账号 2 已登出，已自动停用 2 个绑定该账号的同步任务'])
    expect(stored.map((entry) => [entry.id, entry.enabled])).toEqual([['one', true], ['two', false], ['old', false], ['baidu', true]])
    expect(scheduler.isStarted(byId('one'))).toBe(true)
    expect(scheduler.isStarted(byId('two'))).toBe(false)
    expect(engine.forget).toHaveBeenCalledWith(2)
    runtime.removeTaskRuntime('baidu', 'baidu')
  })

  it('stop-all during a start-all stops every task at once: none queued behind the running one runs, none starts after', async () => {
    const ready: (() => void)[] = []
    const slow = { ...deps(), initServices: (_disk: DiskType, _slot: number, options: { showCookiePrompt: boolean }) =>
      options.showCookiePrompt ? new Promise<boolean>((done) => ready.push(() => done(true))) : Promise.resolve(true) }
    const scheduler = createAutoSyncScheduler(slow)
    for (const id of ['a', 'b', 'c', 'd']) task(id)
    const startingAll = scheduler.startAllTasks()
    // a and b are started (a runs, b waits behind it); c is still signing in.
    for (let k = 0; k < 2; k++) {
      await settle()
      ready.shift()!()
    }
    await settle()
    expect(started).toEqual(['a'])
    expect(scheduler.isStarted(byId('b'))).toBe(true)

    const stopping = scheduler.stopAllTasks()
    // Before any write lands, nothing the queue held runs.
    gates[0].finish()
    await settle()
    expect(started).toEqual(['a'])
    expect(await stopping).toBe(2)
    ready.shift()!()
    expect(await startingAll).toEqual({ changed: 2, action: 'start' })
    await vi.advanceTimersByTimeAsync(400_000)
    expect(started).toEqual(['a'])
    expect(stored.map((entry) => [entry.id, entry.enabled, scheduler.isStarted(entry)])).toEqual([
      ['a', false, false], ['b', false, false], ['c', false, false], ['d', false, false],
    ])
    expect(runtime.getTaskState('b', 'quark')?.status).toBe('stopped')
  })

  it('a task stopped while its start is being stored stays stopped and stored off', async () => {
    const writes: (() => void)[] = []
    const base = deps()
    const held = { ...base, tasks: { ...base.tasks, updateTask: (id: string, fields: Partial<AutoSyncTask>) =>
      new Promise<boolean>((done) => writes.push(() => void base.tasks.updateTask(id, fields).then(done))) } }
    const scheduler = createAutoSyncScheduler(held)
    const starting = scheduler.toggleTask(task('a'))
    await settle()
    // The start's write is under way; stop-all comes now, and its write lands first.
    const stopping = scheduler.stopAllTasks()
    await settle()
    writes.splice(1, 1)[0]()
    writes.shift()!()
    await stopping
    while (writes.length > 0 || !(await Promise.race([starting.then(() => true), settle().then(() => false)]))) writes.shift()?.()
    expect(byId('a').enabled).toBe(false)
    expect(scheduler.isStarted(byId('a'))).toBe(false)
  })

  it('clears every task with its timer and state', async () => {
    const scheduler = createAutoSyncScheduler(deps())
    for (const id of ['a', 'b', 'c']) await scheduler.toggleTask(task(id))
    expect(await scheduler.clearAllTasks()).toBe(3)
    expect(stored).toEqual([])
    expect(runtime.getTaskState('a', 'quark')).toBeUndefined()
    await vi.advanceTimersByTimeAsync(400_000)
    expect(started).toEqual(['a'])
  })
})

describe('run results', () => {
  type Case = [name: string, outcome: Partial<SyncRunResult> | Error, health: string, summary: string, enabled: boolean]
  const cases: Case[] = [
    ['nothing new', { success: true, syncType: 'no_update' }, 'idle', '没有新内容', true],
    ['a passing failure', { success: false, syncType: 'error', message: '请求超时' }, 'error', '请求超时，下次重试', true],
    ['a busy service', { success: false, syncType: 'error', message: 'share-info 读取失败: 服务繁忙，请稍后再试' }, 'error', 'share-info 读取失败: 服务繁忙，请稍后再试，下次重试', true],
    ['a count that only looks like a code', { success: false, syncType: 'error', message: '共 110 个文件，-9 个跳过' }, 'error', '共 110 个文件，-9 个跳过，下次重试', true],
    ['a fatal errno', { success: false, syncType: 'error', message: '转存失败 errno=-9' }, 'disabled', '链接已过期，已停止（修复后重新启用）', false],
    ['a dead link', { success: false, syncType: 'error', message: '分享链接已失效' }, 'disabled', '链接已过期，已停止（修复后重新启用）', false],
    ['a share never saved by hand', { success: false, syncType: 'error', message: '该分享尚未手动转存过' }, 'disabled', '请先手动转存一次再运行', false],
    ['an exception', new Error('网络错误'), 'error', '同步出错，下次重试', true],
    ['a fatal exception', new Error('提取码错误'), 'disabled', '提取码错误', false],
    ['a cached-diff run that saved files', { success: true, syncType: 'cached_diff_incremental', syncedFiles: 2, newFileList: [{ fileName: 'a' }, { fileName: 'b' }] }, 'idle', '新增 2 个文件（已整理）', true],
  ]

  it.each(cases)('%s', async (_name, outcome, health, summary, enabled) => {
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('t', { enableRename: true }))
    await settle()
    if (outcome instanceof Error) gates[0].fail(outcome)
    else gates[0].finish(outcome)
    await vi.advanceTimersByTimeAsync(5000)
    expect(byId('t').config?.lastSyncRun).toMatchObject({ health, resultSummary: summary })
    expect(byId('t').enabled).toBe(enabled)
    expect(scheduler.isStarted(byId('t'))).toBe(enabled)
    // Only a run that saved files hands them to post-processing, into the share's folder below the target.
    expect(posted.length).toBe(health === 'idle' && summary.startsWith('新增') ? 1 : 0)
  })

  it('post-processes the new files after five seconds, and not at all when stopped meanwhile', async () => {
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('t', { cleanAds: true }))
    await settle()
    gates[0].finish({ success: true, syncType: 'incremental', syncedFiles: 1, shareTitle: '连载', newFileList: [{ fileName: 'x' }] })
    await vi.advanceTimersByTimeAsync(4999)
    expect(posted).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(posted).toEqual([{ files: [{ fileName: 'x' }], base: '/同步/连载' }])

    await vi.advanceTimersByTimeAsync(180_000 - 5000)
    gates[1].finish({ success: true, syncType: 'incremental', syncedFiles: 1, newFileList: [{ fileName: 'y' }] })
    await settle()
    await scheduler.toggleTask(byId('t'))
    await vi.advanceTimersByTimeAsync(5000)
    expect(posted).toHaveLength(1)
  })

  it('stores what the engine learnt only when the run succeeded', async () => {
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('t', { xunleiSyncedIds: ['old'] }))
    await settle()
    gates[0].finish({ success: false, syncType: 'error', message: '请求超时', store: { xunleiSyncedIds: ['old', 'half'] } })
    await vi.advanceTimersByTimeAsync(180_000)
    expect(byId('t').config?.xunleiSyncedIds).toEqual(['old'])
    expect(gates[1].request.config.xunleiSyncedIds).toEqual(['old'])
    gates[1].finish({ success: true, syncType: 'incremental', store: { xunleiSyncedIds: ['old', 'new'] } })
    await settle()
    expect(byId('t').config?.driveState?.xunleiSyncedIds).toEqual(['old', 'new'])
  })

  it('stops a task whose link is dead before running it', async () => {
    linkVerdict = { isValid: false, status: 'expired', message: '分享已过期' }
    const scheduler = createAutoSyncScheduler(deps())
    await scheduler.toggleTask(task('t'))
    await settle()
    expect(started).toEqual([])
    expect(byId('t').enabled).toBe(false)
    expect(runtime.getTaskState('t', 'quark')).toMatchObject({ status: 'stopped', lastMessage: '链接失效: 分享已过期', linkValidationStatus: 'expired' })
  })
})
