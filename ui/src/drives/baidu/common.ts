// What the Baidu clients share: the web host, the waits (parameters so tests
// can shorten them), the clock, the retry runner, log ids and reading replies.
import { endpoint } from '../../bridge/endpoints'
import { executeWithRetry, type RetryContext } from '../../tasks/retry/retryPolicy'
import { asRecord } from '../../bridge/json'
import { sleep } from '../../bridge/globalTicker'

export interface BaiduTimings {
  /** Between the pages of a whole listing. */
  pageGapMs: number
  /** Between two polls of a save task. */
  taskPollMs: number
  /** How long a save task is waited for. */
  taskTimeoutMs: number
  /** Before a pass-code verification answered -62 is repeated. */
  verifyRetryMs: number
  /** Before the target is listed to find what a save produced. */
  resolveWaitMs: number
  /** Before the target is listed after a split save. */
  splitSettleMs: number
  /** Between the deletions of a list of paths. */
  deleteGapMs: number
  /** Open-platform listing: retry n waits this × 2^n. */
  listRetryBaseMs: number
  /** File manager: repeat n after errno 111 waits this × (n + 1). */
  busyRepeatMs: number
  /** Between the folders of a share walk. */
  shareFolderGapMs: number
  /** Between the target folders of a sampled check. */
  sampleFolderGapMs: number
}

export const DEFAULT_BAIDU_TIMINGS: BaiduTimings = Object.freeze({
  pageGapMs: 100,
  taskPollMs: 3000,
  taskTimeoutMs: 300000,
  verifyRetryMs: 2000,
  resolveWaitMs: 800,
  splitSettleMs: 1000,
  deleteGapMs: 200,
  listRetryBaseMs: 1000,
  busyRepeatMs: 800,
  shareFolderGapMs: 150,
  sampleFolderGapMs: 100,
})

export type RetryRunner = <T>(operation: () => T | Promise<T>, context: RetryContext) => Promise<T>

/** What a Baidu client takes from outside besides its credential. */
export interface BaiduClientOptions extends Partial<BaiduTimings> {
  /** Milliseconds since the epoch. */
  now?: () => number
  /** The retry policy of share creation and saving. */
  retry?: RetryRunner
}

export interface BaiduContext {
  timings: BaiduTimings
  now: () => number
  retry: RetryRunner
}

export function baiduContext(options: BaiduClientOptions = {}): BaiduContext {
  const timings = { ...DEFAULT_BAIDU_TIMINGS }
  for (const key of Object.keys(DEFAULT_BAIDU_TIMINGS) as (keyof BaiduTimings)[]) {
    const value = options[key]
    if (typeof value === 'number') timings[key] = value
  }
  return { timings, now: options.now ?? Date.now, retry: options.retry ?? executeWithRetry }
}

/** The web host origin, e.g. "https://pan.baidu.com". */
export function panOrigin(): string {
  return endpoint('baidu_pan')
}

export function panUrl(path: string): string {
  return panOrigin() + path
}

/** The share link's host prefix, "https://pan.baidu.com/s/" (the role's scheme and port kept). */
export function sharePrefix(): string {
  return `${panOrigin()}/s/`
}

export const APP_ID = '250528'

export const WEB_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 Safari/537.36'
export const OPEN_USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'
export const JSON_ACCEPT = 'application/json;charset=UTF-8'
export const FORM_TYPE = 'application/x-www-form-urlencoded'
export const ACCEPT_LANGUAGE = 'zh-CN,zh;q=0.9,en;q=0.8,en-US;q=0.7,en-GB;q=0.6,ru;q=0.5'

/** The reply's errno as a number; undefined when it has none. */
export function errnoOf(reply: unknown): number | undefined {
  const value = asRecord(reply).errno
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value)
  return undefined
}

/** A text reply (a body that is not JSON) read as JSON; other values as they are. */
export function readJsonReply(reply: unknown): Record<string, unknown> {
  const record = asRecord(reply)
  if (typeof record.body === 'string' && record.errno === undefined) {
    try {
      return asRecord(JSON.parse(record.body))
    } catch {
      return record
    }
  }
  return record
}

/** `logid`: Base64 of "<ms><random fraction>" with "=" removed and the URL-safe alphabet. */
export function makeLogid(now = Date.now()): string {
  return btoa(`${now}${Math.random()}`).replace(/=/g, '').replace(/\+/g, '-').replace(/\//g, '_')
}

/** `dp-logid`: "<ms>" followed by a random number 0–999 with three digits. */
export function makeDpLogid(now = Date.now()): string {
  return `${now}${String(Math.floor(Math.random() * 1000)).padStart(3, '0')}`
}

export { sleep }

/** Runs of "/" made one. */
export function collapseSlashes(path: string): string {
  return path.replace(/\/{2,}/g, '/')
}

/** "/" has the empty parent; otherwise the path without its last segment ("/" when nothing remains). */
export function parentPath(path: string): string {
  if (path === '/') return ''
  const at = path.replace(/\/+$/, '').lastIndexOf('/')
  return at <= 0 ? '/' : path.slice(0, at)
}
