// The Xunlei group client: every call goes through the native
// `xunlei_chitchat_request`, which signs it with the account's tokens and a
// captcha token. Built from the slot's credential text (a JSON record).
import { command } from './commands'
import { endpointHost } from '../../bridge/endpoints'
import { list, obj, text } from '../common/groupValues'
import { parseXunleiCredential } from './credentialText'

type Json = Record<string, unknown>

export interface XunleiChatRecord {
  id: string
  groupId: string
  sender: string
  senderName: string
  msgClass: number | null
  text: string
  type: number | null
  data: unknown
  rawContent: string
  createdAt?: unknown
}

export interface XunleiGroupShare {
  shareUrl: string
  shareId: string
  title: string
  recordId: number
  fileId: string
  isFolder: boolean
}

export interface ShareCard {
  share_id: string
  share_url: string
  title: string
  icon?: string
  kind?: string
  file_id?: string
  file_size?: string
  create_time?: number
}

/** The id of a group object: its `group_id`, else its `id`, as text. */
export function groupIdOf(group: unknown): string {
  const record = obj(group)
  return text(record.group_id ?? record.id)
}

export function parseRecord(entry: unknown, reply: Json, askedGid: string): XunleiChatRecord {
  const record = obj(entry)
  const sender = text(record.sender)
  const msgClass = typeof record.class === 'number' ? record.class : null
  const content = text(record.content)
  let type: number | null = null
  let data: unknown = null
  if (msgClass === 3) {
    try {
      const card = obj(JSON.parse(content))
      type = typeof card.type === 'number' ? card.type : null
      data = card.data ?? null
    } catch {
      // a card that does not parse has no type or data
    }
  }
  return {
    id: text(record.id),
    groupId: text(record.group_id) || askedGid,
    sender,
    senderName: text(obj(obj(reply.user_info)[sender]).nick_name),
    msgClass,
    text: msgClass === 1 || msgClass === 11 ? content : '',
    type,
    data,
    rawContent: content,
    ...(record.created_at !== undefined ? { createdAt: record.created_at } : {}),
  }
}

const asNumber = (id: string) => Number(id)

export class XunleiGroupService {
  private readonly accessToken: string
  private readonly deviceId: string

  constructor(cookie: string) {
    const credential = parseXunleiCredential(cookie)
    this.accessToken = credential.accessToken
    this.deviceId = credential.deviceId
  }

  async request(method: 'GET' | 'POST', path: string, options: { query?: Record<string, unknown>; body?: unknown } = {}): Promise<Json> {
    if (!this.accessToken || !this.deviceId) throw new Error('迅雷凭证缺失，请重新登录迅雷账号')
    const query = Object.entries(options.query ?? {})
      .filter(([, value]) => value !== null && value !== undefined)
      .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
      .join('&')
    const body = options.body === undefined ? '' : JSON.stringify(options.body)
    const reply = await command('xunlei_chitchat_request', { accessToken: this.accessToken, deviceId: this.deviceId, method, path, query, body })
    let parsed: unknown
    try {
      parsed = JSON.parse(reply)
    } catch {
      throw new Error(`迅雷群组接口返回非 JSON（${endpointHost('xunlei_chat')}）：${[...reply].slice(0, 120).join('')}`)
    }
    const record = obj(parsed)
    if (typeof record.error === 'string' && record.error !== '') throw new Error(text(record.error_description) || record.error)
    if (typeof record.result === 'string' && record.result.toLowerCase() !== 'ok') {
      throw new Error(text(record.message) || `迅雷群组接口失败 result=${record.result}`)
    }
    return record
  }

  async listSessions(limit = 100): Promise<Json[]> {
    return list((await this.request('GET', 'group/sessions', { query: { begin: 0, end: 0, limit } })).sessions).map(obj)
  }

  async listGroups(): Promise<Json[]> {
    return (await this.listSessions()).map((session) => obj(session.group)).filter((group) => groupIdOf(group) !== '')
  }

  async listGroupShares(gid: string, limit = 200): Promise<XunleiGroupShare[]> {
    const records = await this.pullGroupChatMessages(gid, { limit, resetUnread: false })
    const seen = new Set<string>()
    const shares: XunleiGroupShare[] = []
    for (const record of records) {
      if (record.msgClass !== 3 || record.type !== 7 || !record.data) continue
      const card = obj(record.data)
      const url = text(card.share_url)
      if (!url) continue
      const key = text(card.share_id) || url
      if (seen.has(key)) continue
      seen.add(key)
      shares.push({
        shareUrl: url,
        shareId: text(card.share_id),
        title: text(card.title) || '分享',
        recordId: Number(record.id) || 0,
        fileId: text(card.file_id),
        isFolder: text(card.kind).includes('folder'),
      })
    }
    return shares.sort((a, b) => b.recordId - a.recordId)
  }

  async listGroupShareFiles(gid: string, limit = 20): Promise<unknown[]> {
    const reply = await this.request('GET', 'share/share_files_list', {
      query: { group_id: asNumber(gid), limit, thumbnail_size: 'large', with_source: 'subscribe' },
    })
    return list(reply.share_list)
  }

  async listShareUsers(gid: string, limit = 20): Promise<unknown[]> {
    return list((await this.request('GET', 'share/query_share_users', { query: { group_id: gid, limit } })).share_user_list)
  }

  async getGroupInfo(gid: string): Promise<Json> {
    return obj((await this.request('POST', 'v1/group/query', { body: { group_id: asNumber(gid) } })).data)
  }

  async listGroupMembers(gid: string): Promise<Json[]> {
    return list((await this.request('POST', 'v1/group/member/query', { body: { group_id: asNumber(gid) } })).members).map(obj)
  }

  async getGroupLink(gid: string): Promise<Json> {
    return obj((await this.request('GET', 'v1/group/link', { query: { group_id: gid } })).data)
  }

  async getSilenceList(): Promise<unknown[]> {
    return list((await this.request('GET', 'v1/silence/list')).data)
  }

  inviteMembers(gid: string, uids: string[]): Promise<Json> {
    return this.request('POST', 'v1/group/member/invite', { body: { group_id: asNumber(gid), user_ids: uids.map(String) } })
  }

  async kickMembers(gid: string, uids: string[]): Promise<Json> {
    let last: Json = {}
    for (const uid of uids) {
      last = await this.request('POST', 'v1/group/member/kick', { body: { group_id: asNumber(gid), user_id: asNumber(uid) } })
    }
    return last
  }

  setSilence(gid: string, enable: boolean): Promise<Json> {
    return this.request('POST', 'v1/silence/flag', { body: { enable, group_id: asNumber(gid), user_id: 0 } })
  }

  updateGroup(gid: string, changes: { name?: string; announce?: string }): Promise<Json> {
    return this.request('POST', 'v1/group/update', {
      body: {
        group_id: asNumber(gid),
        ...(changes.name !== undefined ? { group_name: changes.name } : {}),
        ...(changes.announce !== undefined ? { announce: changes.announce } : {}),
      },
    })
  }

  async pullGroupChatMessages(
    gid: string,
    options: { begin?: number; end?: number; limit?: number; resetUnread?: boolean } = {},
  ): Promise<XunleiChatRecord[]> {
    const reply = await this.request('GET', 'group/records', {
      query: {
        group_id: gid,
        begin: options.begin ?? 0,
        end: options.end ?? 0,
        limit: options.limit ?? 30,
        reset_unread: options.resetUnread === false ? 0 : 1,
      },
    })
    return list(reply.records).map((record) => parseRecord(record, reply, gid))
  }

  async postRecord(gid: string, content: string, msgClass: number): Promise<{ ok: true; msgId: string }> {
    const reply = await this.request('POST', 'group/record', {
      body: { user_id: 0, content, extra_id: String(Date.now()), class: msgClass, group_id: asNumber(gid) },
    })
    return { ok: true, msgId: text(obj(reply.record).id) }
  }

  sendTextMessage(gid: string, textValue: string) {
    return this.postRecord(gid, textValue, 11)
  }

  sendShareMessage(gid: string, share: ShareCard) {
    const content = JSON.stringify({
      type: 7,
      data: {
        share_id: share.share_id,
        share_url: share.share_url,
        title: share.title,
        icon: share.icon ?? '',
        kind: share.kind ?? 'drive#file',
        file_id: share.file_id ?? '',
        file_size: share.file_size ?? '',
        create_time: share.create_time ?? 0,
        share_file_id: 0,
        sub_files: [],
        status: 0,
        share_status_msg: '',
      },
    })
    return this.postRecord(gid, content, 3)
  }

  async createShare(fileIds: string[], title: string): Promise<{ shareId: string; shareUrl: string; passCode: string }> {
    const reply = (await command('xunlei_create_share', {
      accessToken: this.accessToken,
      deviceId: this.deviceId,
      fileIds,
      expirationDays: '-1',
      restoreLimit: '-1',
      title,
    })) as Json
    if (reply.success !== true || !text(reply.share_url)) throw new Error(text(reply.message) || '迅雷创建分享失败')
    return { shareId: text(reply.share_id), shareUrl: text(reply.share_url), passCode: text(reply.pass_code) }
  }

  async getUnreadDetail(): Promise<Json> {
    return obj((await this.request('GET', 'unread-detail')).detail)
  }

  async listInvitations(): Promise<unknown[]> {
    const reply = await this.request('GET', 'invitation/list', {
      query: { class: 'group', offset: 0, size: 0, status: 'receive', type: 'receive' },
    })
    return list(reply.data)
  }

  async listPrivateSessions(limit = 100): Promise<Json[]> {
    return (await this.listSessions(limit)).filter((session) => (text(session.user_id) || '0') !== '0')
  }

  async pullPrivateMessages(uid: string, options: { begin?: number; end?: number; limit?: number; resetUnread?: boolean } = {}) {
    const reply = await this.request('GET', 'one-to-one/records', {
      query: {
        user_id: uid,
        offset: 0,
        begin: options.begin ?? 0,
        end: options.end ?? 0,
        limit: options.limit ?? 30,
        reset_unread: options.resetUnread === false ? 0 : 1,
      },
    })
    return list(reply.records).map((record) => parseRecord(record, reply, uid))
  }

  async ensureOneToOneGroup(uid: string): Promise<string> {
    const reply = await this.request('POST', 'v1/group/build', { body: { invite_user_list: [asNumber(uid)], type: 'one' } })
    const data = reply.data
    const holder = data !== null && typeof data === 'object' ? obj(data) : reply
    const group = holder.group !== null && typeof holder.group === 'object' ? holder.group : holder
    return groupIdOf(group)
  }

  async sendPrivateText(uid: string, textValue: string, convId?: string): Promise<{ ok: true; msgId: string }> {
    const groupId = convId && convId !== '0' ? convId : await this.ensureOneToOneGroup(uid)
    const reply = await this.request('POST', 'group/record', {
      body: { user_id: asNumber(uid), content: textValue, extra_id: String(Date.now()), class: 11, group_id: groupId ? asNumber(groupId) : 0 },
    })
    return { ok: true, msgId: text(obj(reply.record).id) }
  }
}
