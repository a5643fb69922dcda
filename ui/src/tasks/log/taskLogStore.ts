// Feature and row logs in memory; the feature logs (every key not marked
// transient) persist in local storage, saved at most once per 500 ms.

export type TaskLogLevel = 'info' | 'success' | 'warning' | 'error'

export interface TaskLogLine {
  timestamp: number
  message: string
  level: TaskLogLevel
}

export interface TaskLogOptions {
  /** False keeps the log out of local storage. */
  persist?: boolean
}

export const TASK_LOGS_KEY = 'lumdra-task-logs'
export const MAX_LINES_PER_LOG = 300
export const MAX_PERSISTENT_LOGS = 100
export const MAX_TRANSIENT_LOGS = 2000
export const SAVE_DEBOUNCE_MS = 500

const LEVELS: readonly string[] = ['info', 'success', 'warning', 'error']

/** Any level but the four known ones reads as "info". */
export function normalizeLevel(level: unknown): TaskLogLevel {
  return typeof level === 'string' && LEVELS.includes(level) ? (level as TaskLogLevel) : 'info'
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

class TaskLogStore {
  private logs = new Map<string, TaskLogLine[]>()
  private transient = new Set<string>()
  private loaded = false
  private saveTimer: ReturnType<typeof setTimeout> | null = null

  append(key: string, message: string, level: unknown = 'info', options: TaskLogOptions = {}): void {
    const text = typeof message === 'string' ? message.trim() : ''
    if (!key || !text) return
    this.load()
    const wasPersistent = this.logs.has(key) && !this.transient.has(key)
    this.mark(key, options)
    let lines = this.logs.get(key)
    if (!lines) {
      lines = []
      this.logs.set(key, lines)
      this.prune()
    }
    lines.push({ timestamp: Date.now(), message: text, level: normalizeLevel(level) })
    if (lines.length > MAX_LINES_PER_LOG) lines.splice(0, lines.length - MAX_LINES_PER_LOG)
    if (wasPersistent || !this.transient.has(key)) this.scheduleSave()
  }

  reset(key: string, options: TaskLogOptions = {}): void {
    if (!key) return
    this.load()
    const wasPersistent = this.logs.has(key) && !this.transient.has(key)
    this.mark(key, options)
    this.logs.delete(key)
    this.logs.set(key, [])
    this.prune()
    if (wasPersistent || !this.transient.has(key)) this.scheduleSave()
  }

  get(key: string): TaskLogLine[] {
    this.load()
    return [...(this.logs.get(key) ?? [])]
  }

  remove(key: string): void {
    this.load()
    this.logs.delete(key)
    this.transient.delete(key)
    this.scheduleSave()
  }

  clearAll(): void {
    this.load()
    this.logs.clear()
    this.transient.clear()
    this.scheduleSave()
  }

  keys(): string[] {
    this.load()
    return [...this.logs.keys()]
  }

  isTransient(key: string): boolean {
    return this.transient.has(key)
  }

  /** Forgets the memory and timers; the next use loads from storage again. */
  reload(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer)
    this.saveTimer = null
    this.logs = new Map()
    this.transient = new Set()
    this.loaded = false
  }

  /** Writes a pending save now. */
  flush(): void {
    if (!this.saveTimer) return
    clearTimeout(this.saveTimer)
    this.saveTimer = null
    this.save()
  }

  private mark(key: string, options: TaskLogOptions): void {
    if (options.persist === false) this.transient.add(key)
    else this.transient.delete(key)
  }

  private load(): void {
    if (this.loaded) return
    this.loaded = true
    const storage = pageStorage()
    let text: string | null = null
    try {
      text = storage?.getItem(TASK_LOGS_KEY) ?? null
    } catch {
      return
    }
    if (text === null) return
    try {
      const stored: unknown = JSON.parse(text)
      if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) throw new Error('not an object')
      for (const [key, lines] of Object.entries(stored as Record<string, unknown>)) {
        if (Array.isArray(lines)) this.logs.set(key, lines as TaskLogLine[])
      }
    } catch {
      try {
        storage?.removeItem(TASK_LOGS_KEY)
      } catch {
        // Nothing more to lose.
      }
    }
  }

  // Deletes the oldest transient logs beyond 2000 and persistent ones beyond 100.
  private prune(): void {
    if (this.logs.size <= MAX_PERSISTENT_LOGS) return
    // Every transient key has its log at this point.
    let transient = this.transient.size
    let persistent = this.logs.size - transient
    for (const key of this.logs.keys()) {
      if (transient <= MAX_TRANSIENT_LOGS && persistent <= MAX_PERSISTENT_LOGS) break
      if (this.transient.has(key)) {
        if (transient > MAX_TRANSIENT_LOGS) {
          this.logs.delete(key)
          this.transient.delete(key)
          transient--
        }
      } else if (persistent > MAX_PERSISTENT_LOGS) {
        this.logs.delete(key)
        persistent--
      }
    }
  }

  private scheduleSave(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer)
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null
      this.save()
    }, SAVE_DEBOUNCE_MS)
  }

  private save(): void {
    const stored: Record<string, TaskLogLine[]> = {}
    for (const [key, lines] of this.logs) if (!this.transient.has(key)) stored[key] = lines
    try {
      pageStorage()?.setItem(TASK_LOGS_KEY, JSON.stringify(stored))
    } catch {
      // A full or unavailable storage loses only this save.
    }
  }
}

const store = new TaskLogStore()

export function appendTaskLog(key: string, message: string, level: unknown = 'info', options?: TaskLogOptions): void {
  store.append(key, message, level, options)
}

export function resetTaskLog(key: string, options?: TaskLogOptions): void {
  store.reset(key, options)
}

export function getTaskLog(key: string): TaskLogLine[] {
  return store.get(key)
}

export function removeTaskLog(key: string): void {
  store.remove(key)
}

export function clearAllTaskLogs(): void {
  store.clearAll()
}

/** The log keys, oldest first. */
export function getTaskLogKeys(): string[] {
  return store.keys()
}

export function isTransientTaskLog(key: string): boolean {
  return store.isTransient(key)
}

/** Writes a pending save at once (before the page goes away). */
export function flushTaskLogs(): void {
  store.flush()
}

/** Drops the memory so the next use reads local storage again, as after a restart. */
export function reloadTaskLogs(): void {
  store.reload()
}
