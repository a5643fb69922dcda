import { describe, expect, it } from 'vitest'
import { AdaptiveSemaphore, RequestPacer } from './exportPacing'
import { buildTreeText, rootDisplayName, sanitizeExportFileName } from './exportTree'

describe('sanitizeExportFileName', () => {
  it.each([
    ['', '目录树.txt'],
    ['   ', '目录树.txt'],
    ['我的 目录 树.TXT', '我的目录树.txt'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j.txt'],
    ['tab\there', 'tabhere.txt'],
    ['bell\u0007x', 'bell_x.txt'],
    ['..__名字__..', '名字.txt'],
    ['!!!', '目录树.txt'],
    ['émoji😀ok', 'moji_ok.txt'],
    ['v1.2-final_版', 'v1.2-final_版.txt'],
    // 50 characters with blanks: blanks go, then the first 40 stay.
    [`${'一二三四五 '.repeat(8)}ABCDEFGHIJ`, `${'一二三四五'.repeat(8)}.txt`],
  ])('%j gives %j', (name, cleaned) => {
    expect(sanitizeExportFileName(name)).toBe(cleaned)
  })
})

describe('tree text', () => {
  it.each([
    ['', '根目录'],
    ['/', '根目录'],
    ['0', '根目录'],
    ['/影视/电影/', '电影'],
  ])('root %j is named %j', (root, name) => {
    expect(rootDisplayName(root, 'file')).toBe(name)
  })

  it('keeps the listed order when asked to', () => {
    const records = [
      { fid: '1', parent: '0', path: 'r/z', dir: true, size: 0 },
      { fid: '2', parent: '0', path: 'r/a.txt', dir: false, size: 1 },
      { fid: '3', parent: '1', path: 'r/z/inner', dir: false, size: 1 },
    ]
    expect(buildTreeText({ name: 'r', id: '0' }, records, 'as-listed')).toBe(['r', '├── z/', '│   └── inner', '└── a.txt'].join('\n'))
  })
})

describe('RequestPacer', () => {
  it('spaces requests by a random spacing plus a back-off that doubles on failures and fades on successes', async () => {
    let clock = 0
    const waits: number[] = []
    const pacer = new RequestPacer({
      minDelayMs: 100,
      maxDelayMs: 200,
      maxBackoffMs: 5000,
      now: () => clock,
      random: () => 0.5,
      sleep: async (ms) => {
        waits.push(ms)
        clock += ms
      },
    })
    await pacer.beforeRequest()
    await pacer.beforeRequest()
    expect(waits).toEqual([150])
    const backoffs = []
    for (let i = 0; i < 5; i++) {
      pacer.onFailure()
      backoffs.push(pacer.backoffMs)
    }
    expect(backoffs).toEqual([1000, 2000, 4000, 5000, 5000])
    await pacer.beforeRequest()
    await pacer.beforeRequest()
    expect(waits.at(-1)).toBe(5150)
    const fading = []
    for (let i = 0; i < 6; i++) {
      pacer.onSuccess()
      fading.push(pacer.backoffMs)
    }
    expect(fading).toEqual([3000, 1800, 1080, 648, 0, 0])
  })
})

describe('AdaptiveSemaphore', () => {
  it('grows on fast answers up to max, shrinks towards min on failures, cools down on the severe kind', async () => {
    let clock = 0
    const slept: number[] = []
    const semaphore = new AdaptiveSemaphore(2, 1, 3, {
      thresholdMs: 100,
      severeKind: 'handshake',
      coolDownMs: 2500,
      now: () => clock,
      sleep: async (ms) => {
        slept.push(ms)
        clock += ms
      },
    })
    await semaphore.acquire()
    await semaphore.acquire()
    let third = false
    const waiting = semaphore.acquire().then(() => (third = true))
    await Promise.resolve()
    expect(third).toBe(false)
    semaphore.onSuccess(50) // free 0 + in flight 2 < 3: a permit is added and handed over
    await waiting
    expect([semaphore.permits, semaphore.active]).toEqual([0, 3])
    semaphore.onSuccess(50)
    expect(semaphore.permits).toBe(0)
    semaphore.onFailure('timeout') // max(1, 0 + 3 - 1) - 3 → 0
    semaphore.release()
    semaphore.release()
    semaphore.release()
    expect(semaphore.permits).toBe(3)
    semaphore.onFailure('handshake') // max(1, 3 - 2) → 1
    expect(semaphore.permits).toBe(1)
    await semaphore.acquire()
    expect(slept).toEqual([2500])
  })
})
