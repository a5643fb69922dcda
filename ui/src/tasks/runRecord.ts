// What a feature's last run did, kept in local storage from its start until
// the user clears the list: its rows as they stand (status, result texts)
// and its counts. A page that is reloaded (or a program that ends) finds the
// record on the next open, shows the rows again and, for a run cut short
// mid-way, says it was interrupted and how far it got; a row that was on its
// way to the drive then reads "sent, result unknown".
import { watch, type Ref } from 'vue'
import { pageStorage, readStoredText, storeText } from '../bridge/storage'
import { appendTaskLog } from './log/taskLogStore'
import { NOT_RUN_TEXT, SENT_UNKNOWN_TEXT, type TaskInput, type TaskItem, type TaskStats } from './types'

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
}

/** Live handle of a followed record. */
export interface RunRecordHandle {
  /** The user cleared the list: the record goes too. */
  forget(): void
}

const key = (featureId: string) => `${RUN_RECORD_PREFIX}${featureId}`

function isRecord(value: unknown): value is RunRecord {
  const record = value as Partial<RunRecord> | null
  return (
    typeof record === 'object' &&
    record !== null &&
    ['startedAt', 'updatedAt', 'total', 'done', 'failed'].every((field) => Number.isFinite(record[field as keyof RunRecord]))
  )
}

/** The record a run of the feature left behind, or null (none, or unreadable). */
export function readRunRecord(featureId: string): RunRecord | null {
  const text = readStoredText(key(featureId))
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return isRecord(value) ? value : null
  } catch {
    return null
  }
}

function removeRunRecord(featureId: string): void {
  try {
    pageStorage()?.removeItem(key(featureId))
  } catch {
    // Storage switched off: nothing was kept either.
  }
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

/** A row's plain fields; the item, the drive's result records and functions stay behind. */
export function keptRow(row: TaskItem): KeptRow {
  const kept: KeptRow = {}
  for (const [field, value] of Object.entries(row)) if (field !== 'index' && plain(value)) kept[field] = value
  return kept
}

const RUNNING = new Set(['processing', 'post-processing'])

/**
 * The rows of a record as the next open shows them. A run cut short mid-way
 * left rows that were on their way (sent, answer unknown) and rows it never
 * reached; both are out of the pending count.
 */
function rowsOnOpen(record: RunRecord): TaskInput[] {
  return (record.rows ?? []).map((row) => {
    const input = { ...row } as TaskInput & { _sentUnknown?: boolean }
    if (record.ended) return input
    if (RUNNING.has(String(row.status))) {
      input.status = 'cancelled'
      input.error = SENT_UNKNOWN_TEXT
      input._sentUnknown = true
    } else if (row.status === 'pending') {
      input.status = 'cancelled'
      input.error = NOT_RUN_TEXT
    }
    return input
  })
}

/**
 * Keeps the feature's run record from a run's start until the list is
 * cleared. `interrupted` gets the record a previous process left mid-run,
 * and is cleared when a new run starts; the rows of any kept record come
 * back into the list.
 */
export function followRunRecord(source: RunSource, interrupted: Ref<RunRecord | null>, now: () => number = Date.now): RunRecordHandle {
  const left = readRunRecord(source.featureId)
  const cut = left && !left.ended ? left : null
  interrupted.value = cut
  if (left && source.tasks.length === 0) source.restoreRows(rowsOnOpen(left))
  // The feature log, which ends where the run was cut, says so once.
  if (cut && !cut.logged) {
    appendTaskLog(source.featureId, interruptedRunText(cut), 'warning')
    storeText(key(source.featureId), JSON.stringify({ ...cut, logged: true }))
  }
  // A kept record follows its rows until the list is cleared.
  let record: RunRecord | null = left ? { ...left, logged: true } : null
  let startedAt = 0
  // A page on its way out (reloaded, closed) sees its calls fail as it goes: the record keeps the run as it stood.
  let leaving = false
  for (const event of ['beforeunload', 'pagehide']) globalThis.addEventListener?.(event, () => (leaving = true))
  const write = (running: boolean) => {
    if (leaving) return leave()
    const { stats } = source
    // Rows on their way now are the ones a cut would leave without an answer.
    const sent = running ? stats.processing + stats.postProcessing : 0
    const unknown = sent + source.tasks.filter((row) => row._sentUnknown === true).length
    record = {
      startedAt: record?.startedAt ?? now(),
      updatedAt: now(),
      total: stats.total,
      done: stats.success + stats.warning,
      failed: stats.error,
      ...(unknown > 0 ? { unknown } : {}),
      ...(source.units ? { units: { ...source.units } } : {}),
      ...(!running && record?.ended ? { ended: true } : {}),
      ...(record?.logged ? { logged: true } : {}),
      rows: source.tasks.map(keptRow),
    }
    storeText(key(source.featureId), JSON.stringify(record))
  }
  // On the way out only a row that goes out to the drive is noted (it is sent); the failures of the calls the
  // leaving cuts off are not the run's, nor is its end.
  const leave = () => {
    if (!record?.rows || record.ended) return
    const before = new Map(record.rows.map((row) => [row.id, row]))
    let sent = 0
    const rows = source.tasks.map((row) => {
      const kept = before.get(row.id)
      if (!RUNNING.has(row.status) || RUNNING.has(String(kept?.status))) return kept ?? keptRow(row)
      sent++
      return keptRow(row)
    })
    if (sent === 0) return
    record = { ...record, updatedAt: now(), unknown: rows.filter((row) => RUNNING.has(String(row.status)) || row._sentUnknown === true).length, rows }
    storeText(key(source.featureId), JSON.stringify(record))
  }
  watch(
    () => [source.taskState.isRunning, source.statsVersion] as const,
    ([running]) => {
      if (running) {
        if (startedAt === 0) {
          startedAt = now()
          interrupted.value = null
          record = { startedAt, updatedAt: startedAt, total: 0, done: 0, failed: 0 }
        }
        write(true)
        return
      }
      startedAt = 0
      // A run that ended in this process: finished or stopped, not interrupted.
      if (record) {
        if (interrupted.value === null) record.ended = true
        write(false)
      }
    },
  )
  return {
    forget() {
      record = null
      interrupted.value = null
      removeRunRecord(source.featureId)
    },
  }
}
