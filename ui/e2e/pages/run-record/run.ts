// A benchmark page (never shipped): a run of `?rows=` rows through the task
// list with its run record, one row at a time, each answered on a later
// macrotask as a drive's reply is; then a reload, and the rows restored from
// the record. Its figures go to `window.benchResult` and the title
// ("RESULT {…}"): time per row over the first and the last 500 rows, the
// longest main-thread stall while the run went (a zero-delay timer chain's
// longest gap), and on the reload the time to the restored rows.
import { createApp, h, nextTick } from 'vue'
import UniversalTaskList from '../../../src/tasks/list/UniversalTaskList.vue'
import { readRunRecord } from '../../../src/tasks/runRecord'
import { TaskSession } from '../../../src/tasks/taskSession'

const FEATURE = 'bench-run-record'
const STATE = 'bench-run-record-state'
const params = new URLSearchParams(location.search)
const ROWS = Number(params.get('rows') ?? 5000)
const EDGE = 500

/** The figures of one run, as the benchmark reads them. */
export interface Result {
  rows: number
  firstMsPerRow: number
  lastMsPerRow: number
  longestStallMs: number
  /** When the longest stall ended, from the run's start. */
  stallAtMs: number
  runMs: number
  restoreMs?: number
  readMs?: number
  sessionMs?: number
  shownAfterMs?: number
  restoredRows?: number
  recordLost?: string
}

const macrotask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

function report(result: Result): void {
  ;(window as unknown as { benchResult: Result }).benchResult = result
  document.title = `RESULT ${JSON.stringify(result)}`
}

function mount(session: TaskSession): void {
  createApp({
    render: () =>
      h(UniversalTaskList, {
        taskSession: session,
        columns: [{ cell: 'name' }, { cell: 'newName' }, { cell: 'status' }],
        logKey: FEATURE,
      }),
  }).mount('#app')
}

// The longest gap between two runs of a zero-delay timer, until `stop()`.
function stallProbe(): { stop(): number; at: () => number } {
  let longest = 0
  let at = 0
  let last = performance.now()
  let going = true
  const tick = () => {
    const now = performance.now()
    if (now - last > longest) {
      longest = now - last
      at = now
    }
    last = now
    if (going) setTimeout(tick, 0)
  }
  setTimeout(tick, 0)
  return {
    stop() {
      going = false
      return longest
    },
    at: () => at,
  }
}

async function run(): Promise<void> {
  for (const key of Object.keys(localStorage)) localStorage.removeItem(key)
  const session = new TaskSession(FEATURE)
  const hex = (n: number) => n.toString(16).padStart(12, '0')
  const ids = Array.from({ length: ROWS }, (_, n) =>
    session.addTask({ id: `quark:1:link_${n}`, name: `资源${n + 1} 夸克网盘分享的中文资源合集 https://pan.quark.cn/s/${hex(n)}`, originalUrl: `https://pan.quark.cn/s/${hex(n)}` }),
  )
  mount(session)
  await frame()
  const probe = stallProbe()
  const began = performance.now()
  session.taskState.startExecuting()
  await nextTick()
  let firstEnd = began
  let lastStart = began
  for (let n = 0; n < ROWS; n++) {
    if (n === ROWS - EDGE) lastStart = performance.now()
    session.updateTask(ids[n], { status: 'processing' })
    session.flushTaskUpdates()
    session.markSent(ids[n])
    await macrotask()
    session.updateTask(ids[n], { status: 'success', newName: `https://pan.quark.cn/s/own${hex(n)}`, subStatus: '链接转换成功，已复制到剪贴板' })
    if (n === EDGE - 1) firstEnd = performance.now()
  }
  session.flushTaskUpdates()
  const ended = performance.now()
  session.taskState.finishTask()
  await nextTick()
  const longestStallMs = probe.stop()
  const result: Result = {
    rows: ROWS,
    firstMsPerRow: (firstEnd - began) / EDGE,
    lastMsPerRow: (ended - lastStart) / EDGE,
    longestStallMs,
    stallAtMs: probe.at() - began,
    runMs: ended - began,
    recordLost: session.recordLost.value,
  }
  localStorage.setItem(STATE, JSON.stringify(result))
  location.reload()
}

async function restore(first: Result): Promise<void> {
  localStorage.removeItem(STATE)
  const start = performance.now()
  readRunRecord(FEATURE)
  const readMs = performance.now() - start
  const made = performance.now()
  const session = new TaskSession(FEATURE)
  const sessionMs = performance.now() - made
  mount(session)
  await nextTick()
  await frame()
  const shown = document.querySelectorAll('.task-list__row').length > 0
  report({ ...first, readMs, sessionMs, restoreMs: performance.now() - start, shownAfterMs: performance.now(), restoredRows: shown ? session.tasks.length : 0 })
}

const left = localStorage.getItem(STATE)
void (left ? restore(JSON.parse(left) as Result) : run())
