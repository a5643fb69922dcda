import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { QuarkTransferService } from './client'
import { NEVER_SAVED_BY_HAND, nextPollGap, QuarkSyncService, SYNC_STOPPED } from './incrementalSync'
import { QuarkShareApiService } from './share'

let s: FakeDriveSession
beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('Quark share creation', () => {
  it.each([
    [{}, 1, undefined],
    [{ password: 'abc123' }, 2, 'abc123'],
    [{ passcodeMode: 'random' as const }, 2, /^[A-Za-z0-9]{4}$/],
    [{ passcodeMode: 'custom' as const }, 2, /^[A-Za-z0-9]{4}$/],
  ])('shares with options %o: url_type %i', async (options, urlType, passcode) => {
    const [fid] = s.quark.addNodes('u1', '0', files(1))
    const answer = await new QuarkShareApiService(s.cookie, { taskGapMs: 1 }).shareFile({ fid, file_name: 'file-001.txt' }, options)
    const sent = s.quark.calls('/1/clouddrive/share')[0].body!
    expect(sent).toMatchObject({ fid_list: [fid], title: 'file-001.txt', url_type: urlType, expired_type: 1 })
    if (passcode === undefined) expect(sent).not.toHaveProperty('passcode')
    else expect(sent.passcode).toEqual(typeof passcode === 'string' ? passcode : expect.stringMatching(passcode))
    expect(answer).toMatchObject({ success: true, message: 'file-001.txt', sharePassword: sent.passcode ?? '' })
    // The new link reads back as a share of that file.
    const info = await new QuarkTransferService(s.cookie, FAST).getShareInfo((answer as { shareUrl: string }).shareUrl, (sent.passcode as string) ?? '')
    expect(info.fileList.map((entry) => entry.file_name)).toEqual(['file-001.txt'])
  })

  it('reports a share task over the count limit as 数量超限, and a reply without task as its message', async () => {
    const fids = s.quark.addNodes('u1', '0', files(3))
    s.quark.shareLimit = 2
    const service = new QuarkShareApiService(s.cookie, { taskGapMs: 1 })
    expect(await service.shareFiles(fids, '三个')).toEqual({ success: false, error: '数量超限', message: '数量超限' })
    expect(await service.shareFiles(['nope'], 'x')).toMatchObject({ success: false, error: expect.stringContaining('file not found') })
  })
})

describe('Quark incremental sync', () => {
  // A share the user saved by hand once, then grown by the sharer.
  async function savedShare(target = '/同步') {
    const share = s.quark.addShare({ title: '连载', items: [{ name: '连载', children: [{ name: 'ep01.mp4', size: 1 }, { name: 'extra', children: [] }] }] })
    const transfer = new QuarkTransferService(s.cookie, FAST)
    const fid = await transfer.createFolderPath(target)
    expect((await transfer.transferFile(await transfer.getShareInfo(s.quark.shareUrl(share)), fid)).success).toBe(true)
    return share
  }

  function run(service: QuarkSyncService, url: string, target: string, options = {}) {
    const events: [string, string][] = []
    const lines: [string, string | undefined][] = []
    const result = service.syncFolderSimple(url, target, (text, kind) => events.push([text, kind]), (text, level) => lines.push([text, level]), options)
    return { result, events, lines }
  }

  it('saves what was added since the last save, names each saved file, and creates a missing target', async () => {
    const share = await savedShare()
    const folder = share.topFids[0]
    s.quark.addToShare(share, folder, [{ name: 'ep02.mp4', size: 1 }, { name: 'ep03.mp4', size: 1 }])
    const service = new QuarkSyncService(s.cookie, FAST)
    const { result, events, lines } = run(service, s.quark.shareUrl(share), '/追更/连载')
    expect(await result).toMatchObject({
      success: true,
      syncedFiles: 2,
      syncType: 'ultra_simple_incremental',
      message: '转存成功: 2 个文件',
      shareTitle: '连载',
      targetFolderFid: s.quark.find('u1', '/追更/连载')!.fid,
    })
    expect(events).toEqual([
      ['📫 ep02.mp4', 'success'],
      ['📫 ep03.mp4', 'success'],
    ])
    expect(lines.map(([text]) => text)).toEqual(expect.arrayContaining(['开始同步...', '检测到 2 个新文件', '已提交转存，等待服务端处理...']))
    expect(s.quark.children('u1', s.quark.find('u1', '/追更/连载')!.fid).map((node) => node.file_name)).toEqual(['ep02.mp4', 'ep03.mp4'])
    const save = s.quark.calls('/1/clouddrive/share/sharepage/save').at(-1)!
    expect(save.query.entry).toBe('update_share')
    expect(save.body).toMatchObject({ mode: 'inc', exclude_fids: [] })

    // Nothing new the second time.
    expect(await run(service, s.quark.shareUrl(share), '/追更/连载').result).toMatchObject({
      success: true,
      syncedFiles: 0,
      syncType: 'no_update',
      message: '未检测到新增文件',
    })
  })

  it('keeps only updates inside the chosen source folder', async () => {
    const share = await savedShare()
    const folder = share.topFids[0]
    const extra = s.quark.find(share.owner, '/连载/extra')!.fid
    s.quark.addToShare(share, folder, [{ name: 'outside.mp4' }])
    s.quark.addToShare(share, extra, [{ name: 'inside.mp4' }])
    const { result, events } = run(new QuarkSyncService(s.cookie, FAST), s.quark.shareUrl(share), '', { sourceFolderFid: extra })
    expect(await result).toMatchObject({ success: true, syncedFiles: 1 })
    expect(events).toEqual([['📫 inside.mp4', 'success']])
  })

  it('tells a share never saved by hand apart', async () => {
    const share = s.quark.addShare({ title: '新', items: files(1) })
    expect(await run(new QuarkSyncService(s.cookie, FAST), s.quark.shareUrl(share), '').result).toMatchObject({
      success: false,
      message: NEVER_SAVED_BY_HAND,
    })
  })

  it('repeats a 41013 failure and, when it persists, answers a retryable failure rather than "no update"', async () => {
    const share = await savedShare()
    s.quark.addToShare(share, share.topFids[0], [{ name: 'ep02.mp4' }])
    const service = new QuarkSyncService(s.cookie, FAST)
    share.fail41013 = 2
    expect(await run(service, s.quark.shareUrl(share), '/同步').result).toMatchObject({ success: true, syncedFiles: 1 })

    s.quark.addToShare(share, share.topFids[0], [{ name: 'ep03.mp4' }])
    share.fail41013 = 3
    const third = await run(service, s.quark.shareUrl(share), '/同步').result
    expect(third).toMatchObject({ success: false, syncedFiles: 0, retryable: true, message: expect.stringContaining('41013') })
    expect(third.syncType).not.toBe('no_update')
  })

  it('fails a run whose update list the drive refuses instead of reporting no update', async () => {
    const share = await savedShare()
    s.quark.addToShare(share, share.topFids[0], [{ name: 'ep02.mp4' }])
    s.quark.failNext('/1/clouddrive/share/inc_update_list', 1, 200, { status: 500, code: 41099, message: '服务繁忙' })
    const result = await run(new QuarkSyncService(s.cookie, FAST), s.quark.shareUrl(share), '/同步').result
    expect(result).toMatchObject({ success: false, syncedFiles: 0, message: expect.stringContaining('服务繁忙') })
    expect(result.syncType).not.toBe('no_update')
    expect(s.quark.calls('/1/clouddrive/share/sharepage/save')).toHaveLength(1)
  })

  it('stops at the next check when cancelled', async () => {
    const share = await savedShare()
    expect(await run(new QuarkSyncService(s.cookie, FAST), s.quark.shareUrl(share), '', { shouldCancel: () => true }).result).toEqual({
      success: false,
      syncedFiles: 0,
      syncType: 'incremental',
      message: SYNC_STOPPED,
    })
  })

  it.each([
    [50, 500],
    [600000, 120000],
    [3000, 3000],
    [0, 2000],
    ['x', 2000],
  ])('a task gap hint of %s waits %i ms', (hint, wait) => {
    expect(nextPollGap(hint, 2000)).toBe(wait)
  })
})

describe('Quark sync queries', () => {
  it('answers the update status of shares and enriches saved files with their paths', async () => {
    const share = s.quark.addShare({ title: '连载', items: files(1) })
    const transfer = new QuarkTransferService(s.cookie, FAST)
    const target = await transfer.createFolderPath('/存/连载')
    await transfer.transferFile(await transfer.getShareInfo(s.quark.shareUrl(share)), target)
    const service = new QuarkSyncService(s.cookie, FAST)
    const statuses = await service.getBatchShareUpdateStatus([s.quark.shareUrl(share), `${s.quark.config.web}/s/unknown`])
    expect(statuses[s.quark.shareUrl(share)]).toMatchObject({ inUpdateList: true })
    expect(statuses[`${s.quark.config.web}/s/unknown`]).toEqual({ save_as_status: 0, inUpdateList: false })

    const enriched: Record<string, unknown>[] = await service.enrichFileListWithPaths([{ file_name: 'file-001.txt', pdir_name: '连载' }, { file_name: 'gone.txt', pdir_name: '无' }], '0')
    expect(enriched[0]).toMatchObject({ pdir_fid: target, fullPath: '/存/连载/file-001.txt', _needsFidLookup: false })
    expect(enriched[1]._needsFidLookup).toBe(true)
    expect(await service.getFileFidByPath('/存/连载/file-001.txt')).toBe(enriched[0].fid)
    expect(await service.getFileFidByPath('/存/连载/nope.txt')).toBeNull()
  })
})
