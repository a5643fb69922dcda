import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { BaiduShareApiService } from '../../drives/baidu/shareCreate'
import { BaiduTransferService } from '../../drives/baidu/shareTransfer'
import { BaiduFileBrowserService } from '../../drives/baidu/webBrowser'
import { QuarkFileBrowserService, QuarkTransferService, renameQuarkFile } from '../../drives/quark/client'
import { QuarkShareApiService } from '../../drives/quark/share'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { driveModule } from '../../drives/registry'
import { NativeHttpClient } from '../../bridge/http'
import type { LinkConvertClients } from '../../drives/linkConvert'
import { createLinkConvertProcessor } from './linkConvertProcessor'
import { LinkConvertService, type ConversionResult, type LinkItem } from './linkConvertService'

let s: FakeDriveSession
const NO_RETRY = { retry: <T>(operation: () => T | Promise<T>) => Promise.resolve(operation()) }
const xunleiCalls: Record<string, unknown>[] = []
let xunleiReply: Record<string, unknown> = {}

function clients(): LinkConvertClients {
  return {
    quarkTransfer: (cookie) => new QuarkTransferService(cookie, FAST),
    quarkFolderId: (cookie, path) => new QuarkFileBrowserService(cookie, FAST).getFolderFidByPath(path),
    quarkShare: (cookie) => new QuarkShareApiService(cookie, { taskGapMs: 1 }),
    quarkRename: (cookie, file, name) => renameQuarkFile(new NativeHttpClient({ Cookie: cookie }), file, name),
    quarkFolderEntries: (cookie, fid, signal) => new QuarkFileBrowserService(cookie, FAST).getAllFolderContent(fid, false, signal),
    baiduTransfer: (cookie) => new BaiduTransferService(cookie, { ...FAST, ...NO_RETRY }),
    baiduShare: (cookie) => new BaiduShareApiService(cookie, { ...FAST, ...NO_RETRY }),
    baiduFolderEntries: (cookie, path, signal) => new BaiduFileBrowserService(cookie, FAST).getAllFolderContent(path, false, signal),
    xunleiLinkConvert: async (args) => {
      xunleiCalls.push({ ...args })
      return xunleiReply
    },
    xunleiShareNames: async () => [],
    xunleiFolderEntries: async () => [],
    xunleiShareFiles: async () => ({}),
  }
}

function service(accounts: { quark?: boolean; baidu?: boolean; xunlei?: string } = { quark: true, baidu: true }): LinkConvertService {
  return new LinkConvertService({
    credentials: { quark: accounts.quark ? s.cookie : null, baidu: accounts.baidu ? s.baiduUser.cookie : null, xunlei: accounts.xunlei ?? null },
    clients: clients(),
    now: () => 1000,
  })
}

function itemOf(svc: LinkConvertService, link: string, extra: Partial<LinkItem> = {}): LinkItem {
  return { ...svc.buildItems('', { importedRows: [{ originalUrl: link }] })[0], ...extra }
}

const quarkShares = () => s.quark.calls('/1/clouddrive/share')

beforeEach(() => {
  s = startFakeDrives()
  xunleiCalls.length = 0
  xunleiReply = {}
})
afterEach(stopFakeDrives)

describe('processLink for Quark', () => {
  it.each([
    ['with its pass code after a space', (url: string) => `${url} ab12`, 2],
    ['with a ?pwd= parameter', (url: string) => `${url}?pwd=ab12`, 2],
    ['without a pass code', (url: string) => url, 1],
  ])('saves a link %s into the target path and re-shares it', async (_case, written, urlType) => {
    const share = s.quark.addShare({ title: '电影', items: [{ name: '电影.mp4', size: 10 }], passcode: urlType === 2 ? 'ab12' : '' })
    const target = await new QuarkTransferService(s.cookie, FAST).createFolderPath('/转存/新')
    const svc = service()
    const link = written(s.quark.shareUrl(share))
    const result = await svc.processLink(itemOf(svc, link), { quarkTargetPath: '/转存/新', targetPath: '/', shareOptions: { custom_pwd: 'abcde', expire_days: 7 } })

    expect(result).toMatchObject({ success: true, message: '链接转换成功', originalUrl: link, originalTitle: '电影.mp4', remark: '已创建新副本' })
    expect(result.transferResult).toMatchObject({ diskType: 'quark', finalName: '电影.mp4', reusedExisting: false, createdNewCopy: true })
    const saved = s.quark.children('u1', target).map((node) => node.file_name)
    expect(saved).toEqual(['电影.mp4'])
    const sent = quarkShares()[0].body!
    expect(sent).toMatchObject({ url_type: urlType, expired_type: 1, fid_list: [s.quark.children('u1', target)[0].fid] })
    if (urlType === 1) expect(sent).not.toHaveProperty('passcode')
    else expect(sent.passcode).toMatch(/^[A-Za-z0-9]{4}$/)
    // The new link reads back as the user's share of the saved file.
    const shareResult = result.shareResult as { shareUrl: string; sharePassword: string }
    const info = await new QuarkTransferService(s.cookie, FAST).getShareInfo(shareResult.shareUrl, shareResult.sharePassword)
    expect(info.fileList.map((entry) => entry.file_name)).toEqual(['电影.mp4'])
  })

  it('re-shares a share that saves three entries as one share of the three', async () => {
    const share = s.quark.addShare({ title: '合集', items: files(3, 'ep') })
    const svc = service()
    const result = await svc.processLink(itemOf(svc, s.quark.shareUrl(share)), { targetPath: '/' })
    expect(result).toMatchObject({ success: true, message: '链接转换成功 (3个文件)' })
    expect(quarkShares()).toHaveLength(1)
    const sent = quarkShares()[0].body!
    expect(sent.fid_list).toHaveLength(3)
    expect(sent.title).toBe('ep-001.txt')
  })

  it.each([
    ['renamed', null, '新名字.mp4', undefined],
    ['refused as a same-name file', { status: 200, body: { status: 400, code: 23008, message: '存在同名文件' } }, '电影.mp4', '重命名失败：已存在同名文件（已继续分享原文件）'],
    ['refused otherwise', { status: 200, body: { status: 400, code: 1, message: '不行' } }, '电影.mp4', '重命名失败（已继续分享原文件）'],
  ])('shares the saved entry when it is %s', async (_case, failure, sharedName, remark) => {
    const share = s.quark.addShare({ title: '电影', items: [{ name: '电影.mp4', size: 10 }] })
    if (failure) s.quark.failNext('/1/clouddrive/file/rename', 1, failure.status, failure.body)
    const svc = service()
    const result = await svc.processLink(itemOf(svc, s.quark.shareUrl(share), { renameTo: '新名字.mp4' }), {})
    expect(result.success).toBe(true)
    expect(result.remark).toBe(remark ?? '已创建新副本')
    expect(s.quark.children('u1', '0').map((node) => node.file_name)).toEqual([sharedName])
    expect(quarkShares()[0].body!.title).toBe(sharedName)
  })

  it.each([
    ['no Quark account', { baidu: true }, null, '请先在设置中登录夸克网盘账号', {}],
    ['an aborted run', { quark: true }, 'aborted', '任务已停止', { cancelled: true }],
  ])('fails with %s without a request', async (_case, accounts, abort, message, stop) => {
    const share = s.quark.addShare({ title: 'x', items: files(1) })
    const controller = new AbortController()
    if (abort) controller.abort()
    const svc = service(accounts)
    const result = await svc.processLink(itemOf(svc, s.quark.shareUrl(share)), { signal: controller.signal })
    expect(result).toEqual({ success: false, originalUrl: s.quark.shareUrl(share), originalTitle: '', message, error: message, remark: message, ...stop })
    expect(s.quark.calls('/1/clouddrive/share/sharepage/token')).toHaveLength(0)
  })

  it('a stop during the share step, after the save landed, is sent with its answer unknown', async () => {
    const share = s.quark.addShare({ title: '电影', items: [{ name: '电影.mp4', size: 10 }] })
    const controller = new AbortController()
    const svc = new LinkConvertService({
      credentials: { quark: s.cookie },
      clients: {
        ...clients(),
        quarkShare: (cookie) => {
          const sharer = new QuarkShareApiService(cookie, { taskGapMs: 1 })
          return {
            shareFile: (entry, options) => {
              controller.abort()
              return sharer.shareFile(entry, options)
            },
            shareFiles: (fids, title, options) => sharer.shareFiles(fids, title, options),
          }
        },
      },
    })
    const result = await svc.processLink(itemOf(svc, s.quark.shareUrl(share)), { signal: controller.signal })
    expect(result).toMatchObject({ success: false, cancelled: true, sent: true })
    expect(s.quark.children('u1', '0').map((node) => node.file_name)).toEqual(['电影.mp4'])
  })

  it('reports a failed save with its error', async () => {
    const share = s.quark.addShare({ title: 'x', items: files(1) })
    s.quark.failNext('/1/clouddrive/share/sharepage/save', 1, 200, { status: 400, code: 41000, message: '容量不足' })
    const svc = service()
    const result = await svc.processLink(itemOf(svc, s.quark.shareUrl(share)), {})
    expect(result).toMatchObject({ success: false, message: '转存失败', error: expect.stringContaining('容量不足'), remark: expect.stringMatching(/^转存失败: .*容量不足/) })
    expect(quarkShares()).toHaveLength(0)
  })
})

describe('processLink for Baidu', () => {
  it('converts a share/init link with its code: verifies, saves into the target, shares with period 0', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'a.mp4', size: 5 }], pwd: 'ab12' })
    s.baidu.ensureFolder(s.baiduUser.uk, '/收')
    const svc = service()
    const link = `${s.baidu.config.web}/share/init?surl=${share.surl}&pwd=ab12`
    const result = await svc.processLink(itemOf(svc, link, { targetPath: '收' }), { shareOptions: { sharePassword: 'abcde', expire_days: 1 } })

    expect(result).toMatchObject({ success: true, duplicated: false, message: '链接转换成功', originalTitle: 'a.mp4' })
    expect(result.transferResult).toMatchObject({ diskType: 'baidu', resolvedBy: 'transferred_files', finalName: 'a.mp4', reusedExisting: false, createdNewCopy: true })
    expect(s.baidu.names(s.baiduUser.uk, '/收')).toEqual(['a.mp4'])
    expect(s.baidu.calls('/share/verify')[0].form).toMatchObject({ pwd: 'ab12' })
    const pset = s.baidu.calls('/share/pset')[0].form!
    expect(pset.period).toBe('0')
    expect(pset.pwd).toMatch(/^[a-z0-9]{4}$/)
    const shareResult = result.shareResult as { shareUrl: string; sharePassword: string }
    expect(shareResult.shareUrl).toContain(`?pwd=${pset.pwd}`)
  })

  it('shares several saved entries together under the share name, the period unchanged', async () => {
    const share = s.baidu.addShare({ items: files(2) })
    const svc = service()
    const result = await svc.processLink(itemOf(svc, s.baidu.shareUrl(share)), { baiduTargetPath: '/', shareOptions: { expire_days: 1, custom_pwd: 'k9z2' } })
    expect(result).toMatchObject({ success: true, message: '链接转换成功 (2个文件)', duplicated: false })
    const pset = s.baidu.calls('/share/pset')
    expect(pset).toHaveLength(1)
    expect(pset[0].form).toMatchObject({ period: '1', pwd: 'k9z2' })
    expect(JSON.parse(pset[0].form!.fid_list)).toHaveLength(2)
  })

  it('shares the existing file when the target already holds it', async () => {
    const share = s.baidu.addShare({ items: [{ name: 'a.mp4', size: 5 }] })
    const [existing] = s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'a.mp4', size: 5 }])
    const duplicate = { fs_id: existing.fs_id, server_filename: 'a.mp4', path: existing.path, isdir: 0, size: 5 }
    s.baidu.failNext('/share/transfer', 1, 200, { errno: 4, duplicated: { total: 1, list: [duplicate] } })
    const svc = service()
    const result = await svc.processLink(itemOf(svc, s.baidu.shareUrl(share)), {})
    expect(result).toMatchObject({ success: true, duplicated: true, message: '文件已存在于目标目录', remark: '已存在同名文件（使用原有文件分享）' })
    expect(result.transferResult).toMatchObject({ reusedExisting: true, createdNewCopy: false, finalFid: String(existing.fs_id) })
    expect(s.baidu.calls('/share/pset')[0].form!.fid_list).toBe(`[${existing.fs_id}]`)
  })

  it.each([
    ['no Baidu account', { quark: true }, (url: string) => url, '请先在设置中登录百度网盘账号'],
    ['a link of no share form', { baidu: true }, () => 'https://pan.baidu.com/disk/home', '无效的百度网盘分享链接: https://pan.baidu.com/disk/home'],
  ])('fails with %s', async (_case, accounts, written, message) => {
    const share = s.baidu.addShare({ items: files(1) })
    const svc = service(accounts)
    const item = { ...itemOf(svc, s.baidu.shareUrl(share)), originalUrl: written(s.baidu.shareUrl(share)) }
    expect(await svc.processLink(item, {})).toMatchObject({ success: false, message, error: message, remark: message })
  })
})

describe('what a conversion saved, as a task row keeps it', () => {
  const items = () => [{ name: '第一季', children: files(1) }, { name: 'a.mp4', size: 5 }]
  it.each([
    ['quark', () => s.quark.shareUrl(s.quark.addShare({ title: '合集', items: items() }))],
    ['baidu', () => s.baidu.shareUrl(s.baidu.addShare({ items: items() }))],
  ] as const)('is read back by %s: the saved folder as a folder, the file as a file', async (drive, shareUrl) => {
    const svc = service()
    const result = await svc.processLink(itemOf(svc, shareUrl()), { targetPath: '/' })
    expect(result.success).toBe(true)
    const stored = JSON.parse(JSON.stringify(result.transferResult)) as unknown
    const saved = driveModule(drive).linkConvert!.savedEntries!(stored).map((entry) => [entry.name, entry.isDirectory])
    expect(saved.sort()).toEqual([['a.mp4', false], ['第一季', true]])
  })
})

describe('processLink for Xunlei', () => {
  const XUNLEI = JSON.stringify({ accessToken: 'at', deviceId: 'dev', refreshToken: 'rt', userId: 'u' })
  const link = 'https://pan.xunlei.com/s/VNabc?pwd=x1y2#'

  it('passes the root and the new name, and appends the new pass code', async () => {
    xunleiReply = { success: true, share_url: 'https://pan.xunlei.com/s/VNnew', pass_code: 'q1w2', title: '剧集' }
    const svc = service({ xunlei: XUNLEI })
    const result = await svc.processLink(itemOf(svc, link, { renameTo: '新剧集', targetPath: '/' }), { xunleiTargetPath: 'folder9' })
    expect(xunleiCalls).toEqual([{ accessToken: 'at', deviceId: 'dev', shareUrl: link, passCode: '', parentId: '', title: '新剧集' }])
    expect(result).toMatchObject({ success: true, originalTitle: '剧集', shareResult: { success: true, shareUrl: 'https://pan.xunlei.com/s/VNnew?pwd=q1w2#', sharePassword: 'q1w2' } })
  })

  it.each([
    ['no Xunlei account', undefined, '请先在设置中登录迅雷网盘账号'],
    ['a credential without a device id', JSON.stringify({ accessToken: 'at' }), '迅雷凭证无效，请重新登录迅雷账号'],
  ])('fails with %s', async (_case, credential, message) => {
    const svc = service({ xunlei: credential })
    expect(await svc.processLink(itemOf(svc, link), {})).toMatchObject({ success: false, message })
    expect(xunleiCalls).toHaveLength(0)
  })

  it("reports the command's refusal", async () => {
    xunleiReply = { success: false, message: '分享已失效' }
    const svc = service({ xunlei: XUNLEI })
    expect(await svc.processLink(itemOf(svc, link), {})).toMatchObject({ success: false, message: '分享已失效', error: '分享已失效' })
  })
})

describe('scanning and running', () => {
  it.each([
    ['imported rows', '', { importedRows: [{ originalUrl: '  ' }, { originalUrl: ' https://pan.baidu.com/s/1ab ', targetPath: ' /电影 ', renameTo: '', remark: '备注' }] }, [{ id: 'link_1000_0', originalUrl: 'https://pan.baidu.com/s/1ab', linkType: 'baidu', targetPath: '/电影', remark: '备注' }]],
    ['text', 'x BAIDU/s/1bd\nhttps://pan.xunlei.com/s/VNa\nQUARK/s/qq1abcdef 提取码：ab12', {}, [
      // Found Quark links are written with "https:" and their code after a blank.
      { originalUrl: 'QUARK_HTTPS/s/qq1abcdef ab12', linkType: 'quark' },
      { originalUrl: 'BAIDU/s/1bd', linkType: 'baidu' },
      { originalUrl: 'https://pan.xunlei.com/s/VNa', linkType: 'xunlei' },
    ]],
  ])('finds the links of %s', async (_case, text, options, items) => {
    const hosts = (value: string) =>
      value.replace('QUARK_HTTPS', s.quark.config.web.replace(/^http:/, 'https:')).replace('QUARK', s.quark.config.web).replace('BAIDU', s.baidu.config.web)
    const scanned = []
    for await (const entry of service().scanTargets(hosts(text), options)) scanned.push(entry)
    const wanted = items.map((item) => expect.objectContaining({ ...item, originalUrl: hosts(item.originalUrl) }))
    expect(scanned).toEqual([{ type: 'scanned', items: wanted, progress: expect.anything() }])
  })

  it.each([
    ['imported rows without links', '', { importedRows: [{ originalUrl: '' }] }, '导入表格中未找到有效的网盘链接'],
    ['text without links', '没有链接', {}, '未识别到有效的网盘链接'],
  ])('answers %s with one error', async (_case, text, options, error) => {
    const scanned = []
    for await (const entry of service().scanTargets(text, options)) scanned.push(entry)
    expect(scanned).toEqual([{ type: 'error', error }])
  })

  it('converts every link of the text in order through the processor, and a stop ends the run', async () => {
    const shares = [s.quark.addShare({ title: 'a', items: files(1, 'a') }), s.quark.addShare({ title: 'b', items: files(1, 'b') })]
    const text = shares.map((share) => s.quark.shareUrl(share)).join('\n')
    const processor = createLinkConvertProcessor('quark', service())
    const seen: { fileId?: string; success?: boolean; error?: string }[] = []
    for await (const entry of processor.executeTargets(text, {})) {
      seen.push(entry.type === 'result' ? { fileId: entry.fileId, success: entry.success } : { error: (entry as { error: string }).error })
      processor.stop()
    }
    expect(seen).toEqual([{ fileId: 'link_1000_0', success: true }, { error: '任务已停止' }])
    // A later run gets a fresh signal.
    const again: boolean[] = []
    for await (const entry of processor.executeTargets(s.quark.shareUrl(shares[1]), {})) if (entry.type === 'result') again.push(entry.success)
    expect(again).toEqual([true])
  })

  it('executeTargetsStream needs a Quark account', async () => {
    const stream = service({ baidu: true }).executeTargetsStream('https://pan.quark.cn/s/abc', {})
    await expect(stream.next()).rejects.toThrow('请先在设置中登录夸克网盘账号')
  })

  it('executeTargetsStream yields one result per link', async () => {
    const share = s.quark.addShare({ title: 'a', items: files(1) })
    const results: ConversionResult[] = []
    for await (const entry of service().executeTargetsStream(`推荐 ${s.quark.shareUrl(share)}`, { quarkTargetPath: '0' })) {
      if (entry.type === 'result') results.push(entry.result)
    }
    expect(results).toHaveLength(1)
    expect(results[0].shareResult).toMatchObject({ success: true, shareUrl: expect.stringContaining('/s/') })
  })
})
