// A run's rows outlive its page process until the user clears them; a run
// that a reload cuts short is named on the next open with how far it got.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { getTaskLog, reloadTaskLogs } from './log/taskLogStore'
import { RUN_RECORD_PREFIX, interruptedRunText, readRunRecord } from './runRecord'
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
  ])('a run that is %s keeps its rows for the next open, names no interruption, and goes with the user’s clearing', async (_how, end) => {
    const session = new TaskSession('clean')
    await runPart(session, 3, 1, 0)
    end(session)
    session.settleStopped()
    await nextTick()
    const next = new TaskSession('clean')
    expect(next.interrupted.value).toBeNull()
    expect(next.tasks.map((row) => [row.name, row.status])).toEqual(session.tasks.map((row) => [row.name, row.status]))
    next.clearTasks()
    expect(localStorage.getItem(`${RUN_RECORD_PREFIX}clean`)).toBeNull()
    expect(new TaskSession('clean').tasks).toEqual([])
  })

  it('the next open after a reload mid-run shows the rows: the one sent reads "已发送，结果未知", the ones not reached "未执行"', async () => {
    const session = new TaskSession('link-convert')
    await runPart(session, 4, 1, 0)
    const [, sent] = session.tasks
    session.store.updateTaskImmediate(sent.id, { status: 'processing', newName: '' })
    await nextTick()
    const next = new TaskSession('link-convert')
    expect(next.tasks.map((row) => [row.name, row.status, row.error ?? ''])).toEqual([
      ['f0', 'success', ''],
      ['f1', 'cancelled', '已发送，结果未知'],
      ['f2', 'cancelled', '未执行'],
      ['f3', 'cancelled', '未执行'],
    ])
    expect(interruptedRunText(next.interrupted.value!)).toBe('上次运行未完成即中断：已处理 1/4 个（成功 1，失败 0，已发送结果未知 1）')
    // Saved once more, the record counts the row sent without an answer.
    next.taskState.startExecuting()
    await nextTick()
    next.taskState.stopTask()
    await nextTick()
    expect(readRunRecord('link-convert')).toMatchObject({ unknown: 1, ended: true })
  })

  it('a new run over the same items takes over what a cut-short run did, and nothing after a finished run', async () => {
    const session = new TaskSession('transfer')
    const ids = ['a', 'b', 'c'].map((name) => session.addTask({ id: `row-${name}`, name }))
    session.store.updateTaskImmediate(ids[0], { status: 'success', newName: 'new-a' })
    session.store.updateTaskImmediate(ids[1], { status: 'cancelled', error: '已发送，结果未知', _sentUnknown: true })
    session.store.updateTaskImmediate(ids[2], { status: 'cancelled', error: '未执行' })
    const cut = session.cutRunOutcomes()!
    expect(cut.outcomeOf({ id: 'row-a' })).toMatchObject({ status: 'success', newName: 'new-a' })
    expect(cut.outcomeOf({ id: 'row-b' })).toMatchObject({ _sentUnknown: true })
    expect(cut.outcomeOf({ id: 'row-c' })).toBeNull()
    // Rows of one link made again under new ids are the same item.
    const links = new TaskSession('link-convert')
    const id = links.addTask({ id: 'quark:s1:link_1_0', originalUrl: 'https://x/s/1', status: 'success', newName: 'https://x/s/own' })
    links.addTask({ id: 'quark:s1:link_1_1', originalUrl: 'https://x/s/2', status: 'cancelled' })
    expect(links.cutRunOutcomes()!.outcomeOf({ id: 'quark:s1:link_2_0', originalUrl: 'https://x/s/1' })).toMatchObject({ newName: 'https://x/s/own' })
    expect(links.cutRunOutcomes()!.outcomeOf({ id: 'quark:s2:link_2_0', originalUrl: 'https://x/s/1' })).toBeNull()
    links.store.updateTaskImmediate('quark:s1:link_1_1', { status: 'success' })
    expect([links.getTask(id)?.status, links.cutRunOutcomes()]).toEqual(['success', null])
  })

  it('a row on its way at a stop is sent with its answer unknown, and is not sent again unless its answer lands', async () => {
    const session = new TaskSession('link-check')
    const ids = ['a', 'b', 'c'].map((name) => session.addTask({ id: `row-${name}`, name }))
    session.taskState.startExecuting()
    await nextTick()
    session.store.updateTaskImmediate(ids[0], { status: 'processing' })
    session.store.updateTaskImmediate(ids[1], { status: 'processing' })
    session.taskState.stopTask()
    session.settleStopped()
    expect(session.tasks.map((row) => [row.status, row.error])).toEqual([
      ['cancelled', '已发送，结果未知'],
      ['cancelled', '已发送，结果未知'],
      ['cancelled', '未执行'],
    ])
    // One answer lands after the stop; the other never does (a reload).
    session.store.updateTaskImmediate(ids[0], { status: 'error', error: '失效' })
    await nextTick()
    const cut = new TaskSession('link-check').cutRunOutcomes()!
    expect(cut.outcomeOf({ id: 'row-a' })).toBeNull()
    expect(cut.outcomeOf({ id: 'row-b' })).toMatchObject({ _sentUnknown: true })
    expect(cut.outcomeOf({ id: 'row-c' })).toBeNull()
  })

  it('an unreadable record is no interrupted run', () => {
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"}')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
  })
})
