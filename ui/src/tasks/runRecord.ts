// What a feature's last run did, kept in local storage from its start until
// the user clears the list: its rows as they stand (status, result texts)
// and its counts. A page that is reloaded (or a program that ends) finds the
// record on the next open, shows the rows again and, for a run cut short
// mid-way, says it was interrupted and how far it got; its rows are settled
// by the one rule (`settledRow`). The record is written at once when a run
// starts, stops or ends and as the page goes, otherwise at most once a
// second, and in blocks of rows, each rewritten only when one of its rows
// changed: a row costs the same at any size of run, and no stored value
// grows past what a web view keeps. A block keeps each distinct value once
// and, as UTF-8 bytes one character each, a byte per ASCII character: a web
// view counts a text holding any wider character at two bytes a character.
import { watch, type Ref, type ShallowRef } from 'vue'
import { pageStorage, readStoredText, storeText } from '../bridge/storage'
import { appendTaskLog } from './log/taskLogStore'
import { isRunningRow, settledRow } from './settle'
import type { TaskInput, TaskItem, TaskStats } from './types'

export const RUN_RECORD_PREFIX = 'lumdra-run:'

/** A row as kept: its fields with plain values (texts, numbers, flags, lists of texts). */
export type KeptRow = Record<string, string | number | boolean | null | string[]>

/** Work counted in other units than rows (files a migration landed). */
export interface RunUnits {
  /** What is counted, as the notice names it: "个文件". */
  unit: string
  done: number
  failed: number
}

/** A run as it stood at its last change. */
export interface RunRecord {
  startedAt: number
  updatedAt: number
  /** The run's rows. */
  total: number
  /** Rows finished well (success and warning). */
  done: number
  failed: number
  /** Rows sent to the drive whose answer never came (the process ended meanwhile). */
  unknown?: number
  units?: RunUnits
  /** The run ended (finished or stopped) in its own process. */
  ended?: boolean
  rows?: KeptRow[]
  /** Set once the interruption was written into the feature log. */
  logged?: boolean
}

/** The stored head of a record: the rows are kept beside it, `blocks` values of `BLOCK_ROWS` rows. */
interface StoredHead extends Omit<RunRecord, 'rows'> {
  blocks?: number
}

/**
 * A stored block: its rows' field names, their distinct values, and per row
 * the place in `v` of each field's value (null where the row lacks it).
 */
interface StoredBlock {
  f: string[]
  v: KeptRow[string][]
  r: Array<Array<number | null>>
}

// Starts a block text kept as UTF-8 bytes, one character each.
const BYTES_MARK = '~'

/** Rows per stored block. */
export const BLOCK_ROWS = 200
/** The least time between two writes of a running record. */
export const WRITE_EVERY_MS = 1000
/** The longest a write holds the page before it hands the rest of its blocks to a later task. */
const SLICE_MS = 8
/** The first slice of a write made within a run's start, stop or end, a task with the page's own work in it. */
const FIRST_SLICE_MS = 2
/** What the page says of a record storage kept only in part: "上次运行的记录未能完整保存：仅恢复 15800/20000 个任务". */
export function partialRecordText(kept: number, total: number): string {
  return `上次运行的记录未能完整保存：仅恢复 ${kept}/${total} 个任务`
}

/** What the page says while a run's record cannot be kept. */
/** A write refused because the page is leaving: the record no longer follows the run, so nothing new is sent. */
export const PAGE_LEAVING_TEXT = '页面正在离开，未发送'
export const RECORD_LOST_TEXT = '本次运行的记录无法保存（本地存储空间不足），重新加载页面后将看不到这些任务'

/** What a run record follows: the session's run, its rows and its counters. */
export interface RunSource {
  readonly featureId: string
  readonly taskState: { readonly isRunning: boolean }
  readonly stats: TaskStats
  readonly statsVersion: number
  readonly tasks: readonly TaskItem[]
  /** Work counted in other units, when the page counts it so. */
  readonly units?: RunUnits | null
  /** Puts rows of the record back into an empty list. */
  restoreRows(rows: TaskInput[]): void
  /** `fn(id)` after a row changed, `fn(null)` after rows went; answers the unwatch. */
  watchRows(fn: (id: string | null) => void): () => void
  /** Applies the row changes queued for the next frame. */
  flushTaskUpdates(): void
  getTask(id: string): TaskItem | undefined
}

/** Live handle of a followed record. */
export interface RunRecordHandle {
  /** The user cleared the list: the record goes too. */
  forget(): void
  /** The page is on its way out: the record was written for the last time, and no new write may leave. */
  readonly leaving: boolean
}

const key = (featureId: string) => `${RUN_RECORD_PREFIX}${featureId}`
const blockKey = (featureId: string, block: number) => `${key(featureId)}#${block}`

function isRecord(value: unknown): value is StoredHead {
  const record = value as Partial<RunRecord> | null
  return (
    typeof record === 'object' &&
    record !== null &&
    ['startedAt', 'updatedAt', 'total', 'done', 'failed'].every((field) => Number.isFinite(record[field as keyof RunRecord]))
  )
}

function parsed(text: string | null): unknown {
  if (text === null) return null
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

/** The rows of a stored block, or null when it cannot be read. */
function blockRows(text: string | null): KeptRow[] | null {
  if (text === null) return null
  let value: unknown
  if (text.startsWith(BYTES_MARK)) {
    try {
      value = JSON.parse(decodeURIComponent(escape(text.slice(BYTES_MARK.length))))
    } catch {
      return null
    }
  } else value = parsed(text)
  // Rows kept one object each, as the build before wrote them.
  if (Array.isArray(value)) return value as KeptRow[]
  const block = value as Partial<StoredBlock> | null
  if (typeof block !== 'object' || block === null || !Array.isArray(block.f) || !Array.isArray(block.v) || !Array.isArray(block.r)) return null
  const { f: fields, v: values } = block
  const rows: KeptRow[] = []
  for (const cells of block.r) {
    if (!Array.isArray(cells)) return null
    const row: KeptRow = {}
    for (let column = 0; column < cells.length; column++) {
      const place = cells[column]
      if (place === null) continue
      const field = fields[column]
      if (typeof field !== 'string' || !Number.isInteger(place) || place < 0 || place >= values.length) return null
      if (field !== '__proto__') row[field] = values[place]
    }
    rows.push(row)
  }
  return rows
}

/** The record a run of the feature left behind, or null (none, or unreadable); a block that cannot be read is left out. */
export function readRunRecord(featureId: string): RunRecord | null {
  const head = parsed(readStoredText(key(featureId)))
  if (!isRecord(head)) return null
  const { blocks, ...record } = head
  if (typeof blocks !== 'number') return record
  const rows: KeptRow[] = []
  for (let block = 0; block < blocks; block++) {
    const kept = blockRows(readStoredText(blockKey(featureId, block)))
    if (kept) rows.push(...kept)
  }
  return { ...record, rows }
}

function removeStored(storedKey: string): void {
  try {
    pageStorage()?.removeItem(storedKey)
  } catch {
    // Storage switched off: nothing was kept either.
  }
}

function removeRunRecord(featureId: string, blocks: number): void {
  removeStored(key(featureId))
  for (let block = 0; block < blocks; block++) removeStored(blockKey(featureId, block))
}

/** "上次运行未完成即中断：已处理 41/520 个（成功 40，失败 1）", with the rows sent but not answered and other units when kept. */
export function interruptedRunText(record: RunRecord): string {
  const handled = record.done + record.failed
  const unknown = record.unknown ? `，已发送结果未知 ${record.unknown}` : ''
  const units = record.units
  const landed = units ? `；${units.done}${units.unit}已完成${units.failed > 0 ? `，${units.failed}${units.unit}失败` : ''}` : ''
  return `上次运行未完成即中断：已处理 ${handled}/${record.total} 个（成功 ${record.done}，失败 ${record.failed}${unknown}）${landed}`
}

function plain(value: unknown): value is KeptRow[string] {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return true
  if (typeof value === 'number') return Number.isFinite(value)
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string')
}

/** The stored text of a block of rows: their plain fields; the item, the drive's result records and functions stay behind. */
function blockText(rows: readonly TaskItem[]): string {
  const columns = new Map<string, number>()
  const places = new Map<KeptRow[string], number>()
  const block: StoredBlock = { f: [], v: [], r: [] }
  for (const row of rows) {
    const cells: Array<number | null> = []
    for (const field of Object.keys(row)) {
      const value = (row as unknown as Record<string, unknown>)[field]
      if (field === 'index' || !plain(value)) continue
      let column = columns.get(field)
      if (column === undefined) {
        column = block.f.push(field) - 1
        columns.set(field, column)
      }
      let place = Array.isArray(value) ? undefined : places.get(value)
      if (place === undefined) {
        place = block.v.push(value) - 1
        if (!Array.isArray(value)) places.set(value, place)
      }
      while (cells.length < column) cells.push(null)
      cells[column] = place
    }
    block.r.push(cells)
  }
  const json = JSON.stringify(block)
  try {
    return BYTES_MARK + unescape(encodeURIComponent(json))
  } catch {
    // A lone surrogate has no UTF-8 form: such a block is kept as it is.
    return json
  }
}

/** The rows of a record as the next open shows them: those of a run cut short mid-way settled by the one rule. */
function rowsOnOpen(record: RunRecord): TaskInput[] {
  return (record.rows ?? []).map((row) => {
    const input = { ...row } as TaskInput
    if (record.ended) return input
    return { ...input, ...settledRow(input as Pick<TaskItem, 'status'>) }
  })
}

/** Live handle of a followed record. */
export interface RunRecordHandle {
  /** The user cleared the list: the record goes too. */
  forget(): void
  /** The page is on its way out: the record was written for the last time, and no new write may leave. */
  readonly leaving: boolean
}

/** How the record reaches time; the window's by default. */
export interface RecordClock {
  now(): number
  later(fn: () => void, ms: number): unknown
  cancel(handle: unknown): void
}

const WINDOW_CLOCK: RecordClock = {
  now: () => Date.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

/**
 * Keeps the feature's run record from a run's start until the list is
 * cleared. `interrupted` gets the record a previous process left mid-run,
 * and is cleared when a new run starts; the rows of any kept record come
 * back into the list. `lost` says so while the record cannot be kept.
 */
export function followRunRecord(
  source: RunSource,
  interrupted: Ref<RunRecord | null>,
  lost: ShallowRef<string>,
  clock: RecordClock = WINDOW_CLOCK,
): RunRecordHandle {
  const id = source.featureId
  const left = readRunRecord(id)
  const cut = left && !left.ended ? left : null
  interrupted.value = cut
  if (left && source.tasks.length === 0) source.restoreRows(rowsOnOpen(left))
  // Storage took only part of the rows: the list says what it lacks.
  if (left?.rows && left.rows.length < left.total) lost.value = partialRecordText(left.rows.length, left.total)
  const leftHead = parsed(readStoredText(key(id))) as StoredHead | null
  // Blocks stored now, so that a shorter record or a clearing removes the rest.
  let storedBlocks = typeof leftHead?.blocks === 'number' ? leftHead.blocks : 0
  // The feature log, which ends where the run was cut, says so once.
  if (cut && !cut.logged) {
    appendTaskLog(id, interruptedRunText(cut), 'warning')
    storeText(key(id), JSON.stringify({ ...leftHead, logged: true }))
  }
  let record: StoredHead | null = left ? { ...headOf(left), logged: true } : null
  let startedAt = 0
  // Blocks to write again: all of them after rows went or moved, else those of the rows that changed.
  let allDirty = left !== null && typeof leftHead?.blocks !== 'number'
  const dirty = new Set<string>()
  source.watchRows((row) => {
    if (row === null) allDirty = true
    else dirty.add(row)
  })
  // Where each row stands in the list, and the rows on their way whose write left (a cut now leaves them
  // without an answer): rebuilt only when rows went or were added, else kept up for the rows that changed.
  let positions = new Map<string, number>()
  const sentRunning = new Set<string>()
  const follow = (row: TaskItem | undefined, rowId: string) => {
    if (row && row._sent === true && isRunningRow(row)) sentRunning.add(rowId)
    else sentRunning.delete(rowId)
  }
  let timer: unknown = null
  let lastWrite = -Infinity
  // Blocks still to write of the current write, and whether the run was going when it began.
  const pending = new Set<number>()
  let pendingRunning = false
  // A page on its way out (reloaded, closed) writes the record once as it stands; the failures of the calls
  // the leaving then cuts off are not the run's, nor is its end.
  let leaving = false
  // Blocks storage refused (full): tried again when the run ends or the page goes.
  const refused = new Set<number>()
  // Storage refused a block in the current write.
  let full = false
  // Storage refused a write of this run: no more are tried until it ends or the page goes.
  let held = false

  // The blocks whose rows changed since the last write. When all of them go, where each row stands is learnt as its
  // block is written, in the write's slices of time.
  const changedBlocks = (): number[] => {
    const rows = source.tasks
    const blocks = new Set<number>()
    if (allDirty) {
      positions = new Map()
      sentRunning.clear()
      for (let block = 0; block * BLOCK_ROWS < rows.length; block++) blocks.add(block)
    } else if ([...dirty].some((rowId) => !positions.has(rowId))) {
      positions = new Map()
      sentRunning.clear()
      rows.forEach((row, index) => {
        positions.set(row.id, index)
        follow(row, row.id)
        if (dirty.has(row.id)) blocks.add(Math.floor(index / BLOCK_ROWS))
      })
    } else {
      for (const rowId of dirty) {
        blocks.add(Math.floor(positions.get(rowId)! / BLOCK_ROWS))
        follow(source.getTask(rowId), rowId)
      }
    }
    dirty.clear()
    allDirty = false
    return [...blocks]
  }

  const writeHead = (running: boolean) => {
    if (!record) return
    const { stats } = source
    const blocks = Math.ceil(source.tasks.length / BLOCK_ROWS)
    for (let block = blocks; block < storedBlocks; block++) removeStored(blockKey(id, block))
    storedBlocks = blocks
    const unknown = stats.unknown + (running ? sentRunning.size : 0)
    record = {
      startedAt: record.startedAt,
      updatedAt: clock.now(),
      total: stats.total,
      done: stats.success + stats.warning,
      failed: stats.error,
      ...(unknown > 0 ? { unknown } : {}),
      ...(source.units ? { units: { ...source.units } } : {}),
      ...(!running && record.ended ? { ended: true } : {}),
      ...(record.logged ? { logged: true } : {}),
      blocks,
    }
    const headKept = storeText(key(id), JSON.stringify(record))
    lost.value = headKept && refused.size === 0 ? '' : RECORD_LOST_TEXT
  }

  // Writes the pending blocks, a slice of time at a time unless `whole` (the page goes), then the head.
  const drain = (whole: boolean, slice = SLICE_MS) => {
    timer = null
    const began = clock.now()
    const rows = source.tasks
    for (const block of pending) {
      if (!whole && clock.now() - began >= slice) {
        timer = clock.later(() => drain(false), 0)
        return
      }
      pending.delete(block)
      const part = rows.slice(block * BLOCK_ROWS, (block + 1) * BLOCK_ROWS)
      part.forEach((row, offset) => {
        positions.set(row.id, block * BLOCK_ROWS + offset)
        follow(row, row.id)
      })
      // Once storage refused a block the rest of this write is not tried: a refused write can hold the page long.
      // A block not kept goes: what it held is older than its rows, and the next open says which rows are missing.
      if (!full && storeText(blockKey(id, block), blockText(part))) {
        refused.delete(block)
        continue
      }
      removeStored(blockKey(id, block))
      refused.add(block)
      full = true
    }
    // A store that is full stays so while the run goes: the record waits for the run's end, or the page's leaving.
    const refusedNow = full
    full = false
    if (refusedNow && pendingRunning && !whole) {
      held = true
      lost.value = RECORD_LOST_TEXT
      return
    }
    writeHead(pendingRunning)
    if (lost.value !== '' && pendingRunning) held = true
    // Rows that changed meanwhile go with the next write.
    if (dirty.size > 0 || allDirty) soon()
  }

  const write = (running: boolean, whole = false, slice = SLICE_MS) => {
    if (timer !== null) clock.cancel(timer)
    timer = null
    if (!record) return
    lastWrite = clock.now()
    source.flushTaskUpdates()
    // While the run goes a refused block waits for its end (or the page's leaving) to be tried again.
    const retry = !running || whole
    for (const block of changedBlocks()) if (retry || !refused.has(block)) pending.add(block)
    if (retry) for (const block of refused) pending.add(block)
    pendingRunning = running
    drain(whole, slice)
  }
  // While a run goes the record follows it at most once a second.
  const soon = () => {
    if (leaving || held || timer !== null) return
    timer = clock.later(() => write(source.taskState.isRunning), Math.max(0, lastWrite + WRITE_EVERY_MS - clock.now()))
  }
  const leave = () => {
    if (leaving) return
    if (record) write(source.taskState.isRunning, true)
    leaving = true
  }
  for (const event of ['beforeunload', 'pagehide']) globalThis.addEventListener?.(event, leave)
  watch(
    () => [source.taskState.isRunning, source.statsVersion] as const,
    ([running], [wasRunning]) => {
      if (leaving) return
      if (running) {
        if (startedAt === 0) {
          held = false
          startedAt = clock.now()
          interrupted.value = null
          record = { startedAt, updatedAt: startedAt, total: 0, done: 0, failed: 0 }
          allDirty = true
          return write(true, false, FIRST_SLICE_MS)
        }
        return soon()
      }
      startedAt = 0
      held = false
      if (!record) return
      // A run that ended in this process (finished or stopped, not interrupted) is written at once; a late
      // answer after it within the second.
      if (wasRunning) {
        if (interrupted.value === null) record.ended = true
        return write(false, false, FIRST_SLICE_MS)
      }
      soon()
    },
  )
  return {
    get leaving() {
      return leaving
    },
    forget() {
      if (timer !== null) clock.cancel(timer)
      timer = null
      record = null
      dirty.clear()
      pending.clear()
      refused.clear()
      interrupted.value = null
      lost.value = ''
      removeRunRecord(id, storedBlocks)
      storedBlocks = 0
    },
  }
}

function headOf(record: RunRecord): StoredHead {
  const { rows: _rows, ...head } = record
  return head
}
