// A run that a reload cuts short is named on the next open with how far it
// got; a run that ends, finished or stopped, leaves nothing behind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { getTaskLog, reloadTaskLogs } from './log/taskLogStore'
import { RUN_RECORD_PREFIX, interruptedRunText } from './runRecord'
import { TaskSession } from './taskSession'

beforeEach(() => {
  localStorage.clear()
  reloadTaskLogs()
})
afterEach(() => vi.restoreAllMocks())

// A run of `total` rows that got through `done` well and `failed` badly.
async function runPart(session: TaskSession, total: number, done: number, failed: number): Promise<void> {
  const ids = Array.from({ length: total }, (_, n) => session.addTask({ name: `f${n}` }))
  session.taskState.startExecuting()
  await nextTick()
  ids.slice(0, done).forEach((id) => session.store.updateTaskImmediate(id, { status: 'success' }))
  ids.slice(done, done + failed).forEach((id) => session.store.updateTaskImmediate(id, { status: 'error' }))
  await nextTick()
}

describe('the run record', () => {
  it('a session made after a reload mid-run names the cut run once in its log, until a new run starts', async () => {
    await runPart(new TaskSession('rename'), 520, 40, 1)
    // The page process ends here; the next one finds the record.
    reloadTaskLogs()
    const next = new TaskSession('rename')
    expect(next.interrupted.value).toMatchObject({ total: 520, done: 40, failed: 1 })
    const text = '上次运行未完成即中断：已处理 41/520 个（成功 40，失败 1）'
    expect(interruptedRunText(next.interrupted.value!)).toBe(text)
    expect(getTaskLog('rename').map((line) => [line.level, line.message])).toEqual([['warning', text]])
    // A second reload shows it again, without a second log line.
    expect(new TaskSession('rename').interrupted.value).toMatchObject({ done: 40 })
    expect(getTaskLog('rename')).toHaveLength(1)

    next.taskState.startExecuting()
    await nextTick()
    expect(next.interrupted.value).toBeNull()
  })

  it.each([
    ['finished', (session: TaskSession) => session.taskState.finishTask()],
    ['stopped', (session: TaskSession) => void session.taskState.stopTask()],
  ])('a run that is %s leaves no record', async (_how, end) => {
    const session = new TaskSession('clean')
    await runPart(session, 3, 1, 0)
    expect(localStorage.getItem(`${RUN_RECORD_PREFIX}clean`)).not.toBeNull()
    end(session)
    await nextTick()
    expect(localStorage.getItem(`${RUN_RECORD_PREFIX}clean`)).toBeNull()
    expect(new TaskSession('clean').interrupted.value).toBeNull()
  })

  it('an unreadable record is no interrupted run', () => {
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"}')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
  })
})
