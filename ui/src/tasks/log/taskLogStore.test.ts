import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import {
  appendTaskLog,
  clearAllTaskLogs,
  getTaskLog,
  getTaskLogKeys,
  reloadTaskLogs,
  removeTaskLog,
  resetTaskLog,
  TASK_LOGS_KEY,
} from './taskLogStore'
import { taskLogKey } from '../taskKeys'
import { useUnifiedLogger } from './useUnifiedLogger'

function stored(): Record<string, unknown[]> {
  return JSON.parse(localStorage.getItem(TASK_LOGS_KEY) ?? '{}')
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  reloadTaskLogs()
})
afterEach(() => vi.useRealTimers())

describe('the task log store', () => {
  it('trims lines, ignores blank ones and keeps the last 300 of a log', () => {
    appendTaskLog('rename', '   ')
    expect(getTaskLogKeys()).toEqual([])
    for (let i = 1; i <= 301; i++) appendTaskLog('rename', ` line ${i} `, i === 301 ? 'error' : 'odd')
    const lines = getTaskLog('rename')
    expect(lines).toHaveLength(300)
    expect(lines[0].message).toBe('line 2')
    expect(lines[299]).toMatchObject({ message: 'line 301', level: 'error' })
    expect(lines[0].level).toBe('info')
  })

  it('saves persistent logs once, 500 ms after the last change, and leaves transient ones out', () => {
    appendTaskLog('rename', 'a')
    appendTaskLog('row-1', 'b', 'info', { persist: false })
    vi.advanceTimersByTime(400)
    appendTaskLog('rename', 'c')
    vi.advanceTimersByTime(400)
    expect(localStorage.getItem(TASK_LOGS_KEY)).toBeNull()
    vi.advanceTimersByTime(100)
    expect(Object.keys(stored())).toEqual(['rename'])
    expect(stored().rename).toHaveLength(2)

    reloadTaskLogs()
    expect(getTaskLog('rename').map((line) => line.message)).toEqual(['a', 'c'])
    expect(getTaskLog('row-1')).toEqual([])
  })

  it('reads logs stored before row logs were kept per feature, and keeps them on the next save', () => {
    const line = { timestamp: 1_700_000_000_000, message: '批量重命名任务执行完成', level: 'success' }
    localStorage.setItem(TASK_LOGS_KEY, JSON.stringify({ rename: [line], '/a.txt': [{ ...line, message: '处理完成' }] }))
    const scope = effectScope()
    const logger = scope.run(() => useUnifiedLogger(taskLogKey('rename')))!
    expect(logger.logs.value.map((shown) => [shown.type, shown.message])).toEqual([['success', '批量重命名任务执行完成']])
    expect(getTaskLog('/a.txt').map((stored) => stored.message)).toEqual(['处理完成'])
    logger.addLog('开始扫描目标文件...')
    vi.advanceTimersByTime(500)
    expect(Object.keys(stored())).toEqual(['rename', '/a.txt'])
    expect(stored().rename).toHaveLength(2)
    scope.stop()
  })

  it('discards a stored value that is not JSON and starts empty', () => {
    localStorage.setItem(TASK_LOGS_KEY, '{not json')
    expect(getTaskLog('rename')).toEqual([])
    expect(localStorage.getItem(TASK_LOGS_KEY)).toBeNull()
  })

  it('prunes the oldest persistent log beyond 100 and spares transient logs up to 2000', () => {
    for (let i = 0; i < 5; i++) appendTaskLog(`row-${i}`, 'x', 'info', { persist: false })
    for (let i = 0; i < 100; i++) appendTaskLog(`feature-${i}`, 'x')
    resetTaskLog('feature-0')
    appendTaskLog('feature-new', 'x')
    const keys = getTaskLogKeys()
    expect(keys.filter((key) => key.startsWith('row-'))).toHaveLength(5)
    expect(keys).not.toContain('feature-1')
    expect(keys).toContain('feature-0')
    expect(keys.filter((key) => key.startsWith('feature-'))).toHaveLength(100)
  })

  it('drops the oldest transient logs beyond 2000', () => {
    for (let i = 0; i < 2001; i++) appendTaskLog(`row-${i}`, 'x', 'info', { persist: false })
    const keys = getTaskLogKeys()
    expect(keys).toHaveLength(2000)
    expect(keys[0]).toBe('row-1')
  })

  it('removes one log or all of them, also from storage', () => {
    appendTaskLog('a', 'x')
    appendTaskLog('b', 'x')
    removeTaskLog('a')
    vi.advanceTimersByTime(500)
    expect(Object.keys(stored())).toEqual(['b'])
    clearAllTaskLogs()
    vi.advanceTimersByTime(500)
    expect(stored()).toEqual({})
  })
})

describe('useUnifiedLogger', () => {
  it('starts with the stored lines, mirrors new ones and scrolls the log list to its end', () => {
    appendTaskLog('clean', 'earlier', 'success')
    const scope = effectScope()
    const logger = scope.run(() => useUnifiedLogger('clean'))!
    expect(logger.logs.value).toEqual([{ time: expect.stringMatching(/^\d\d:\d\d:\d\d$/), message: 'earlier', type: 'success', context: {} }])
    const list = { scrollTop: 0, scrollHeight: 900 } as HTMLElement
    logger.logContainer.value = list
    logger.addLog('plain')
    logger.addLog('start', 'info', { isTaskStart: true })
    logger.addSeparator()
    expect(logger.logs.value.slice(1).map((line) => [line.time !== '', line.message])).toEqual([
      [false, 'plain'],
      [true, 'start'],
      [false, ''],
    ])
    expect(getTaskLog('clean').map((line) => line.message)).toEqual(['earlier', 'plain', 'start'])
    vi.advanceTimersByTime(100)
    expect(list.scrollTop).toBe(900)
    logger.clearLogs()
    expect(logger.logs.value).toEqual([])
    expect(getTaskLog('clean')).toEqual([])
    scope.stop()
  })
})
