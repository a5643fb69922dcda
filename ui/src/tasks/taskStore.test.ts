import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { seededRandom } from './testing/memoryDrive'
import { TaskStore } from './taskStore'
import { TASK_STATUSES, counterOf, emptyStats, isKeptOut, type TaskInput, type TaskItem, type TaskStats } from './types'

function recount(rows: TaskItem[]): TaskStats {
  const stats = emptyStats()
  for (const row of rows) {
    if (isKeptOut(row)) continue
    stats.total++
    const counter = counterOf(row.status)
    if (counter) stats[counter]++
  }
  return stats
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('TaskStore counters', () => {
  it('always equal a recount over a random sequence of operations', () => {
    for (const seed of [1, 7, 42, 2024, 99991]) {
      const random = seededRandom(seed)
      const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)]
      const store = new TaskStore()
      const details = [undefined, '', '已保留', '保留（广告白名单）', '重命名为: x']
      const change = (): TaskInput => {
        const changes: TaskInput = {}
        if (random() < 0.7) changes.status = pick([...TASK_STATUSES, 'unknown' as never])
        if (random() < 0.3) changes.detail = pick(details)
        if (random() < 0.2) changes._excludeFromStats = random() < 0.5
        return changes
      }
      for (let step = 0; step < 600; step++) {
        const ids = store.getSnapshot().map((row) => row.id)
        const roll = random()
        if (roll < 0.3 || ids.length === 0) store.addTask({ ...change(), ...(random() < 0.2 && ids.length ? { id: pick(ids) } : {}) })
        else if (roll < 0.55) store.updateTaskImmediate(pick(ids), change())
        else if (roll < 0.7) store.queueUpdate(pick(ids), change())
        else if (roll < 0.78) store.flushUpdates()
        else if (roll < 0.86) store.removeTask(pick(ids))
        else if (roll < 0.93) store.updateAllTasksDisplay((row) => (random() < 0.5 ? row : change()))
        else if (roll < 0.95) store.clearTasks()
        else vi.advanceTimersByTime(20)
        expect({ seed, step, stats: { ...store.stats } }).toEqual({ seed, step, stats: recount(store.getSnapshot()) })
      }
    }
  })
})

describe('TaskStore rows', () => {
  it('adds rows without an id as new rows and merges rows with a known id in place', () => {
    const store = new TaskStore()
    const first = store.addTask({ name: 'a' })
    const second = store.addTask({ name: 'a' })
    expect(first).not.toBe(second)
    expect(first).toMatch(/^\d+-[0-9a-z]+$/)
    store.addTask({ id: 'x', name: 'x' })
    store.addTask({ id: first, status: 'success', newName: 'b' })
    expect(store.getSnapshot().map((row) => [row.index, row.name, row.status])).toEqual([
      [1, 'a', 'success'],
      [2, 'a', 'pending'],
      [3, 'x', 'pending'],
    ])
    expect(store.stats).toMatchObject({ total: 3, success: 1, pending: 2 })
  })

  it('treats an empty id as missing, so such rows never collapse into one', () => {
    const store = new TaskStore()
    store.addTask({ id: '', name: 'a' })
    store.addTask({ id: '', name: 'b' })
    expect(store.tasks.map((row) => row.name)).toEqual(['a', 'b'])
  })

  it('moves a row out of the counters when its detail says it was kept, and back in with its new status', () => {
    const store = new TaskStore()
    const id = store.addTask({ status: 'processing' })
    store.updateTaskImmediate(id, { detail: '已保留' })
    expect(store.stats).toMatchObject({ total: 0, processing: 0 })
    store.updateTaskImmediate(id, { status: 'error' })
    expect(store.stats).toMatchObject({ total: 0, error: 0 })
    store.updateTaskImmediate(id, { detail: '', status: 'success' })
    expect(store.stats).toMatchObject({ total: 1, success: 1, error: 0, processing: 0 })
  })

  it('applies queued changes together on the next frame, and gives a new list each time', () => {
    const store = new TaskStore()
    const id = store.addTask({ name: 'a' })
    const before = store.tasks
    const version = store.statsVersion
    store.queueUpdate(id, { status: 'processing' })
    store.queueUpdate(id, { status: 'success' })
    expect(store.getTask(id)?.status).toBe('pending')
    vi.advanceTimersByTime(20)
    expect(store.getTask(id)?.status).toBe('success')
    expect(store.stats).toMatchObject({ success: 1, processing: 0, pending: 0 })
    expect(store.statsVersion).toBeGreaterThan(version)
    expect(store.tasks).not.toBe(before)
  })

  it('never lets a change rename a row', () => {
    const store = new TaskStore()
    const id = store.addTask({ name: 'a' })
    store.updateTaskImmediate(id, { id: 'other', name: 'b' })
    expect(store.getTask(id)?.name).toBe('b')
    expect(store.getTask('other')).toBeUndefined()
  })

  it('removes a row with its counters and its queued changes', () => {
    const store = new TaskStore()
    const keep = store.addTask({ status: 'error' })
    const drop = store.addTask({ status: 'error' })
    store.queueUpdate(drop, { status: 'success' })
    expect(store.removeTask(drop)).toBe(true)
    expect(store.removeTask('nope')).toBe(false)
    store.flushUpdates()
    expect(store.tasks.map((row) => row.id)).toEqual([keep])
    expect(store.stats).toMatchObject({ total: 1, error: 1, success: 0 })
  })

  it('gives a slice of rows by position', () => {
    const store = new TaskStore()
    for (const name of ['a', 'b', 'c', 'd']) store.addTask({ name })
    expect(store.getSnapshot({ start: 1, end: 3 }).map((row) => row.name)).toEqual(['b', 'c'])
  })
})
