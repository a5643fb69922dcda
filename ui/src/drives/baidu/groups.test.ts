import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeUser } from '../../../fakes/baidu/model'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduGroupService } from './groupService'
import { baiduGroups } from './groups'
import { baiduSyncEngine } from './syncEngine'

let s: FakeDriveSession
let other: FakeUser
let gid: string
const account = (user: FakeUser = s.baiduUser) => ({ cookie: user.cookie, userInfo: { uk: String(user.uk) } })

beforeEach(() => {
  s = startFakeDrives()
  other = s.baidu.addUser('u2')
  gid = s.baidu.groups.addGroup({ name: '百度资源群', owner: s.baiduUser.uk, members: [other.uk] }).gid
})
afterEach(() => {
  vi.useRealTimers()
  stopFakeDrives()
})

const BASE = { web: '1', clienttype: '0', app_id: '250528' }

describe('Baidu group requests', () => {
  it.each([
    ['listGroups', (b: BaiduGroupService) => b.listGroups(), 'GET', '/mbox/group/list', { ...BASE, start: '0', limit: '50', type: '0' }, null],
    ['listGroupUsers', (b: BaiduGroupService) => b.listGroupUsers(gid), 'POST', '/mbox/group/listuser', BASE, { gid: '<gid>', start: '0', limit: '50' }],
    ['pullGroupChatMessages', (b: BaiduGroupService) => b.pullGroupChatMessages(gid), 'POST', '/imbox/msg/pull', BASE,
      { pulltype: '1', sids: '["04_<gid>"]', needprofile: '1', identity: '0', new_share_notice: '1', showlink: 'true', showtransfer: '0' }],
    ['setGroupName', (b: BaiduGroupService) => b.setGroupName(gid, '新名'), 'GET', '/mbox/group/setinfo',
      { ...BASE, gid: '<gid>', modify_param: '{"name":"新名"}', bdstoken: '<bdstoken>' }, null],
    ['listSessions', (b: BaiduGroupService) => b.listSessions(), 'GET', '/mbox/msg/historysession', BASE, null],
  ])('%s', async (_name, call, method, path, query, form) => {
    await call(new BaiduGroupService(s.baiduUser.cookie))
    const sent = s.baidu.requests.filter((r) => r.path === path).at(-1)!
    const fill = (record: Record<string, string>) =>
      Object.fromEntries(Object.entries(record).map(([k, v]) => [k, v.replace('<gid>', gid).replace('<bdstoken>', s.baiduUser.bdstoken)]))
    expect(sent.method).toBe(method)
    expect(sent.query).toEqual(fill(query))
    if (form) expect(sent.form).toEqual(fill(form))
  })

  it('sends file ids as numbers where they convert, with message type 100, else type 1', async () => {
    const service = new BaiduGroupService(s.baiduUser.cookie)
    await service.sendGroupChatMessage(gid, '文件', ['123', 'x'])
    await service.sendGroupChatMessage(gid, '文字')
    const [withFiles, plain] = s.baidu.requests.filter((r) => r.path === '/imbox/msg/send').map((r) => JSON.parse(r.form!.data))
    expect(withFiles).toEqual({ send_type: 4, receiver: [gid], msg_type: 100, msg: '文件', fs_ids: [123, 'x'] })
    expect(plain.msg_type).toBe(1)
  })

  it('writes the broadcast data as text with trimmed, non-empty items', async () => {
    await new BaiduGroupService(s.baiduUser.cookie).broadcastMessage([' 1 ', '', '2'], ['9'], '你好', [])
    const sent = s.baidu.requests.find((r) => r.path === '/imbox/multimsg/task')!
    expect(sent.query.data).toBe('{"receiver_gid":[1,2],"receiver_uk":[9],"msg":"你好","fs_ids":[]}')
  })
})

describe('Baidu group management and chat', () => {
  it('a refused rename, kick or mute shows the reason; the owner succeeds', async () => {
    const member = baiduGroups.management(account(other))
    await expect(member.rename(gid, 'x')).rejects.toThrow('改名失败：无权限')
    await expect(member.kick(gid, String(s.baiduUser.uk))).rejects.toThrow('踢出失败：无权限')
    await expect(member.setMuteAll(gid, true)).rejects.toThrow('开启全员禁言失败：无权限')
    const owner = baiduGroups.management(account())
    await owner.setAnnounce(gid, '公告')
    await owner.kick(gid, String(other.uk))
    expect((await owner.listMembers(gid)).map((m) => m.uid)).toEqual([String(s.baiduUser.uk)])
    expect(await owner.getInviteLink(gid)).toContain(`/mbox/group/qrcode?web=1&clienttype=0&app_id=250528&gid=${gid}&bdstoken=`)
  })

  it('shows group lines in cursor order without times, shares by their first file', async () => {
    s.baidu.groups.post(gid, other.uk, '看这个', [77])
    const chat = baiduGroups.chat(account())
    await chat.sendText(gid, '收到')
    expect((await chat.listMessages(gid)).map((l) => [l.senderUid, l.text, l.kind, l.shareTitle, l.time])).toEqual([
      [String(other.uk), '看这个', 'share', 'file-77', 0],
      [String(s.baiduUser.uk), '收到', 'text', undefined, 0],
    ])
  })
})

describe('Baidu bot adapter', () => {
  it('knows its own uk and yields the latest message of a session only once', async () => {
    const adapter = baiduGroups.botAdapter(account())
    expect(await adapter.selfUid()).toBe(String(s.baiduUser.uk))
    s.baidu.groups.post(gid, other.uk, '旧')
    await adapter.baseline(true, true)
    expect(await adapter.poll(true, true)).toEqual([])
    s.baidu.groups.post(gid, other.uk, '签到')
    s.baidu.groups.whisper(other.uk, s.baiduUser.uk, '我要 合集')
    const polled = await adapter.poll(true, true)
    expect(polled.map((m) => [m.channel, m.convId, m.fromUid, m.text])).toEqual([
      ['group', gid, String(other.uk), '签到'],
      ['private', String(other.uk), String(other.uk), '我要 合集'],
    ])
    // However the bot trims its own memory, the same latest messages are not yielded again.
    expect(await adapter.poll(true, true)).toEqual([])
    expect((await adapter.sendText('private', String(other.uk), '好的')).ok).toBe(true)
  })
})

describe('Baidu group incremental transfer', () => {
  const NO_WAIT = { batchGapMs: 0, wait: async () => {} }
  const names = (path: string) => s.baidu.children(s.baiduUser.uk, path).map((node) => node.server_filename).sort()

  beforeEach(() => {
    s.baidu.addNodes(other.uk, '/a', [
      { name: 'top.mp4', size: 1 },
      { name: 'b', children: [{ name: 'c', children: [{ name: 'x.mp4', size: 1 }, { name: 'y.mp4', size: 1 }] }] },
    ])
    s.baidu.addNodes(other.uk, '/ab', [{ name: 'out.mp4', size: 1 }])
    s.baidu.addNodes(other.uk, '/a/dir', [{ name: 'inner.mp4', size: 1 }])
  })

  it('filters by source folder, keeps sub-folders, batches by message and reports the highest id', async () => {
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/top.mp4', '/a/b/c/x.mp4'])
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/b/c/y.mp4', '/ab/out.mp4', '/a/dir'])
    const logs: string[] = []
    const result = await new BaiduGroupService(s.baiduUser.cookie, NO_WAIT).groupIncrementalUpdate({
      gid,
      targetPath: '/收藏',
      sourceSharePath: 'a/',
      onLog: (text) => logs.push(text),
    })
    expect(result).toMatchObject({ success: true, syncType: 'group_incremental', transferredFiles: 3, failedFiles: 0, message: '本轮新增 3 个文件' })
    expect(result.newMaxId).toBe(Math.max(...s.baidu.groups.shared.map((entry) => entry.id)))
    expect(names('/收藏')).toEqual(['b', 'top.mp4'])
    expect(names('/收藏/b/c')).toEqual(['x.mp4', 'y.mp4'])
    // One message's files in two sub-folders are two batches; the second message's c file is a third.
    expect(s.baidu.requests.filter((r) => r.path === '/mbox/msg/transfer').map((r) => [r.form!.path, r.form!.fs_ids.split(',').length])).toEqual([
      ['/收藏', 1],
      ['/收藏/b/c', 1],
      ['/收藏/b/c', 1],
    ])
    expect(logs).toContain('转存成功: b/c/x.mp4')
  })

  it('stops at the old cursor, skips known files, and answers no update when nothing is new', async () => {
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/top.mp4'])
    const service = new BaiduGroupService(s.baiduUser.cookie, NO_WAIT)
    const first = await service.groupIncrementalUpdate({ gid, targetPath: '' })
    expect(first).toMatchObject({ transferredFiles: 1, newFsIds: [String(s.baidu.groups.shared[0].fsid)] })
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/b/c/x.mp4', '/a/b/c/y.mp4'])
    const known = String(s.baidu.groups.shared[1].fsid)
    const second = await service.groupIncrementalUpdate({ gid, targetPath: '根目录', lastMaxId: first.newMaxId, knownFsIds: [known] })
    expect(second).toMatchObject({ transferredFiles: 1, newFsIds: [String(s.baidu.groups.shared[2].fsid)] })
    expect(names('/c')).toEqual(['y.mp4'])
    expect(await service.groupIncrementalUpdate({ gid, targetPath: '/', lastMaxId: second.newMaxId })).toMatchObject({
      success: true,
      syncType: 'no_update',
      newMaxId: second.newMaxId,
      message: '暂无新增文件',
    })
  })

  it('a retry after a partly failed run saves only what is missing: no file twice', async () => {
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/top.mp4'])
    s.baidu.groups.shareFiles(gid, other.uk, ['/ab/out.mp4'])
    s.baidu.failNext('/mbox/msg/transfer', 1, 200, { errno: 2 })
    const service = new BaiduGroupService(s.baiduUser.cookie, NO_WAIT)
    const first = await service.groupIncrementalUpdate({ gid, targetPath: '/t' })
    expect(first).toMatchObject({ success: false, transferredFiles: 1, failedFiles: 1 })
    const logs: string[] = []
    // The cursor stayed where it was: both messages are read again.
    const retry = await service.groupIncrementalUpdate({ gid, targetPath: '/t', onLog: (text) => logs.push(text) })
    expect(retry).toMatchObject({ success: true, transferredFiles: 1, failedFiles: 0 })
    // Each file in a folder named for its source folder.
    expect([names('/t/a'), names('/t/ab')]).toEqual([['top.mp4'], ['out.mp4']])
    expect(logs).toContain('已存在，跳过: ab/out.mp4')
  })

  it('records a refused batch and goes on; an abort answers the error result with the old cursor', async () => {
    s.baidu.groups.shareFiles(gid, other.uk, ['/a/top.mp4'])
    s.baidu.groups.shareFiles(gid, other.uk, ['/ab/out.mp4'])
    s.baidu.failNext('/mbox/msg/transfer', 1, 200, { errno: 31066 })
    const service = new BaiduGroupService(s.baiduUser.cookie, NO_WAIT)
    const result = await service.groupIncrementalUpdate({ gid, targetPath: '/t' })
    expect(result).toMatchObject({ success: false, transferredFiles: 1, failedFiles: 1, errors: ['转存失败 errno=31066（1 个文件）'] })
    const controller = new AbortController()
    controller.abort()
    expect(await service.groupIncrementalUpdate({ gid, targetPath: '/t', lastMaxId: 7, signal: controller.signal })).toEqual({
      success: false,
      syncType: 'error',
      transferredFiles: 0,
      failedFiles: 0,
      newMaxId: 7,
      newFsIds: [],
      errors: ['操作已取消'],
      message: '操作已取消',
    })
  })

  it('a group task with a time range skips files shared before it and stops scanning there; 0 means no limit', async () => {
    const now = 1_800_000_000
    const day = 86_400
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(now * 1000)
    s.baidu.addNodes(other.uk, '/old', files(21, 'old'))
    s.baidu.groups.clock = now - 10 * day
    s.baidu.groups.shareFiles(gid, other.uk, files(21, 'old').map((file) => `/old/${file.name}`))
    s.baidu.groups.clock = now - 2 * day
    s.baidu.groups.shareFiles(gid, other.uk, ['/ab/out.mp4'])
    const memory = new MemoryConfig()
    memory.signIn('baidu', 1, s.baiduUser.cookie)
    installConfigService(memory)
    const engine = baiduSyncEngine(undefined, (cookie) => new BaiduGroupService(cookie, NO_WAIT))
    expect(await engine.prepare(1, { prompt: false })).toBeNull()
    const context = { slotId: 1, log: () => {}, show: () => {}, noteUpdatedFile: () => {}, shouldCancel: () => false, signal: new AbortController().signal }
    const run = (target: string, config: Record<string, unknown>) =>
      engine.runGroup!({ taskId: 't', shareUrl: '', targetPath: target, storedTarget: target, extractCode: '', sourceSharePath: '', groupId: gid, groupCursor: 0, config }, context)
    const recentPages = () => s.baidu.requests.filter((r) => r.path === '/imbox/file/recentv2').length

    const ranged = await run('/近三天', { sinceDays: 3 })
    expect(ranged).toMatchObject({ success: true, syncedFiles: 1, newMaxId: Math.max(...s.baidu.groups.shared.map((entry) => entry.id)) })
    // Without a source folder each file goes into a folder named after its sharer's folder.
    expect(names('/近三天')).toEqual(['ab'])
    expect(names('/近三天/ab')).toEqual(['out.mp4'])
    // The first page already reaches past the range, so the second is never asked for.
    expect(recentPages()).toBe(1)

    const before = recentPages()
    expect(await run('/全部', { sinceDays: 0 })).toMatchObject({ success: true, syncedFiles: 22 })
    expect(names('/全部')).toEqual(['ab', 'old'])
    expect(names('/全部/old')).toHaveLength(21)
    expect(recentPages() - before).toBe(2)
  })
})
