// A run's rows outlive its page process until the user clears them; a run
// that a reload cuts short is named on the next open with how far it got.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { getTaskLog, reloadTaskLogs } from './log/taskLogStore'
import { BLOCK_ROWS, PAGE_LEAVING_TEXT, RECORD_LOST_TEXT, RUN_RECORD_PREFIX, interruptedRunText, readRunRecord } from './runRecord'
import { TaskSession } from './taskSession'
import type { TaskInput } from './types'

beforeEach(() => {
  localStorage.clear()
  reloadTaskLogs()
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

// A storage that notes each key written and refuses what `refuse` says (full).
function noteStorage(refuse: (key: string) => boolean = () => false) {
  const stored = new Map<string, string>()
  const writes: string[] = []
  const storage = {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => {
      if (refuse(key)) throw new DOMException('quota', 'QuotaExceededError')
      writes.push(key)
      stored.set(key, value)
    },
    removeItem: (key: string) => void stored.delete(key),
  }
  vi.stubGlobal('localStorage', storage)
  return writes
}

// A storage that keeps at most `quota` bytes, counted as a web view counts them: a text holding any character past
// U+00FF at two bytes a character, any other at one.
function quotaStorage(quota: number) {
  const stored = new Map<string, string>()
  const bytes = (text: string) => (/[^\u0000-\u00ff]/.test(text) ? 2 : 1) * text.length
  let used = 0
  const storage = {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => {
      const before = stored.has(key) ? bytes(key) + bytes(stored.get(key)!) : 0
      if (used - before + bytes(key) + bytes(value) > quota) throw new DOMException('quota', 'QuotaExceededError')
      used += bytes(key) + bytes(value) - before
      stored.set(key, value)
    },
    removeItem: (key: string) => {
      if (stored.has(key)) used -= bytes(key) + bytes(stored.get(key)!)
      stored.delete(key)
    },
  }
  vi.stubGlobal('localStorage', storage)
  return storage
}

// The page goes (a reload): the record is written as it stands.
const leavePage = () => globalThis.dispatchEvent(new Event('beforeunload'))

// A run of `total` rows that got through `done` well and `failed` badly.
async function runPart(session: TaskSession, total: number, done: number, failed: number): Promise<void> {
  const ids = Array.from({ length: total }, (_, n) => session.addTask({ name: `f${n}` }))
  session.taskState.startExecuting()
  await nextTick()
  ids.slice(0, done).forEach((id) => session.store.updateTaskImmediate(id, { status: 'success' }))
  ids.slice(done, done + failed).forEach((id) => session.store.updateTaskImmediate(id, { status: 'error' }))
  await nextTick()
  vi.advanceTimersByTime(1000)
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

  it('the next open after a reload mid-run: a row whose write left reads "已发送，结果未知", one still reading "已停止", the ones not reached "未执行"', async () => {
    const session = new TaskSession('link-convert')
    await runPart(session, 5, 1, 0)
    const [, sent, reading] = session.tasks
    session.store.updateTaskImmediate(sent.id, { status: 'processing', newName: '' })
    session.markSent(sent.id)
    session.store.updateTaskImmediate(reading.id, { status: 'processing' })
    await nextTick()
    leavePage()
    // The record is written for the last time: a write that would leave now is refused, and its row is done
    // by the next run; the run's end that the leaving brings about is not kept.
    expect(session.leaving).toBe(true)
    expect(() => session.markSent(reading.id)).toThrow(PAGE_LEAVING_TEXT)
    session.store.updateTaskImmediate(reading.id, { status: 'error', error: PAGE_LEAVING_TEXT })
    session.taskState.finishTask()
    await nextTick()
    vi.advanceTimersByTime(2000)
    const next = new TaskSession('link-convert')
    expect(next.tasks.map((row) => [row.name, row.status, row.error ?? '', row._sentUnknown === true])).toEqual([
      ['f0', 'success', '', false],
      ['f1', 'cancelled', '已发送，结果未知', true],
      ['f2', 'cancelled', '已停止', false],
      ['f3', 'cancelled', '未执行', false],
      ['f4', 'cancelled', '未执行', false],
    ])
    expect(interruptedRunText(next.interrupted.value!)).toBe('上次运行未完成即中断：已处理 1/5 个（成功 1，失败 0，已发送结果未知 1）')
    // The next run takes over the row done and the one sent, and runs the rest again.
    const rows = next.startRows()
    const carried = ['f0', 'f1', 'f2', 'f3', 'f4'].map((name, n) => rows.add({ id: session.tasks[n].id, name }).carried?.status ?? null)
    expect(carried).toEqual(['success', 'cancelled', null, null, null])
    expect(next.stats).toMatchObject({ unknown: 1, cancelled: 1, pending: 3 })
  })

  it('a new run over the same items takes over what a cut-short run did, and nothing after a finished run', () => {
    const session = new TaskSession('transfer')
    const ids = ['a', 'b', 'c'].map((name) => session.addTask({ id: `row-${name}`, name }))
    session.store.updateTaskImmediate(ids[0], { status: 'success', newName: 'new-a' })
    session.store.updateTaskImmediate(ids[1], { status: 'cancelled', error: '已发送，结果未知', _sentUnknown: true })
    session.store.updateTaskImmediate(ids[2], { status: 'cancelled', error: '未执行' })
    const rows = session.startRows()
    expect(rows.add({ id: 'row-a' }).carried).toMatchObject({ status: 'success', newName: 'new-a' })
    expect(rows.add({ id: 'row-b' }).carried).toMatchObject({ _sentUnknown: true })
    expect(rows.add({ id: 'row-c' }).carried).toBeNull()
    expect(rows.takenOver).toBe(2)
    // Rows of one link made again under new ids are the same item; another slot's are not.
    const links = new TaskSession('link-convert')
    links.addTask({ id: 'quark:s1:link_1_0', originalUrl: 'https://x/s/1', status: 'success', newName: 'https://x/s/own' })
    links.addTask({ id: 'quark:s1:link_1_1', originalUrl: 'https://x/s/2', status: 'cancelled' })
    const again = links.startRows()
    expect(again.add({ id: 'quark:s2:link_2_0', originalUrl: 'https://x/s/1' }).carried).toBeNull()
    expect(again.add({ id: 'quark:s1:link_2_0', originalUrl: 'https://x/s/1' }).carried).toMatchObject({ newName: 'https://x/s/own' })
    // After a finished run nothing is taken over.
    links.store.updateTaskImmediate('quark:s1:link_2_0', { status: 'success' })
    expect(links.startRows().add({ id: 'quark:s1:link_3_0', originalUrl: 'https://x/s/1' }).carried).toBeNull()
  })

  it('a stop settles each row by whether its write left; a write that leaves after the stop makes its row unknown', async () => {
    const session = new TaskSession('rename')
    const ids = ['a', 'b', 'c', 'd'].map((name) => session.addTask({ id: `row-${name}`, name }))
    session.taskState.startExecuting()
    await nextTick()
    for (const id of ids.slice(0, 3)) session.store.updateTaskImmediate(id, { status: 'processing' })
    session.markSent(ids[0])
    session.taskState.stopTask()
    session.settleStopped()
    expect(session.tasks.map((row) => [row.status, row.error])).toEqual([
      ['cancelled', '已发送，结果未知'],
      ['cancelled', '已停止'],
      ['cancelled', '已停止'],
      ['cancelled', '未执行'],
    ])
    // Row b's write leaves after all; row a's answer lands.
    session.markSent(ids[1])
    session.store.updateTaskImmediate(ids[0], { status: 'success' })
    expect(session.tasks.map((row) => [row.status, row.error, row._sentUnknown === true])).toEqual([
      ['success', '已发送，结果未知', false],
      ['cancelled', '已发送，结果未知', true],
      ['cancelled', '已停止', false],
      ['cancelled', '未执行', false],
    ])
    expect(session.stats).toMatchObject({ unknown: 1, cancelled: 3 })
  })

  it('writes a running record at most once a second, in blocks, rewriting only the blocks whose rows changed', async () => {
    const session = new TaskSession('link-check')
    const ids = Array.from({ length: BLOCK_ROWS * 3 }, (_, n) => session.addTask({ id: `row-${n}`, name: `链接${n}` }))
    const writes = noteStorage()
    session.taskState.startExecuting()
    await nextTick()
    // The start is written at once, every block.
    expect(writes.sort()).toEqual([`${RUN_RECORD_PREFIX}link-check`, ...[0, 1, 2].map((block) => `${RUN_RECORD_PREFIX}link-check#${block}`)].sort())
    writes.length = 0
    for (const id of ids.slice(0, 5)) {
      session.store.updateTaskImmediate(id, { status: 'success' })
      await nextTick()
    }
    expect(writes).toEqual([])
    vi.advanceTimersByTime(1000)
    expect(writes).toEqual([`${RUN_RECORD_PREFIX}link-check#0`, `${RUN_RECORD_PREFIX}link-check`])
    writes.length = 0
    session.store.updateTaskImmediate(ids[BLOCK_ROWS * 2 + 1], { status: 'error' })
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(writes).toEqual([`${RUN_RECORD_PREFIX}link-check#2`, `${RUN_RECORD_PREFIX}link-check`])
    // The end is written at once.
    writes.length = 0
    session.store.updateTaskImmediate(ids[7], { status: 'success' })
    session.taskState.finishTask()
    await nextTick()
    expect(writes).toEqual([`${RUN_RECORD_PREFIX}link-check#0`, `${RUN_RECORD_PREFIX}link-check`])
    expect(readRunRecord('link-check')).toMatchObject({ total: BLOCK_ROWS * 3, done: 6, failed: 1, ended: true })
    expect(readRunRecord('link-check')?.rows).toHaveLength(BLOCK_ROWS * 3)
  })

  it('a run’s start writes a block or two in its own task and the rest in later ones, all before the head', async () => {
    const session = new TaskSession('link-check')
    for (let n = 0; n < BLOCK_ROWS * 20; n++) session.addTask({ id: `row-${n}`, name: `链接${n}` })
    const writes = noteStorage()
    // Each block takes a millisecond to store.
    const setItem = localStorage.setItem
    vi.stubGlobal('localStorage', { ...localStorage, setItem: (key: string, value: string) => (setItem(key, value), vi.setSystemTime(Date.now() + 1)) })
    session.taskState.startExecuting()
    await nextTick()
    expect(writes.length).toBeLessThanOrEqual(3)
    expect(writes).not.toContain(`${RUN_RECORD_PREFIX}link-check`)
    vi.advanceTimersByTime(0)
    expect(writes.length).toBeLessThan(20)
    vi.advanceTimersByTime(100)
    expect(writes).toHaveLength(21)
    expect(writes.at(-1)).toBe(`${RUN_RECORD_PREFIX}link-check`)
    expect(readRunRecord('link-check')?.rows).toHaveLength(BLOCK_ROWS * 20)
  })

  it('says so while a record cannot be kept, and tries the refused block again when the run ends', async () => {
    const session = new TaskSession('transfer')
    session.addTask({ id: 'row-a', name: 'a' })
    let full = true
    noteStorage((key) => full && key.includes('#'))
    session.taskState.startExecuting()
    await nextTick()
    expect(session.recordLost.value).toBe(RECORD_LOST_TEXT)
    // While the run goes a refused block is not tried again; its end tries it.
    full = false
    session.store.updateTaskImmediate('row-a', { status: 'processing' })
    await nextTick()
    vi.advanceTimersByTime(1000)
    expect(session.recordLost.value).toBe(RECORD_LOST_TEXT)
    session.store.updateTaskImmediate('row-a', { status: 'success' })
    session.taskState.finishTask()
    await nextTick()
    expect(session.recordLost.value).toBe('')
    expect(readRunRecord('transfer')?.rows).toMatchObject([{ id: 'row-a', status: 'success' }])
  })

  it('a record storage kept only in part says on the next open how many rows it lacks', async () => {
    const session = new TaskSession('transfer')
    for (let n = 0; n < BLOCK_ROWS + 1; n++) session.addTask({ id: `row-${n}`, name: `${n}` })
    noteStorage((key) => key.endsWith('#1'))
    session.taskState.startExecuting()
    await nextTick()
    session.taskState.finishTask()
    await nextTick()
    const next = new TaskSession('transfer')
    expect(next.tasks).toHaveLength(BLOCK_ROWS)
    expect(next.recordLost.value).toBe(`上次运行的记录未能完整保存：仅恢复 ${BLOCK_ROWS}/${BLOCK_ROWS + 1} 个任务`)
  })

  it('an unreadable record is no interrupted run', () => {
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer`, '{"total": "many"}')
    expect(new TaskSession('transfer').interrupted.value).toBeNull()
  })

  it('a run of 20,000 links with Chinese names and notes is kept whole in the 5 MiB a web view gives its page', async () => {
    quotaStorage(5 * 1024 * 1024)
    const session = new TaskSession('link-convert')
    const hex = (n: number) => n.toString(16).padStart(12, '0')
    const ids = Array.from({ length: 20_000 }, (_, n) =>
      session.addTask({ id: `quark:1:link_${n}`, name: `资源${n + 1} 夸克网盘分享的中文资源合集 https://pan.quark.cn/s/${hex(n)}`, originalUrl: `https://pan.quark.cn/s/${hex(n)}` }),
    )
    session.taskState.startExecuting()
    await nextTick()
    vi.advanceTimersByTime(0)
    for (const [n, id] of ids.entries()) {
      session.markSent(id)
      session.store.updateTaskImmediate(id, { status: 'success', newName: `https://pan.quark.cn/s/own${hex(n)}`, subStatus: '链接转换成功，已复制到剪贴板' })
    }
    session.taskState.finishTask()
    await nextTick()
    vi.runAllTimers()
    expect(session.recordLost.value).toBe('')
    const next = new TaskSession('link-convert')
    expect(next.recordLost.value).toBe('')
    expect(next.tasks).toHaveLength(20_000)
    expect(next.tasks[19_999]).toMatchObject({ id: 'quark:1:link_19999', status: 'success', _sent: true, subStatus: '链接转换成功，已复制到剪贴板' })
  })

  it('keeps every plain field of a row as it was, and reads the blocks the build before wrote', async () => {
    type Extra = { ratio?: number; flag?: boolean; note?: null; tags?: string[]; empty?: string; broken?: string }
    const rows: TaskInput<Extra>[] = [
      { id: 'a', name: '名字 é ~', status: 'success', fileSize: 0, ratio: -1.5, _sent: true, flag: false, note: null, tags: ['x', '标签'], empty: '' },
      { id: 'b', name: '~[', status: 'error', tags: [], broken: 'lone \ud800 half' },
      { id: 'c', name: 'c', status: 'success', fileSize: 0 },
    ]
    const session = new TaskSession<Extra>('transfer')
    for (const row of rows) session.addTask(row)
    session.taskState.startExecuting()
    await nextTick()
    session.taskState.finishTask()
    await nextTick()
    expect(new TaskSession('transfer').tasks.map(({ index: _index, ...row }) => row)).toEqual(rows)
    // A record as the build before kept it: a row an object.
    localStorage.clear()
    localStorage.setItem(`${RUN_RECORD_PREFIX}rename`, JSON.stringify({ startedAt: 1, updatedAt: 2, total: 2, done: 1, failed: 0, ended: true, blocks: 1 }))
    localStorage.setItem(`${RUN_RECORD_PREFIX}rename#0`, JSON.stringify([{ id: 'x', name: '旧', status: 'success' }, { id: 'y', name: '旧2', status: 'pending' }]))
    expect(new TaskSession('rename').tasks.map((row) => [row.id, row.name, row.status])).toEqual([
      ['x', '旧', 'success'],
      ['y', '旧2', 'pending'],
    ])
  })

  it('a block storage refused is not read back as it stood before, and one that cannot be read is left out', async () => {
    const session = new TaskSession('transfer')
    const ids = Array.from({ length: BLOCK_ROWS * 3 }, (_, n) => session.addTask({ id: `row-${n}`, name: `${n}` }))
    let refuse = false
    noteStorage((key) => refuse && key.endsWith('#1'))
    session.taskState.startExecuting()
    await nextTick()
    // Storage fills: the end, with every row done, cannot keep the second block.
    refuse = true
    for (const id of ids) session.store.updateTaskImmediate(id, { status: 'success' })
    session.taskState.finishTask()
    await nextTick()
    localStorage.setItem(`${RUN_RECORD_PREFIX}transfer#2`, '~{"f":["id"],"v":[],"r":[[0]]}')
    const next = new TaskSession('transfer')
    expect(next.tasks.map((row) => row.status)).toEqual(Array(BLOCK_ROWS).fill('success'))
    expect(next.recordLost.value).toBe(`上次运行的记录未能完整保存：仅恢复 ${BLOCK_ROWS}/${BLOCK_ROWS * 3} 个任务`)
  })
})
