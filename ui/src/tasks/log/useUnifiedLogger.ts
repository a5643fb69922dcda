// A page's list of display log lines, mirrored into the task log store.
import { getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'
import { clockText } from './format'
import { appendTaskLog, getTaskLog, normalizeLevel, removeTaskLog } from './taskLogStore'

export interface LogContext {
  showTime?: boolean
  isTaskStart?: boolean
  isTaskEnd?: boolean
  /** An indented line; the separator is one too. */
  isSubTask?: boolean
}

export interface DisplayLogLine {
  time: string
  message: string
  type: string
  context: LogContext
}

export interface UnifiedLogger {
  logs: Ref<DisplayLogLine[]>
  /** The page's log list element; it is scrolled to its end 100 ms after each line. */
  logContainer: Ref<HTMLElement | null>
  addLog(message: string, type?: string, context?: LogContext): void
  clearLogs(): void
  addSeparator(): void
}

const SCROLL_DELAY_MS = 100

export function useUnifiedLogger(logKey?: string): UnifiedLogger {
  const logs = ref<DisplayLogLine[]>(
    logKey
      ? getTaskLog(logKey).map((line) => ({
          time: clockText(line.timestamp),
          message: line.message,
          type: line.level,
          context: {},
        }))
      : [],
  )
  const logContainer = ref<HTMLElement | null>(null)
  let scrollTimer: ReturnType<typeof setTimeout> | null = null

  const scrollToEnd = () => {
    if (scrollTimer) clearTimeout(scrollTimer)
    scrollTimer = setTimeout(() => {
      scrollTimer = null
      const element = logContainer.value
      if (element) element.scrollTop = element.scrollHeight
    }, SCROLL_DELAY_MS)
  }

  const addLog = (message: string, type = 'info', context: LogContext = {}) => {
    const timed = Boolean(context.showTime || context.isTaskStart || context.isTaskEnd)
    logs.value.push({ time: timed ? clockText(Date.now()) : '', message, type, context })
    if (logKey) appendTaskLog(logKey, message, normalizeLevel(type))
    scrollToEnd()
  }

  const clearLogs = () => {
    logs.value = []
    if (logKey) removeTaskLog(logKey)
  }

  const addSeparator = () => {
    logs.value.push({ time: '', message: '', type: 'info', context: { isSubTask: true } })
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (scrollTimer) clearTimeout(scrollTimer)
    })
  }

  return { logs, logContainer, addLog, clearLogs, addSeparator }
}
