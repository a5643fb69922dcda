import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { classifyError, createCodedError, executeWithRetry, TASK_CANCELLED } from './retryPolicy'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('classifyError', () => {
  it.each([
    ['errno 115', createCodedError('请求过于频繁', { errno: 115 }), 'ERR_RATE_LIMIT_115'],
    ['errno in the message', new Error('转存失败，错误码：115'), 'ERR_RATE_LIMIT_115'],
    ['"errno=" in the message', new Error('failed errno= -62'), 'ERR_AUTH_CODE'],
    ['timeout before auth', createCodedError('请求超时', { errno: -6 }), 'ERR_TIMEOUT'],
    ['"timeout" keeps its case', new Error('TIMEOUT'), 'ERR_UNKNOWN'],
    ['duplicate flag', createCodedError('已存在', { hasDuplicateList: true }), 'ERR_DUPLICATE'],
    ['errno -8', { message: 'x', errno: -8 }, 'ERR_DUPLICATE'],
    ['wrong share code', '提取码错误', 'ERR_AUTH_CODE'],
    ['sign-in expired', createCodedError('失败', { showMsg: '请重新登录' }), 'ERR_AUTH_COOKIE'],
    ['errno as text -21', { message: 'x', errno: '-21' }, 'ERR_INVALID_LINK'],
    ['numeric code field', { message: 'x', code: 105 }, 'ERR_INVALID_LINK'],
    ['dead link', new Error('分享链接已失效'), 'ERR_INVALID_LINK'],
    ['socket trouble', new Error('ECONNRESET socket hang up'), 'ERR_NETWORK'],
    ['gateway', new Error('HTTP 502 Bad Gateway'), 'ERR_NETWORK'],
    ['service unavailable text', { message: 'x', show_msg: 'Service Unavailable' }, 'ERR_NETWORK'],
    ['anything else', new Error('奇怪的失败'), 'ERR_UNKNOWN'],
    ['nothing at all', undefined, 'ERR_UNKNOWN'],
  ])('%s → %s', (_label, error, code) => {
    expect(classifyError(error).code).toBe(code)
  })

  it('reads "未知错误" when the failure says nothing', () => {
    expect(classifyError(null).message).toBe('未知错误')
  })
})

describe('createCodedError', () => {
  it('keeps only well-typed fields', () => {
    const error = createCodedError('m', { errno: '5', showMsg: 'shown', hasDuplicateList: 1 })
    expect(error.message).toBe('m')
    expect(error.showMsg).toBe('shown')
    expect('errno' in error).toBe(false)
    expect('hasDuplicateList' in error).toBe(false)
  })
})

interface Run {
  attempts: number[]
  lines: string[]
  outcome: Promise<unknown>
}

function run(fail: (attempt: number) => unknown, signal?: AbortSignal): Run {
  const attempts: number[] = []
  const lines: string[] = []
  const outcome = executeWithRetry(
    async () => {
      attempts.push(Date.now())
      const error = fail(attempts.length)
      if (error !== undefined) throw error
      return 'ok'
    },
    { domain: 'baidu', phase: 'share', signal, logger: (line) => lines.push(line) },
  )
  outcome.catch(() => {})
  return { attempts, lines, outcome }
}

describe('executeWithRetry', () => {
  it.each([
    ['rate limit', () => createCodedError('频繁', { errno: 115 }), [15000, 30000], 'ERR_RATE_LIMIT_115'],
    ['timeout', () => new Error('请求超时'), [15000, 30000], 'ERR_TIMEOUT'],
    ['network', () => new Error('fetch failed'), [5000, 15000, 30000], 'ERR_NETWORK'],
    ['unknown', () => new Error('奇怪'), [5000], 'ERR_UNKNOWN'],
  ])('waits the %s schedule, then fails with the retry count', async (_label, error, waits, code) => {
    vi.setSystemTime(0)
    const { attempts, lines, outcome } = run(error)
    await vi.runAllTimersAsync()
    const message = (error() as Error).message
    await expect(outcome).rejects.toThrow(`${message}（已自动重试${waits.length}次）`)
    const gaps = attempts.slice(1).map((time, index) => time - attempts[index])
    expect(gaps).toEqual(waits)
    expect(lines).toEqual(
      waits.map((wait, index) => `[retry] domain=baidu, phase=share, code=${code}, attempt=${index + 1}, delayMs=${wait}`),
    )
  })

  it('returns the result of a later attempt', async () => {
    const { attempts, outcome } = run((attempt) => (attempt < 3 ? new Error('socket closed') : undefined))
    await vi.runAllTimersAsync()
    await expect(outcome).resolves.toBe('ok')
    expect(attempts).toHaveLength(3)
  })

  it.each([
    ['wrong share code', '提取码错误'],
    ['duplicate', createCodedError('同名文件', { errno: -8 })],
    ['dead link', new Error('分享链接不存在')],
  ])('passes a %s failure on unchanged, without retrying', async (_label, error) => {
    const { attempts, outcome } = run(() => error)
    await vi.runAllTimersAsync()
    await expect(outcome).rejects.toBe(error)
    expect(attempts).toHaveLength(1)
  })

  it('ends a wait at once when the signal is aborted', async () => {
    const controller = new AbortController()
    const { attempts, outcome } = run(() => createCodedError('频繁', { errno: 115 }), controller.signal)
    await vi.advanceTimersByTimeAsync(15000 + 1000)
    expect(attempts).toHaveLength(2)
    controller.abort()
    await expect(outcome).rejects.toThrow(TASK_CANCELLED)
    expect(vi.getTimerCount()).toBe(0)
    expect(attempts).toHaveLength(2)
  })

  it('ends at once, without a wait or a retry line, when a stop lands while an attempt runs', async () => {
    const controller = new AbortController()
    const lines: string[] = []
    let attempts = 0
    const outcome = executeWithRetry(
      () => {
        attempts++
        // The stop arrives while the request is in flight; the request then fails.
        return new Promise((_resolve, reject) => {
          setTimeout(() => reject(new Error('fetch failed')), 1000)
          setTimeout(() => controller.abort(), 500)
        })
      },
      { domain: 'baidu', phase: 'share', signal: controller.signal, logger: (line) => lines.push(line) },
    )
    outcome.catch(() => {})
    await vi.advanceTimersByTimeAsync(1000)
    await expect(outcome).rejects.toThrow(TASK_CANCELLED)
    expect(lines).toEqual([])
    expect(attempts).toBe(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('does not start when already cancelled, and passes a cancellation from the operation on', async () => {
    const controller = new AbortController()
    controller.abort()
    await expect(executeWithRetry(async () => 'ok', { signal: controller.signal })).rejects.toThrow(TASK_CANCELLED)
    const { attempts, outcome } = run(() => new Error(TASK_CANCELLED))
    await expect(outcome).rejects.toThrow(TASK_CANCELLED)
    expect(attempts).toHaveLength(1)
  })
})
