import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { quarkUserId } from '../../../fakes/quark/groups'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { QuarkGroupService } from './groupService'
import { quarkGroups } from './groups'

let s: FakeDriveSession
let convId: string
const account = () => ({ cookie: s.cookie, userInfo: null })

beforeEach(() => {
  s = startFakeDrives()
  s.quark.addUser('u2')
  convId = s.quark.groups.addConversation({ name: '资源群', owner: 'u1', members: ['u2'], names: { u1: '群主', u2: '小明' } }).conversation_id
})
afterEach(stopFakeDrives)

describe('Quark group requests', () => {
  it.each([
    ['listGroups', (q: QuarkGroupService) => q.listGroups(), 'POST', '/1/clouddrive/chat/conv/list', {}],
    ['listMessages', (q: QuarkGroupService) => q.listMessages(convId, 2, '000000000001', 20), 'POST', '/1/clouddrive/chat/conv/msg/list',
      { conversation_type: 2, size: 20, last_pos: '000000000001' }],
    ['sendTextMessage', (q: QuarkGroupService) => q.sendTextMessage(convId, '你好'), 'POST', '/1/clouddrive/chat/conv/msg/send',
      { conversation_type: 2, content: '你好', msg_type: 0 }],
    ['removeMember', (q: QuarkGroupService) => q.removeMember(convId, 'qu-u2'), 'POST', '/1/clouddrive/chat/conv/user/del',
      { is_self: 0, user_id_list: ['qu-u2'] }],
    ['setMuteAll', (q: QuarkGroupService) => q.setMuteAll(convId, true), 'POST', '/1/clouddrive/chat/conv/update', { conversation_type: 2, all_mute: 1 }],
    ['setAdmin', (q: QuarkGroupService) => q.setAdmin(convId, ['qu-u2'], true), 'POST', '/1/clouddrive/chat/conv/role/update',
      { action: 'add', ucidsList: ['qu-u2'], role: 9999998 }],
  ])('%s sends its request with the base query', async (_name, call, method, path, body) => {
    await call(new QuarkGroupService(s.cookie))
    const sent = s.quark.calls(path).at(-1)!
    expect(sent.method).toBe(method)
    expect(sent.query).toMatchObject({ pr: 'ucpro', fr: 'pc', uc_param_str: '' })
    expect(sent.body).toMatchObject(path.endsWith('/conv/list') ? body : { ...body, conversation_id: convId })
  })

  it('lists members with roles and batch-sends files with one group id for the call', async () => {
    const service = new QuarkGroupService(s.cookie)
    expect((await service.listMembers(convId)).map((m) => [m.uid, m.nickname, m.role])).toEqual([
      ['qu-u1', '群主', 9999999],
      ['qu-u2', '小明', 0],
    ])
    const sent = await service.batchSendFiles([convId], [{ fid: 'f1', name: 'a' }, { fid: 'f2', name: 'a' }])
    expect(sent.ok).toBe(true)
    const list = (s.quark.calls('/1/clouddrive/chat/conv/msg/batch_send')[0].body!.conversations as { file_list: { client_extra: { group_id: string; local_msg_id: string } }[] }[])[0].file_list
    expect(new Set(list.map((f) => f.client_extra.group_id)).size).toBe(1)
    expect(new Set(list.map((f) => f.client_extra.local_msg_id)).size).toBe(2)
  })
})

describe('Quark group management', () => {
  it('kicks and renames as owner; a member is refused with the reason', async () => {
    const owner = quarkGroups.management(account())
    expect(owner.caps).toEqual({ announce: false, link: false })
    await owner.rename(convId, '新群名')
    expect(await owner.listGroups()).toEqual([{ id: convId, name: '新群名' }])
    const member = quarkGroups.management({ cookie: '__pus=u2; __kp=k', userInfo: null })
    await expect(member.kick(convId, quarkUserId('u1'))).rejects.toThrow('踢出失败：无权限操作')
    await expect(member.setMuteAll(convId, true)).rejects.toThrow('开启全员禁言失败：无权限操作')
    await expect(owner.setAnnounce(convId, 'x')).rejects.toThrow('夸克网页端暂不支持设置群公告')
    await owner.kick(convId, quarkUserId('u2'))
    expect((await owner.listMembers(convId)).map((m) => m.uid)).toEqual([quarkUserId('u1')])
  })
})

describe('Quark chat', () => {
  it('lists group lines in time order and sends text that appears in the group', async () => {
    s.quark.groups.post(convId, 'u2', '有资源吗')
    const chat = quarkGroups.chat(account())
    expect(await chat.sendText(convId, '有的')).toEqual({ ok: true })
    const lines = await chat.listMessages(convId)
    expect(lines.map((l) => [l.senderName, l.text, l.kind])).toEqual([
      ['小明', '有资源吗', 'text'],
      ['群主', '有的', 'text'],
    ])
    expect(lines[0].time).toBeGreaterThan(1e12)
  })
})

describe('Quark bot adapter', () => {
  it('polls only messages after the baseline and moves its position', async () => {
    s.quark.groups.post(convId, 'u2', '旧消息')
    const adapter = quarkGroups.botAdapter(account())
    expect(await adapter.baseline(true, true)).toHaveLength(1)
    expect(await adapter.poll(true, true)).toEqual([])
    s.quark.groups.post(convId, 'u2', '我要 合集')
    const polled = await adapter.poll(true, true)
    expect(polled).toMatchObject([{ channel: 'group', convId, convType: 2, fromUid: 'qu-u2', fromName: '小明', text: '我要 合集' }])
    expect(await adapter.poll(true, true)).toEqual([])
    expect(await adapter.poll(false, true)).toEqual([])
  })
})
