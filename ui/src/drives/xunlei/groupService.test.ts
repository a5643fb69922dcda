import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { XunleiGroupService, parseRecord } from './groupService'

const COOKIE = JSON.stringify({ accessToken: 'at', deviceId: 'dev', refreshToken: 'rt', userId: 'u1' })
let ipc: RecordingIpc
let reply: string

beforeEach(() => {
  reply = '{"result":"ok"}'
  ipc = installRecordingIpc()
  ipc.reply('xunlei_chitchat_request', () => reply)
})
afterEach(uninstallRecordingIpc)

describe('Xunlei group transport', () => {
  it.each([
    ['{"result":"OK","sessions":[]}', null],
    ['{"error":"unauthenticated","error_description":"token expired"}', 'token expired'],
    ['{"error":"captcha_invalid"}', 'captcha_invalid'],
    ['{"result":"fail","message":"无权限"}', '无权限'],
    ['{"result":"fail"}', '迅雷群组接口失败 result=fail'],
    ['<html>bad gateway</html>', '迅雷群组接口返回非 JSON（api-group-pan.xunlei.com）：<html>bad gateway</html>'],
  ])('reply %s', async (text, error) => {
    reply = text
    const call = new XunleiGroupService(COOKIE).listSessions()
    if (error === null) await expect(call).resolves.toEqual([])
    else await expect(call).rejects.toThrow(error)
  })

  it('encodes the query, sends the body as JSON text and ids as numbers', async () => {
    await new XunleiGroupService(COOKIE).pullGroupChatMessages('42', { resetUnread: false })
    await new XunleiGroupService(COOKIE).kickMembers('42', ['7', '8'])
    expect(ipc.argsOf('xunlei_chitchat_request')).toEqual([
      { accessToken: 'at', deviceId: 'dev', method: 'GET', path: 'group/records', query: 'group_id=42&begin=0&end=0&limit=30&reset_unread=0', body: '' },
      { accessToken: 'at', deviceId: 'dev', method: 'POST', path: 'v1/group/member/kick', query: '', body: '{"group_id":42,"user_id":7}' },
      { accessToken: 'at', deviceId: 'dev', method: 'POST', path: 'v1/group/member/kick', query: '', body: '{"group_id":42,"user_id":8}' },
    ])
  })

  it('keeps share cards with a link, first of each share, newest first', async () => {
    const card = (id: string, share: string, url: string) => ({ id, class: 3, content: JSON.stringify({ type: 7, data: { share_id: share, share_url: url, title: '', kind: 'drive#folder' } }) })
    reply = JSON.stringify({
      result: 'ok',
      records: [card('1', 's1', 'https://x/s/1'), card('2', 's1', 'https://x/s/1b'), card('3', '', ''), card('5', 's2', 'https://x/s/2'), { id: '6', class: 11, content: 'hi' }],
    })
    expect(await new XunleiGroupService(COOKIE).listGroupShares('42')).toEqual([
      { shareUrl: 'https://x/s/2', shareId: 's2', title: '分享', recordId: 5, fileId: '', isFolder: true },
      { shareUrl: 'https://x/s/1', shareId: 's1', title: '分享', recordId: 1, fileId: '', isFolder: true },
    ])
  })

  it('reads records: text of classes 1 and 11, cards of class 3, the sender name from user_info', () => {
    const reply_ = { user_info: { '9': { nick_name: '阿九' } } }
    expect(parseRecord({ id: 1, class: 11, content: 'hi', sender: 9 }, reply_, 'g')).toMatchObject({ id: '1', groupId: 'g', senderName: '阿九', text: 'hi', type: null })
    expect(parseRecord({ id: 2, class: 3, content: 'not json' }, reply_, 'g')).toMatchObject({ text: '', type: null, data: null })
  })

  it('fails every call without a credential', async () => {
    await expect(new XunleiGroupService('not json').getGroupInfo('1')).rejects.toThrow('迅雷凭证缺失，请重新登录迅雷账号')
    expect(ipc.calls).toEqual([])
  })
})
