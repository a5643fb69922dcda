import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { BaiduTransferService } from '../../drives/baidu/shareTransfer'
import { QuarkFileBrowserService, QuarkTransferService } from '../../drives/quark/client'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import type { DiskType } from '../../config/driveIds'
import { TaskSession } from '../../tasks/taskSession'
import { runFileTransfer, type FidSaveService, type TransferDrives, type TransferRunOptions } from './fileTransferRun'
import { makeTransferRow } from './transferRow'

let s: FakeDriveSession
const NO_RETRY = { retry: <T>(operation: () => T | Promise<T>) => Promise.resolve(operation()) }
const XUNLEI = JSON.stringify({ accessToken: 'at', deviceId: 'dev' })

interface Harness {
  session: TaskSession
  lines: string[]
  warnings: string[]
  xunlei: Record<string, unknown>[]
  asked: string[]
  drives: TransferDrives
  run(options?: Partial<TransferRunOptions>, delayMs?: number): ReturnType<typeof runFileTransfer>
}

function harness(signedIn: DiskType[] = ['quark', 'baidu'], overrides: Partial<TransferDrives> = {}): Harness {
  const session = new TaskSession(`transfer-test-${Math.random()}`, { supportsPause: true, supportsScanning: true })
  const lines: string[] = []
  const warnings: string[] = []
  const xunlei: Record<string, unknown>[] = []
  const asked: string[] = []
  const cookies: Partial<Record<DiskType, string>> = { quark: s.cookie, baidu: s.baiduUser.cookie, xunlei: XUNLEI }
  const drives: TransferDrives = {
    signedIn: (drive) => signedIn.includes(drive),
    cookie: (drive) => (signedIn.includes(drive) ? (cookies[drive] ?? null) : null),
    fidService: async () => new QuarkTransferService(s.cookie, FAST),
    recordService: async () => new BaiduTransferService(s.baiduUser.cookie, { ...FAST, ...NO_RETRY }),
    folderId: (_drive, path) => new QuarkFileBrowserService(s.cookie, FAST).getFolderFidByPath(path),
    folderNames: async (drive, folder) =>
      drive === 'baidu'
        ? s.baidu.names(s.baiduUser.uk, folder)
        : (await new QuarkFileBrowserService(s.cookie, FAST).getAllFolderContent(folder, false)).map((entry) => entry.name),
    ensureSignedIn: async (reason) => {
      asked.push(reason)
      return false
    },
    tokenTransfer: async (args) => {
      xunlei.push(args)
      return { success: true }
    },
    ...overrides,
  }
  return {
    session,
    lines,
    warnings,
    xunlei,
    asked,
    drives,
    run: (options = {}, delayMs = 0) => {
      session.taskState.startExecuting()
      return runFileTransfer(
        { session, state: session.taskState, drives, log: (m) => lines.push(m), warn: (m) => warnings.push(m), nextDelayMs: () => delayMs, postProcessing: null },
        { targets: { quark: '/', baidu: '/', uc: '/', xunlei: '' }, enableRename: false, enableCleanAds: false, ...options },
      )
    },
  }
}

const rows = (h: Harness) => h.session.tasks.map((row) => ({ status: row.status, error: row.error, thirdColumn: row.thirdColumn }))

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('file transfer run', () => {
  it('creates a missing Quark target, saves each link, and counts a reused copy as skipped', async () => {
    const shares = [s.quark.addShare({ title: 'a', items: [{ name: 'a.mp4', size: 2048 }] }), s.quark.addShare({ title: 'b', items: [{ name: 'b', children: files(2) }] })]
    let saves = 0
    const h = harness(['quark'], {
      fidService: async () => {
        const real = new QuarkTransferService(s.cookie, FAST)
        const service: FidSaveService = {
          validateShareUrl: (url) => real.validateShareUrl(url),
          getShareInfo: (url) => real.getShareInfo(url),
          createFolderPath: (path) => real.createFolderPath(path),
          transferFile: async (info, fid, signal) => {
            const result = await real.transferFile(info, fid, signal)
            return saves++ === 1 && result.success ? { ...result, reusedExisting: true } : result
          },
        }
        return service
      },
    })
    for (const share of shares) h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/新/目录'))
    expect(await h.run({ targets: { quark: '/新/目录', baidu: '/', uc: '/', xunlei: '' } })).toEqual({ success: 2, failed: 0, skipped: 1 })
    const folder = s.quark.find('u1', '/新/目录')!
    expect(s.quark.children('u1', folder.fid).map((node) => node.file_name)).toEqual(['b', 'a.mp4'])
    expect(rows(h)).toEqual([
      { status: 'success', error: undefined, thirdColumn: '2 KB' },
      { status: 'success', error: undefined, thirdColumn: expect.any(String) },
    ])
    expect(h.lines).toContain('目标文件夹不存在，尝试创建...')
    expect(h.lines).toContain('文件夹创建成功')
    expect(h.lines.at(-1)).toBe('转存完成! 成功: 2 个，跳过: 1 个，失败: 0 个')
    expect(h.session.taskState.isRunning).toBe(false)
  })

  it('ends the run when stopped during the delay, before the next link', async () => {
    const shares = [s.quark.addShare({ title: 'a', items: files(1, 'a') }), s.quark.addShare({ title: 'b', items: files(1, 'b') })]
    const h = harness(['quark'])
    for (const share of shares) h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/'))
    const running = h.run({}, 5000)
    while (!h.lines.some((line) => line.startsWith('🔒 安全延迟 5.0 秒'))) await new Promise((resolve) => setTimeout(resolve, 5))
    h.session.taskState.stopTask()
    await running
    expect(rows(h).map((row) => [row.status, row.error])).toEqual([
      ['success', undefined],
      ['cancelled', '未执行'],
    ])
    expect(h.lines).toContain('任务已取消')
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save')).toHaveLength(1)
  })

  it('a link a cut run sent without an answer is checked in its target folder: found there it is saved, missing it is sent again', async () => {
    const shares = [s.quark.addShare({ title: 'a', items: files(1, 'a') }), s.quark.addShare({ title: 'b', items: files(1, 'b') })]
    const h = harness(['quark'])
    const ids = shares.map((share) => h.session.addTask({ ...makeTransferRow(s.quark.shareUrl(share), 'quark', '/'), status: 'cancelled', error: '已发送，结果未知', _sentUnknown: true }))
    // The first save landed before the page went; the second never reached the drive.
    await new QuarkTransferService(s.cookie, FAST).transferFile(await new QuarkTransferService(s.cookie, FAST).getShareInfo(s.quark.shareUrl(shares[0])), '0')
    s.quark.requests.length = 0
    expect(await h.run()).toEqual({ success: 2, failed: 0, skipped: 0 })
    expect(ids.map((id) => [h.session.getTask(id)?.status, h.session.getTask(id)?.subStatus])).toEqual([
      ['success', '已在网盘中核实'],
      ['success', undefined],
    ])
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save').map((call) => call.body?.pwd_id)).toEqual([shares[1].pwd_id])
    expect(s.quark.children('u1', '0').map((node) => node.file_name).sort()).toEqual(['a-001.txt', 'b-001.txt'])
  })

  it('a link taken up and stopped before its save left is stopped, not sent; a later run saves it', async () => {
    const share = s.quark.addShare({ title: 'a', items: files(1, 'a') })
    // The share is read while the stop comes.
    let reading = (): void => undefined
    const read = new Promise<void>((resolve) => (reading = resolve))
    let held = true
    const real = new QuarkTransferService(s.cookie, FAST)
    const h = harness(['quark'], {
      fidService: async () => ({
        validateShareUrl: (url) => real.validateShareUrl(url),
        getShareInfo: async (url) => {
          if (held) {
            held = false
            reading()
            await new Promise((resolve) => setTimeout(resolve, 20))
          }
          return real.getShareInfo(url)
        },
        createFolderPath: (path) => real.createFolderPath(path),
        transferFile: (info, fid, signal) => real.transferFile(info, fid, signal),
      }),
    })
    const id = h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/'))
    const running = h.run()
    await read
    h.session.taskState.stopTask()
    h.session.settleStopped()
    await running
    expect([h.session.getTask(id)?.status, h.session.getTask(id)?.error, h.session.getTask(id)?._sentUnknown]).toEqual(['cancelled', '已停止', undefined])
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save')).toHaveLength(0)
    expect(await h.run()).toEqual({ success: 1, failed: 0, skipped: 0 })
  })

  it('asks for the Baidu sign-in first; refusing marks every Baidu row', async () => {
    const share = s.baidu.addShare({ items: files(1) })
    const h = harness(['quark'])
    h.session.addTask(makeTransferRow(s.baidu.shareUrl(share), 'baidu', '/'))
    h.session.addTask(makeTransferRow(`${s.baidu.shareUrl(share)}x`, 'baidu', '/'))
    expect(await h.run()).toEqual({ success: 0, failed: 2, skipped: 0 })
    expect(h.asked).toEqual(['转存'])
    expect(rows(h).map((row) => row.error)).toEqual(['未登录百度网盘', '未登录百度网盘'])
    expect(s.baidu.calls('/share/transfer')).toHaveLength(0)
  })

  it('saves a Baidu link with its code into the Baidu path', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'v.mp4', size: 5 }], pwd: 'ab12' })
    s.baidu.ensureFolder(s.baiduUser.uk, '/存')
    const h = harness(['baidu'])
    h.session.addTask(makeTransferRow(`${s.baidu.shareUrl(share)}?pwd=ab12`, 'baidu', '/存'))
    expect(await h.run({ targets: { quark: '/', baidu: '/存', uc: '/', xunlei: '' } })).toEqual({ success: 1, failed: 0, skipped: 0 })
    expect(s.baidu.names(s.baiduUser.uk, '/存')).toEqual(['v.mp4'])
    expect(rows(h)).toEqual([{ status: 'success', error: undefined, thirdColumn: '-' }])
  })

  it('saves Xunlei links with an empty pass code into the root, and reports a refusing command per row', async () => {
    let calls = 0
    const h = harness(['xunlei'], {
      tokenTransfer: async (args) => {
        h.xunlei.push(args)
        if (calls++ === 1) throw new Error('命令不可用')
        return { success: true }
      },
    })
    h.session.addTask(makeTransferRow('https://pan.xunlei.com/s/VNa?pwd=x1y2#', 'xunlei', ''))
    h.session.addTask(makeTransferRow('https://pan.xunlei.com/s/VNb', 'xunlei', ''))
    h.session.addTask({ id: 'odd', name: 'https://example.com/s/zz', status: 'pending' })
    expect(await h.run({ targets: { quark: '/', baidu: '/', uc: '/', xunlei: '/' } })).toEqual({ success: 1, failed: 1, skipped: 0 })
    expect(h.xunlei).toEqual([
      { accessToken: 'at', deviceId: 'dev', shareUrl: 'https://pan.xunlei.com/s/VNa?pwd=x1y2#', passCode: '', parentId: '' },
      { accessToken: 'at', deviceId: 'dev', shareUrl: 'https://pan.xunlei.com/s/VNb', passCode: '', parentId: '' },
    ])
    expect(rows(h).map((row) => [row.status, row.error])).toEqual([
      ['success', undefined],
      ['error', '命令不可用'],
      ['error', '无法识别链接类型'],
    ])
    expect(h.lines).toContain('📁 迅雷链接转存到迅雷云盘: 根目录')
  })

  // A stop caught in the save: the drive may have finished it anyway.
  it.each([
    ['landed on the drive is saved', true, { status: 'success', error: undefined }, ['a']],
    ['not on the drive is stopped, not failed', false, { status: 'cancelled', error: '已停止' }, []],
  ])('a save cut by a stop that %s; the links after it are not run', async (_what, lands, first, names) => {
    const shares = [s.quark.addShare({ title: 'a', items: [{ name: 'a', children: files(2) }] }), s.quark.addShare({ title: 'b', items: files(1, 'b') })]
    const real = () => new QuarkTransferService(s.cookie, FAST)
    const h = harness(['quark'], {
      fidService: async () => ({
        validateShareUrl: (url) => real().validateShareUrl(url),
        getShareInfo: (url) => real().getShareInfo(url),
        createFolderPath: (path) => real().createFolderPath(path),
        transferFile: async (info, fid) => {
          if (lands) await real().transferFile(info, fid)
          h.session.taskState.stopTask()
          return { success: false, error: '已取消', cancelled: true }
        },
      }),
    })
    for (const share of shares) h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/'))
    const counts = await h.run()
    expect(rows(h).map(({ status, error }) => ({ status, error }))).toEqual([first, { status: 'cancelled', error: '未执行' }])
    expect(counts).toEqual({ success: lands ? 1 : 0, failed: 0, skipped: 0 })
    expect(s.quark.children('u1', '0').map((node) => node.file_name)).toEqual(names)
  })

  it('a failed save is checked against the drive: one that landed anyway is saved, the rest failed', async () => {
    const shares = [s.quark.addShare({ title: 'x', items: files(1, 'x') }), s.quark.addShare({ title: 'y', items: files(1, 'y') })]
    let call = 0
    const h = harness(['quark'], {
      fidService: async () => {
        const real = new QuarkTransferService(s.cookie, FAST)
        return {
          validateShareUrl: (url) => real.validateShareUrl(url),
          getShareInfo: (url) => real.getShareInfo(url),
          createFolderPath: (path) => real.createFolderPath(path),
          // The first save lands but its task poll gives up; the second is refused.
          transferFile: async (info, fid) => {
            if (call++ === 0) await real.transferFile(info, fid)
            return { success: false, error: '任务状态查询连续失败 3 次' }
          },
        }
      },
    })
    for (const share of shares) h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/'))
    expect(await h.run()).toEqual({ success: 1, failed: 1, skipped: 0 })
    expect(rows(h).map(({ status, error }) => [status, error])).toEqual([
      ['success', undefined],
      ['error', '任务状态查询连续失败 3 次'],
    ])
  })

  it('a retry runs only the rows it names', async () => {
    const shares = [s.quark.addShare({ title: 'p', items: files(1, 'p') }), s.quark.addShare({ title: 'q', items: files(1, 'q') })]
    const h = harness(['quark'])
    const ids = shares.map((share) => h.session.addTask(makeTransferRow(s.quark.shareUrl(share), 'quark', '/')))
    h.session.store.updateTaskImmediate(ids[1], { status: 'cancelled', error: '未执行' })
    expect(await h.run({ only: new Set([ids[0]]) })).toEqual({ success: 1, failed: 0, skipped: 0 })
    expect(rows(h).map((row) => row.status)).toEqual(['success', 'cancelled'])
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save')).toHaveLength(1)
  })

  it('warns when nothing is left to run', async () => {
    const h = harness()
    expect(await h.run()).toEqual({ success: 0, failed: 0, skipped: 0 })
    expect(h.warnings).toEqual(['没有可执行的任务'])
  })
})
