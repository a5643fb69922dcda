import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduIncrementalSyncEngine, FIRST_RUN_MESSAGE, FULL_SCAN_NEEDS_CODE, NO_TARGET } from './incrementalSync'
import { TransferLog, trimTransferLog, type TransferLogFiles, type TransferLogRecord } from './transferLog'

let s: FakeDriveSession
let disk: Map<string, string>
let waits: number[]
let now: number
let readFails: boolean
const DAY = 86_400_000
const LOG = '/app/config/transfer-log.jsonl'

const files: TransferLogFiles = {
  file: async () => LOG,
  exists: async (path) => disk.has(path),
  read: async (path) => {
    if (readFails) throw new Error('读取文件失败: 设备忙')
    return disk.get(path)!
  },
  write: async (path, text) => void disk.set(path, text),
}

function engine(log = new TransferLog(files)) {
  return new BaiduIncrementalSyncEngine(s.baiduUser.cookie, { sleep: async (ms) => void waits.push(ms), now: () => now, log })
}

function run(e: BaiduIncrementalSyncEngine, url: string, extra: Record<string, unknown> = {}) {
  const lines: string[] = []
  return e
    .incrementalUpdate({ shareUrl: url, extractCode: 'ab12', targetPath: '/追更', taskId: 't1', onLog: (text) => lines.push(text), ...extra })
    .then((result) => ({ result, lines }))
}

function logged(): TransferLogRecord[] {
  return (disk.get(LOG) ?? '').split('\n').filter(Boolean).map((line) => JSON.parse(line) as TransferLogRecord)
}

beforeEach(() => {
  s = startFakeDrives()
  disk = new Map()
  waits = []
  now = 1_800_000_000_000
  readFails = false
})
afterEach(stopFakeDrives)

describe('Baidu incremental sync', () => {
  it('subscribes on the first run and saves nothing, then saves what an update notice names', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: [{ name: 'ep01.mp4', size: 1 }] }], pwd: 'ab12' })
    const url = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const e = engine()

    const first = await run(e, url)
    expect(first.result).toMatchObject({ success: true, syncType: 'no_update', message: FIRST_RUN_MESSAGE })
    expect(s.baidu.isSubscribed(s.baiduUser, share)).toBe(true)
    expect(s.baidu.calls('/update/v2/updatetransfer')).toHaveLength(0)

    s.baidu.updateShare(share, s.baidu.sharedPath(share), [{ name: 'ep02.mp4', size: 2 }, { name: 'ep03.mp4', size: 3 }])
    const second = await run(e, url)
    expect(second.result).toMatchObject({ success: true, syncType: 'official_incremental', transferredFiles: 2, failedFiles: 0, message: '本轮新增 2 个文件' })
    // The sharer's folders above the shared folder are cut off; the shared folder stays.
    expect(s.baidu.names(s.baiduUser.uk, '/追更/连载')).toEqual(['ep02.mp4', 'ep03.mp4'])
    // The notices were all handled: the cursor moves to the newest one.
    expect(second.result.newSyncedCursor).toBeGreaterThan(0)
    expect(logged().map((record) => record.path.split('/').pop())).toEqual(['ep02.mp4', 'ep03.mp4'])

    // The same notice again (cursor not handed back) saves nothing twice: the log drops it.
    const third = await run(e, url)
    expect(third.result).toMatchObject({ success: true, syncType: 'no_update', skippedFiles: 2 })
    expect(s.baidu.calls('/update/v2/updatetransfer')).toHaveLength(1)

    // With the stored cursor the old notices are not even looked at.
    const fourth = await run(e, url, { lastSyncedCursor: second.result.newSyncedCursor })
    expect(fourth.result).toMatchObject({ success: true, syncType: 'no_update', skippedFiles: 0 })
  })

  it('lists the whole share after seven days away, and falls back to the notices without an extract code', async () => {
    const share = s.baidu.addShare({ items: [{ name: '合集', children: [{ name: 'a.mp4' }, { name: 'b.mp4' }] }], pwd: 'ab12' })
    const url = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const e = engine()
    await run(e, url)

    const scanned = await run(e, url, { lastSyncAt: now - 8 * DAY })
    expect(scanned.result).toMatchObject({ success: true, transferredFiles: 2 })
    expect(scanned.lines).toContain('更新检测方式: 久离线兜底全量扫描（离线 8 天，候选 3 项）')
    // A full scan is no notice: the notice cursor is not moved.
    expect(scanned.result.newSyncedCursor).toBeUndefined()
    expect(s.baidu.names(s.baiduUser.uk, '/追更/合集')).toEqual(['a.mp4', 'b.mp4'])

    const uncoded = await run(e, url, { lastSyncAt: now - 8 * DAY, extractCode: '' })
    expect(uncoded.lines).toContain(`兜底扫描失败(${FULL_SCAN_NEEDS_CODE})，回退为 imbox 路径`)
  })

  it('tries a share-list page again after errno 140, 800 ms then 1600 ms, and never a fifth time', async () => {
    const share = s.baidu.addShare({ items: [{ name: '合集', children: [{ name: 'a.mp4' }] }], pwd: 'ab12' })
    const e = engine()
    await run(e, `${s.baidu.shareUrl(share)}?pwd=ab12`)
    s.baidu.failNext('/share/list', 2, 200, { errno: 140 })
    const retried = await e.listSharePage(String(share.uk), String(share.shareid), decodeURIComponent(share.randsk), '/', 1)
    expect(retried?.list.map((entry) => entry.server_filename)).toEqual(['合集'])
    expect(waits).toEqual([800, 1600])

    waits = []
    s.baidu.failNext('/share/list', 9, 200, { errno: 140 })
    const before = s.baidu.calls('/share/list').length
    expect(await e.listSharePage(String(share.uk), String(share.shareid), decodeURIComponent(share.randsk), '/', 1)).toBeNull()
    expect(s.baidu.calls('/share/list').length - before).toBe(4)
    expect(waits).toEqual([800, 1600, 2400])
  })

  it('keeps the old cursor when a save fails, and fails without any target to save into', async () => {
    const share = s.baidu.addShare({ items: [{ name: '连载', children: [{ name: 'ep01.mp4' }] }], pwd: 'ab12' })
    const url = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const e = engine()
    await run(e, url)
    s.baidu.updateShare(share, s.baidu.sharedPath(share), [{ name: 'ep02.mp4' }])
    s.baidu.failNext('/update/v2/updatetransfer', 1, 200, { errno: 2, show_msg: '服务繁忙' })
    const failed = await run(e, url)
    expect(failed.result).toMatchObject({ success: false, failedFiles: 1, errors: ['增量转存失败: errno=2, msg=服务繁忙'] })
    expect(failed.result.newSyncedCursor).toBeUndefined()
    expect(disk.has(LOG)).toBe(false)

    const empty = s.baidu.addShare({ items: [] })
    const bare = new BaiduIncrementalSyncEngine(s.baiduUser.cookie, { sleep: async () => {}, log: new TransferLog(files) })
    const options = { shareUrl: s.baidu.shareUrl(empty), extractCode: '', targetPath: '' }
    await bare.incrementalUpdate(options)
    const unnamed = await bare.incrementalUpdate(options)
    expect(unnamed).toMatchObject({ success: false, syncType: 'error', errors: [NO_TARGET] })
  })
})

describe('the transfer log', () => {
  const record = (taskId: string, n: number): TransferLogRecord => ({ taskId, fsId: String(n), path: `/p/${n}`, mtime: n, source: 'imbox', ts: 1 })

  it('trims to the last records of each task once it grows past its bound', () => {
    const many = [...Array.from({ length: 6 }, (_, n) => record('a', n)), ...Array.from({ length: 3 }, (_, n) => record('b', n))]
    expect(trimTransferLog(many, 100, 2)).toBe(many)
    expect(trimTransferLog(many, 8, 2).map((r) => `${r.taskId}${r.fsId}`)).toEqual(['a4', 'a5', 'b1', 'b2'])
  })

  it('abandons an append when the log cannot be read, and keeps what it held', async () => {
    const log = new TransferLog(files)
    await log.append([record('a', 1)])
    readFails = true
    await expect(log.append([record('a', 2)])).rejects.toThrow('读取文件失败: 设备忙')
    readFails = false
    expect(logged().map((r) => r.fsId)).toEqual(['1'])
    // A failed append does not block the next one.
    await log.append([record('a', 3)])
    expect(logged().map((r) => r.fsId)).toEqual(['1', '3'])
    expect(await log.mtimeByPath('a')).toEqual(new Map([['/p/1', 1], ['/p/3', 3]]))
    expect(await log.mtimeByPath('b')).toEqual(new Map())
  })
})

