// Retries one drive operation on a fixed schedule per class of failure.
import { messageOf } from '../../bridge/errors'
import { sleep } from '../../bridge/globalTicker'

export const TASK_CANCELLED = 'TASK_CANCELLED_BY_USER'

export interface CodedError extends Error {
  errno?: number
  showMsg?: string
  hasDuplicateList?: boolean
}

export interface CodedErrorFields {
  errno?: unknown
  showMsg?: unknown
  hasDuplicateList?: unknown
}

/** An error carrying the drive's error number, its user text and the duplicate flag, when well typed. */
export function createCodedError(message: string, fields: CodedErrorFields = {}): CodedError {
  const error = new Error(message) as CodedError
  if (typeof fields.errno === 'number' && Number.isFinite(fields.errno)) error.errno = fields.errno
  if (typeof fields.showMsg === 'string') error.showMsg = fields.showMsg
  if (typeof fields.hasDuplicateList === 'boolean') error.hasDuplicateList = fields.hasDuplicateList
  return error
}

export type FailureKind = 'rate_limit_or_risk' | 'timeout' | 'network' | 'unknown' | 'duplicate' | 'auth' | 'invalid_link'

export type FailureCode =
  | 'ERR_RATE_LIMIT_115'
  | 'ERR_TIMEOUT'
  | 'ERR_NETWORK'
  | 'ERR_UNKNOWN'
  | 'ERR_DUPLICATE'
  | 'ERR_AUTH_CODE'
  | 'ERR_AUTH_COOKIE'
  | 'ERR_INVALID_LINK'

/** Waits before each retry, per class; no entry means the class is not retried. */
export const RETRY_SCHEDULES: Readonly<Record<FailureKind, readonly number[]>> = Object.freeze({
  rate_limit_or_risk: [15000, 30000],
  timeout: [15000, 30000],
  network: [5000, 15000, 30000],
  unknown: [5000],
  duplicate: [],
  auth: [],
  invalid_link: [],
})

export interface Classification {
  kind: FailureKind
  code: FailureCode
  message: string
  errno: number | undefined
  showMsg: string | undefined
}

function asNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim())
    return Number.isFinite(number) ? number : undefined
  }
  return undefined
}

const ERRNO_PATTERNS = [/错误码[:：]?\s*(-?\d+)/i, /errno[=:]\s*(-?\d+)/i, /\berrno\s*(-?\d+)/i]

function errnoInText(message: string): number | undefined {
  for (const pattern of ERRNO_PATTERNS) {
    const match = pattern.exec(message)
    if (match) return Number(match[1])
  }
  return undefined
}

function field(error: unknown, key: string): unknown {
  return error !== null && typeof error === 'object' ? (error as Record<string, unknown>)[key] : undefined
}


const NETWORK_WORDS = [
  'network',
  'econn',
  'enotfound',
  'fetch failed',
  'socket',
  'gateway',
  'timed out',
  'request failed',
  '连接失败',
  '网关',
  '服务不可用',
  'http 5',
]
const INVALID_LINK_WORDS = ['分享链接已失效', '分享链接不存在', '链接地址错误', '文件不存在', 'invalid link']

export function classifyError(error: unknown): Classification {
  const message = messageOf(error, '未知错误')
  const errno =
    asNumber(field(error, 'errno')) ?? asNumber(field(error, 'code')) ?? errnoInText(message)
  const rawShow = field(error, 'showMsg') ?? field(error, 'show_msg')
  const showMsg = typeof rawShow === 'string' ? rawShow : undefined
  const text = `${message.toLowerCase()} ${(showMsg ?? '').toLowerCase()}`
  const result = (kind: FailureKind, code: FailureCode): Classification => ({ kind, code, message, errno, showMsg })

  if (errno === 115) return result('rate_limit_or_risk', 'ERR_RATE_LIMIT_115')
  const said = (word: string) => message.includes(word) || (showMsg ?? '').includes(word)
  if (said('超时') || said('timeout')) return result('timeout', 'ERR_TIMEOUT')
  if (field(error, 'hasDuplicateList') === true || errno === -8) return result('duplicate', 'ERR_DUPLICATE')
  if (errno === -62 || text.includes('提取码错误')) return result('auth', 'ERR_AUTH_CODE')
  if (errno === -6 || text.includes('身份验证失败') || text.includes('重新登录')) return result('auth', 'ERR_AUTH_COOKIE')
  if (INVALID_LINK_WORDS.some((word) => text.includes(word)) || errno === -21 || errno === 105 || errno === -9) {
    return result('invalid_link', 'ERR_INVALID_LINK')
  }
  if (NETWORK_WORDS.some((word) => text.includes(word)) || (showMsg ?? '').toLowerCase().includes('service unavailable')) {
    return result('network', 'ERR_NETWORK')
  }
  return result('unknown', 'ERR_UNKNOWN')
}

export interface RetryContext {
  /** The id of the drive the call goes to. */
  domain?: string
  /** The step, e.g. "share", "verify", "transfer". */
  phase?: string
  signal?: AbortSignal | null
  /** Receives one line per retry. */
  logger?: (line: string) => void
}

function cancelled(): Error {
  return new Error(TASK_CANCELLED)
}

function waitOrCancel(ms: number, signal?: AbortSignal | null): Promise<void> {
  if (!signal) return sleep(ms)
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer)
      reject(cancelled())
    }
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort)
      resolve()
    }, ms)
    signal.addEventListener('abort', onAbort, { once: true })
  })
}

/**
 * The operation's result; else its error unchanged when no retry was made,
 * a new error with "（已自动重试<n>次）" appended after retries, or
 * "TASK_CANCELLED_BY_USER" once the signal is aborted (also when an attempt
 * that was running at the stop then fails).
 */
export async function executeWithRetry<T>(operation: () => T | Promise<T>, context: RetryContext = {}): Promise<T> {
  const { domain, phase, signal, logger } = context
  let retries = 0
  for (;;) {
    if (signal?.aborted) throw cancelled()
    try {
      return await operation()
    } catch (error) {
      if (messageOf(error) === TASK_CANCELLED) throw error
      // A stop that came while the operation ran: no wait, no retry.
      if (signal?.aborted) throw cancelled()
      const failure = classifyError(error)
      const schedule = RETRY_SCHEDULES[failure.kind]
      if (schedule.length === 0 || retries >= schedule.length) {
        if (retries === 0) throw error
        throw new Error(`${failure.message}（已自动重试${retries}次）`, { cause: error })
      }
      const wait = schedule[Math.min(retries, schedule.length - 1)] ?? 1000
      retries += 1
      logger?.(
        `[retry] domain=${domain}, phase=${phase}, code=${failure.code}, attempt=${retries}, delayMs=${wait}`,
      )
      await waitOrCancel(wait, signal)
    }
  }
}
