// The notices a display shows and their countdowns, with pause on hover.
import { reactive } from 'vue'
import { MIN_RESUMED_MS, noticeDuration } from './durations'
import type { MessageOptions, Notice } from './types'

interface Countdown {
  remaining: number
  startedAt: number
  timer: ReturnType<typeof setTimeout> | null
}

export interface NoticeList {
  readonly notices: Notice[]
  show(options?: MessageOptions): number
  remove(id: number): void
  removeAll(): void
  pause(id: number): void
  resume(id: number): void
  /** Time left on a notice's countdown, for tests and diagnostics. */
  remaining(id: number): number | undefined
}

export function createNoticeList(): NoticeList {
  const notices = reactive<Notice[]>([])
  const countdowns = new Map<number, Countdown>()
  let lastId = 0

  function start(id: number, countdown: Countdown): void {
    countdown.startedAt = Date.now()
    countdown.timer = setTimeout(() => remove(id), countdown.remaining)
  }

  function show(options: MessageOptions = {}): number {
    const fields = { type: 'info', title: '', text: '', ...options }
    const record: Notice = { ...fields, id: ++lastId, duration: noticeDuration(fields) }
    notices.push(record)
    if (record.duration > 0) {
      const countdown: Countdown = { remaining: record.duration, startedAt: 0, timer: null }
      countdowns.set(record.id, countdown)
      start(record.id, countdown)
    }
    return record.id
  }

  function remove(id: number): void {
    const countdown = countdowns.get(id)
    if (countdown?.timer) clearTimeout(countdown.timer)
    countdowns.delete(id)
    const index = notices.findIndex((n) => n.id === id)
    if (index >= 0) notices.splice(index, 1)
  }

  function removeAll(): void {
    for (const countdown of countdowns.values()) if (countdown.timer) clearTimeout(countdown.timer)
    countdowns.clear()
    notices.splice(0)
  }

  function pause(id: number): void {
    const countdown = countdowns.get(id)
    if (!countdown?.timer) return
    clearTimeout(countdown.timer)
    countdown.timer = null
    countdown.remaining = Math.max(MIN_RESUMED_MS, countdown.remaining - (Date.now() - countdown.startedAt))
  }

  function resume(id: number): void {
    const countdown = countdowns.get(id)
    if (!countdown || countdown.timer) return
    start(id, countdown)
  }

  function remaining(id: number): number | undefined {
    const countdown = countdowns.get(id)
    if (!countdown) return undefined
    return countdown.timer ? countdown.remaining - (Date.now() - countdown.startedAt) : countdown.remaining
  }

  return { notices, show, remove, removeAll, pause, resume, remaining }
}
