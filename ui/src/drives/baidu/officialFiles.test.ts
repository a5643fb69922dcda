import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { MemorySlotStore } from '../testing/baiduSlots'
import { FAST, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { formatBaiduErrno, errorToText, baseName } from './errno'
import { AUTHORISATION_EXPIRED, BaiduOfficialFileService, renameBaiduFile, storeTokenSource } from './officialFiles'

let s: FakeDriveSession
let store: MemorySlotStore
const client = (slot?: number) => new BaiduOfficialFileService(slot, { ...FAST, tokens: storeTokenSource(() => store) })

beforeEach(() => {
  s = startFakeDrives()
  store = new MemorySlotStore().signIn(s.baiduUser)
})
afterEach(stopFakeDrives)

describe('Baidu errno texts', () => {
  it.each([
    [[12, { action: '删除', detailErrno: -9 }], '删除失败：文件或目录不存在'],
    [[99999, {}], '操作失败（错误码 99999）'],
    [[undefined, {}], '操作失败（未知错误）'],
    [[-9, { scope: 'share' as const }], '访问密码错误'],
    [[-9, { scope: 'file' as const }], '文件或目录不存在'],
    [[-6, { action: '分享', scope: 'share' as const }], '分享失败：登录授权已失效，请在「账户管理」重新完成「开放平台授权」'],
    [[110, { action: '分享', fallbackMsg: '次数太多' }], '分享失败：次数太多（错误码 110）'],
    [[12, { action: '重命名' }], '重命名失败：当前目录已存在同名文件'],
  ])('formats %j as %s', ([errno, options], text) => {
    expect(formatBaiduErrno(errno, options as object)).toBe(text)
  })

  it('reads the text of any thrown value and the last segment of a local path', () => {
    expect([new Error('a'), 'b', { message: 'c' }, { error: 'd' }, 42, null].map(errorToText)).toEqual(['a', 'b', 'c', 'd', '未知错误', '未知错误'])
    expect(['C:\\x\\y.txt', '/a/b/', 'only', '///'].map(baseName)).toEqual(['y.txt', 'b', 'only', '///'])
  })
})

describe('Baidu open-platform file client', () => {
  it('refreshes an expired token once, stores the new pair in the slot and repeats the request', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'a.txt', size: 3 }])
    s.baidu.expireAccessToken(s.baiduUser.uk)
    const names = (await client().list('/')).map((entry) => entry.server_filename)
    expect(names).toEqual(['a.txt'])
    expect(store.slots[0]).toMatchObject({ credentials: { accessToken: 'at-u1-2', refreshToken: 'rt-u1-2' } })
    const tokens = s.baidu.calls('/rest/2.0/xpan/file', 'list').map((call) => call.query.access_token)
    expect(tokens).toEqual(['at-u1-1', 'at-u1-2'])
    expect(s.ipc.argsOf('baidu_oauth_refresh_token')).toEqual([{ refreshToken: 'rt-u1-1' }])
  })

  it('fails with the re-authorise text when the refresh yields nothing', async () => {
    s.baidu.expireAccessToken(s.baiduUser.uk)
    store.slots[0].credentials = { ...store.slots[0].credentials, refreshToken: 'unknown' }
    await expect(client().quota()).rejects.toThrow(AUTHORISATION_EXPIRED)
    await expect(client(2).list('/')).rejects.toThrow('请先在「账户管理」对该百度账号完成「开放平台授权」')
  })

  it('retries a listing through five passing server errors, never a seventh time, and not at all for other errnos', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'x', children: [] }])
    s.baidu.failNext('/rest/2.0/xpan/file#list', 5, 502, { error: 'bad gateway' })
    expect(await client().list('/')).toHaveLength(1)
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list')).toHaveLength(6)

    s.baidu.failNext('/rest/2.0/xpan/file#list', 6, 503, {})
    await expect(client().list('/')).rejects.toThrow(/^列目录失败 \[\/\]：HTTP 503/)
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list')).toHaveLength(12)

    s.baidu.failNext('/rest/2.0/xpan/file#list', 1, 200, { errno: -7 })
    await expect(client().list('/')).rejects.toThrow('列目录失败 [/]：文件名含非法字符，或无权访问该文件')
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'list')).toHaveLength(13)
    expect(await client().list('/missing')).toEqual([])
  })

  it('repeats a busy file-manager call three times and then reports errno 111 as a retryable failure', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'a.txt' }])
    s.baidu.busyReplies = 4
    const reply = await client().deleteFiles(['/a.txt'])
    expect(reply).toMatchObject({ errno: 111, retryable: true })
    expect(s.baidu.calls('/rest/2.0/xpan/file', 'filemanager')).toHaveLength(4)
    expect(s.baidu.find(s.baiduUser.uk, '/a.txt')).toBeDefined()
    // Later, the drive takes it.
    expect(await client().deleteFiles(['/a.txt'])).toMatchObject({ errno: 0 })
    expect(s.baidu.find(s.baiduUser.uk, '/a.txt')).toBeUndefined()
  })

  it('takes a repeat answered -9 after a busy rename as the rename done', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'old.txt' }])
    s.baidu.busyReplies = 1
    s.baidu.busyDoesWork = true
    const answer = await renameBaiduFile(client(), { path: '/old.txt', filename: 'old.txt' }, 'new.txt')
    expect(answer).toMatchObject({ success: true, message: '重命名成功' })
    expect(s.baidu.names(s.baiduUser.uk, '/')).toEqual(['new.txt'])
    const failed = await renameBaiduFile(client(), { path: '/gone.txt', filename: 'gone.txt' }, 'x')
    expect(failed).toMatchObject({ success: false, message: '重命名失败：文件或目录不存在', error: 'errno: -9' })
  })

  it('creates folders (an existing one counts), searches and reads the quota', async () => {
    const official = client()
    expect(await official.createFolder('/新 建/子')).toBe(true)
    expect(await official.createFolder('/新 建/子')).toBe(true)
    expect(s.baidu.find(s.baiduUser.uk, '/新 建/子')?.isdir).toBe(1)
    expect((await official.search('子')).map((entry) => entry.path)).toEqual(['/新 建/子'])
    expect(await official.quota()).toEqual({ total: 2 * 1024 ** 4, used: 1024 ** 3, free: 2 * 1024 ** 4 - 1024 ** 3 })
  })
})
