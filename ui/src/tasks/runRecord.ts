// How far a feature's run has got, kept in local storage while it runs: a
// page that is reloaded (or a program that ends) mid-run finds the record on
// the next open and says the run was interrupted, and how far it got.
import { watch, type Ref } from 'vue'
import { pageStorage, readStoredText, storeText } from '../bridge/storage'
import { appendTaskLog } from './log/taskLogStore'
import type { TaskStats } from './types'

export const RUN_RECORD_PREFIX = 'lumdra-run:'

/** A run as it stood at its last change. */
export interface RunRecord {
  startedAt: number
  updatedAt: number
  /** The run's rows. */
  total: number
  /** Rows finished well (success and warning). */
  done: number
  failed: number
  /** Set once the interruption was written into the feature log. */
  logged?: boolean
}

/** What a run record follows: the session's run and its counters. */
export interface RunSource {
  readonly featureId: string
  readonly taskState: { readonly isRunning: boolean }
  readonly stats: TaskStats
  readonly statsVersion: number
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

/** "上次运行未完成即中断：已处理 41/520 个（成功 40，失败 1）". */
export function interruptedRunText(record: RunRecord): string {
  const handled = record.done + record.failed
  return `上次运行未完成即中断：已处理 ${handled}/${record.total} 个（成功 ${record.done}，失败 ${record.failed}）`
}

/**
 * Keeps the feature's run record while a run is on and drops it when the run
 * ends (finished or stopped). `interrupted` gets the record a previous
 * process left, and is cleared when a new run starts.
 */
export function followRunRecord(source: RunSource, interrupted: Ref<RunRecord | null>, now: () => number = Date.now): void {
  const left = readRunRecord(source.featureId)
  interrupted.value = left
  // The feature log, which ends where the run was cut, says so once.
  if (left && !left.logged) {
    appendTaskLog(source.featureId, interruptedRunText(left), 'warning')
    storeText(key(source.featureId), JSON.stringify({ ...left, logged: true }))
  }
  let startedAt = 0
  watch(
    () => [source.taskState.isRunning, source.statsVersion] as const,
    ([running], before) => {
      if (!running) {
        if (before?.[0]) removeRunRecord(source.featureId)
        startedAt = 0
        return
      }
      if (startedAt === 0) {
        startedAt = now()
        interrupted.value = null
      }
      const { stats } = source
      const record: RunRecord = { startedAt, updatedAt: now(), total: stats.total, done: stats.success + stats.warning, failed: stats.error }
      storeText(key(source.featureId), JSON.stringify(record))
    },
  )
}
