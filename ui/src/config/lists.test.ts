import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { globalTicker } from '../bridge/globalTicker'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { ConfigService } from './ConfigService'
import { ConfigRenameRules } from './configRenameRules'
import { ScheduledTaskService, TASK_SNAPSHOT_KEY, TASK_SNAPSHOTS_KEY } from './scheduledTaskService'
import { CONFIG_PATH, installMemoryFs, type MemoryFs } from './testing/memoryFs'
import { pickDelay, useGlobalDelaySettings } from './useGlobalDelaySettings'

let fs: MemoryFs
let config: ConfigService
let tasks: ScheduledTaskService | null = null

beforeEach(async () => {
  localStorage.clear()
  fs = installMemoryFs(installRecordingIpc())
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  tasks?.cleanup()
  tasks = null
  config?.dispose()
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function start(file?: unknown): Promise<ConfigService> {
  if (file) fs.files.set(CONFIG_PATH, JSON.stringify(file))
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  return config
}

const interval = (value: number) => ({ type: 'interval', value: String(value) })

describe('ScheduledTaskService', () => {
  it('computes nextRun from the schedule and again when re-enabled', async () => {
    vi.useFakeTimers({ now: new Date('2025-03-01T10:00:00.000Z'), toFake: ['Date'] })
    await start()
    tasks = new ScheduledTaskService(config)
    const task = await tasks.addTask({ name: 'a', type: 'auto-sync', enabled: true, schedule: interval(90000), config: { folderPath: '/' } })
    expect(task.id).toMatch(/^task-\d+-[0-9a-z]{9}$/)
    expect(task.nextRun).toBe('2025-03-01T10:01:30.000Z')
    expect((fs.json(CONFIG_PATH).scheduledTasks as unknown[]).length).toBe(1)
    await tasks.toggleTask(task.id)
    vi.setSystemTime(new Date('2025-03-01T11:00:00.000Z'))
    await tasks.toggleTask(task.id)
    expect(tasks.getTaskById(task.id)?.nextRun).toBe('2025-03-01T11:01:30.000Z')
    expect(await tasks.updateTask('missing', { name: 'x' })).toBe(false)
    expect(tasks.getStats()).toEqual({ total: 1, enabled: 1, disabled: 0, running: 0, byType: { 'auto-sync': 1 } })
  })

  it('lists every problem of a task, in order', async () => {
    await start()
    tasks = new ScheduledTaskService(config)
    expect(tasks.validateTask({ name: ' ', schedule: interval(30000) })).toEqual({
      valid: false,
      errors: ['任务名称不能为空', '必须选择任务类型', '间隔时间必须大于等于1分钟', '文件夹路径不能为空'],
    })
    expect(tasks.validateTask({ name: 'n', type: 't', schedule: interval(60000), config: { folderPath: '/a' } }).valid).toBe(true)
  })

  it('registers its two named intervals and keeps the five newest snapshots', async () => {
    await start({ scheduledTasks: [{ id: 't1', name: 'a', enabled: true, type: 'x', schedule: interval(60000), config: { shareUrl: 's', folderPath: '/', secret: 1 } }] })
    vi.useFakeTimers()
    tasks = new ScheduledTaskService(config)
    expect(globalTicker.has('scheduledTasks:healthCheck')).toBe(true)
    expect(globalTicker.has('scheduledTasks:snapshot')).toBe(true)
    await vi.advanceTimersByTimeAsync(7 * 300_000)
    const history = JSON.parse(localStorage.getItem(TASK_SNAPSHOTS_KEY)!)
    expect(history).toHaveLength(5)
    expect(history[4].tasks[0].config).toEqual({ shareUrl: 's' })
    tasks.cleanup()
    tasks = null
    expect(globalTicker.has('scheduledTasks:snapshot')).toBe(false)
  })

  it('keeps its timers after the page that first used it unmounts, until cleanup', async () => {
    await start({ scheduledTasks: [{ id: 't1', name: 'a', enabled: true, type: 'x', schedule: interval(60000), config: {} }] })
    vi.useFakeTimers()
    const page = effectScope()
    page.run(() => {
      tasks = new ScheduledTaskService(config)
    })
    page.stop()
    await vi.advanceTimersByTimeAsync(2 * 300_000)
    expect(JSON.parse(localStorage.getItem(TASK_SNAPSHOTS_KEY)!)).toHaveLength(2)
    tasks!.cleanup()
    tasks = null
    await vi.advanceTimersByTimeAsync(2 * 300_000)
    // The cleanup wrote one more; no timer wrote after it.
    expect(JSON.parse(localStorage.getItem(TASK_SNAPSHOTS_KEY)!)).toHaveLength(3)
  })

  it('restores the run state of enabled tasks from a snapshot younger than two hours', async () => {
    const now = Date.parse('2025-03-01T12:00:00.000Z')
    vi.useFakeTimers({ now, toFake: ['Date'] })
    const task = (id: string, enabled = true) => ({
      id, name: id, type: 'x', enabled, schedule: interval(60000), status: 'idle', lastRun: null, nextRun: null,
      updatedAt: '2025-03-01T09:00:00.000Z',
    })
    const stateOf = (id: string, enabled = true) => ({ id, name: id, enabled, status: 'running', lastRun: '2025-03-01T11:00:00.000Z', nextRun: '2025-03-01T13:00:00.000Z' })
    localStorage.setItem(TASK_SNAPSHOT_KEY, JSON.stringify({
      timestamp: new Date(now - 3 * 3600_000).toISOString(), tasks: [stateOf('old')], runningTasks: [],
    }))
    localStorage.setItem(TASK_SNAPSHOTS_KEY, JSON.stringify([
      { timestamp: new Date(now - 30 * 60_000).toISOString(), tasks: [stateOf('a'), stateOf('b', false), stateOf('gone')], runningTasks: [] },
    ]))
    await start({ scheduledTasks: [task('a'), task('b'), task('old'), { ...task('late'), updatedAt: new Date(now).toISOString() }] })
    tasks = new ScheduledTaskService(config)
    await tasks.whenReady()
    expect(tasks.getTaskById('a')).toMatchObject({ status: 'running', lastRun: '2025-03-01T11:00:00.000Z', nextRun: '2025-03-01T13:00:00.000Z' })
    expect(tasks.getTaskById('b')).toMatchObject({ status: 'idle', lastRun: null })
    expect(tasks.getTaskById('old')).toMatchObject({ status: 'idle' })
    expect(tasks.getTaskById('gone')).toBeUndefined()
    const saved = (fs.json(CONFIG_PATH).scheduledTasks as { id: string; status: string }[]).find((t) => t.id === 'a')
    expect(saved?.status).toBe('running')
  })
})

describe('ConfigRenameRules', () => {
  const stored = (id: string, type: string, enabled: boolean) => ({ id, name: id, type, pattern: 'x', replacement: '', enabled, description: id, createdAt: '', updatedAt: '' })

  it('shows the stored rules with their statistics and validates a rule', async () => {
    await start({ renameRules: [stored('a', 'prefix', true), stored('b', 'prefix', false), stored('c', 'regex', true)] })
    const rules = new ConfigRenameRules(config)
    expect(rules.getEnabledRules().map((r) => r.id)).toEqual(['a', 'c'])
    expect(rules.getRuleById('b')).toMatchObject({ enabled: false })
    expect(rules.exportRules(['c'])).toEqual([stored('c', 'regex', true)])
    expect(rules.getStats()).toEqual({ total: 3, enabled: 2, disabled: 1, byType: { prefix: 2, regex: 1 } })
    expect(rules.validateRule({ name: 'r', type: 'regex', pattern: '(' }).errors).toEqual(['正则表达式格式无效'])
  })
})

describe('useGlobalDelaySettings', () => {
  it('shows the stored range in seconds and stores edits in milliseconds', async () => {
    await start({ globalSettings: {} })
    const delay = useGlobalDelaySettings(config)
    await delay.loadSettings()
    expect([delay.operationDelayMin.value, delay.operationDelayMax.value]).toEqual([1, 3])
    delay.operationDelayMin.value = 5
    delay.operationDelayMax.value = 2
    delay.saveSettings()
    expect((config.getConfig() as any).globalSettings.randomDelay).toEqual({ min: 5000, max: 2000 })
    for (let i = 0; i < 50; i++) {
      const ms = delay.getRandomDelay()
      expect(ms).toBeGreaterThanOrEqual(2000)
      expect(ms).toBeLessThanOrEqual(5000)
    }
    expect(delay.getRandomDelayText().text).toMatch(/^\d\.\d 秒 \(全局配置: 2\.0-5\.0秒\)$/)
  })

  it('keeps and stores a field edited while the configuration loads', async () => {
    fs.files.set(CONFIG_PATH, JSON.stringify({ globalSettings: { randomDelay: { min: 2000, max: 6000 } } }))
    config = new ConfigService({ storage: localStorage })
    const delay = useGlobalDelaySettings(config)
    const loading = delay.loadSettings()
    delay.operationDelayMax.value = 4.5
    await loading
    expect([delay.operationDelayMin.value, delay.operationDelayMax.value]).toEqual([2, 4.5])
    expect((config.getConfig() as any).globalSettings.randomDelay).toEqual({ min: 2000, max: 4500 })
  })

  it('picks whole milliseconds with both ends included', () => {
    expect(pickDelay({ min: 500, max: 500 }, () => 0.99)).toBe(500)
    expect(pickDelay({ min: 1000, max: 3000 }, () => 0)).toBe(1000)
    expect(pickDelay({ min: 1000, max: 3000 }, () => 0.9999999)).toBe(3000)
  })
})
