// The Quark conversation client: groups ("conversations"), their messages,
// members and management, and the share messages of a group, on the social
// API host. Built from a slot's cookie; construction sends nothing.
import { endpoint, endpointHostPort } from '../../bridge/endpoints'
import { NativeHttpClient, newRequestId } from '../../bridge/http'
import { list, num, obj, text } from '../common/groupValues'

export const CONV_TYPE = Object.freeze({ GROUP: 2, SELF: 3 })
export const MSG_TYPE = Object.freeze({ TEXT: 0, NEW_FILE: 3, SELF_FILE: 30003, AIR_DROP: 30009 })
export const ROLE = Object.freeze({ OWNER: 9999999, ADMIN: 9999998, NORMAL: 0 })

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.18.0 Chrome/112.0.5615.165 Electron/24.1.3.8 Safari/537.36 Channel/pckk_other_ch'

export interface QuarkConversation {
  convId: string
  convType: number
  name: string
  unreadCount: number
}

export interface QuarkMessage {
  msgId: string
  msgPos: string
  msgType: number
  msgTime: number
  senderUid: string
  senderName: string
  senderAvatar: string
  content: string
  raw: Record<string, unknown>
}

export interface QuarkMember {
  uid: string
  nickname: string
  avatarUrl?: string
  role: number
  raw: Record<string, unknown>
}

export interface QuarkResult {
  ok: boolean
  code: number
  message: string
}

export interface QuarkGroupShare {
  msgPos: string
  msgTime: number
  title: string
  shareUrl: string
  pwdId: string
  shareId: string
  stoken: string
  firstFid: string
  fileNum: number
  saveAsStatus: number
  updatedAt: number
}

export interface CollectOptions {
  conversationId: string
  conversationType?: number
  lastMaxPos?: number
  maxPages?: number
  onLog?: (text: string, level: 'info') => void
  signal?: AbortSignal
}

function result(reply: unknown): QuarkResult {
  const record = obj(reply)
  const code = record.code === undefined || record.code === null ? -1 : num(record.code)
  return { ok: record.code === 0, code, message: text(record.message) }
}

function conversation(entry: unknown): QuarkConversation {
  const record = obj(entry)
  return {
    convId: text(record.conversation_id),
    convType: num(record.conversation_type ?? record.type),
    name: text(record.name) || text(record.share_name),
    unreadCount: num(record.unread_count),
  }
}

export function quarkMessage(entry: unknown): QuarkMessage {
  const record = obj(entry)
  const sender = obj(obj(obj(record.extra).custom_extra).send_user)
  return {
    msgId: text(record.store_msg_id) || text(record.msg_id),
    msgPos: text(record.msg_pos) || text(record.store_msg_id),
    msgType: num(record.msg_type),
    msgTime: num(record.msg_time),
    senderUid: text(record.send_user_id) || text(sender.user_id),
    senderName: text(sender.author_name),
    senderAvatar: text(sender.avatar_url),
    content: text(record.content),
    raw: record,
  }
}

function member(entry: unknown): QuarkMember {
  const record = obj(entry)
  const avatar = text(record.avatar_url)
  return {
    uid: text(record.user_id) || text(record.uid),
    nickname: text(record.author_name) || text(record.nickname) || text(record.name),
    ...(avatar ? { avatarUrl: avatar } : {}),
    role: record.role === undefined || record.role === null ? ROLE.NORMAL : num(record.role),
    raw: record,
  }
}

function groupShare(entry: unknown): QuarkGroupShare | null {
  const record = obj(entry)
  const share = obj(obj(obj(record.extra).custom_extra).share)
  const shareUrl = text(share.share_url)
  if (!shareUrl) return null
  return {
    msgPos: text(record.msg_pos),
    msgTime: num(record.msg_time),
    title: text(share.title) || text(record.content) || '未命名',
    shareUrl,
    pwdId: text(share.pwd_id),
    shareId: text(share.share_id),
    stoken: text(share.stoken),
    firstFid: text(share.first_fid),
    fileNum: num(share.file_num),
    saveAsStatus: num(share.save_as_status),
    updatedAt: num(share.updated_at),
  }
}

/** One Quark social client with its own HTTP client and cookie state. */
class QuarkSocialClient {
  protected readonly http: NativeHttpClient

  constructor(cookie: string) {
    this.http = new NativeHttpClient({
      Host: endpointHostPort('quark_api'),
      accept: 'application/json, text/plain, */*',
      'accept-language': 'zh-CN',
      'content-type': 'application/json;charset=UTF-8',
      origin: new URL(endpoint('quark_pan')).origin,
      referer: `${new URL(endpoint('quark_pan')).origin}/`,
      'user-agent': USER_AGENT,
      Cookie: cookie,
    })
  }

  protected get(path: string, query: Record<string, unknown> = {}): Promise<unknown> {
    return this.http.get(`${endpoint('quark_api')}${path}`, { params: { pr: 'ucpro', fr: 'pc', uc_param_str: '', ...query } })
  }

  protected post(path: string, body: Record<string, unknown>): Promise<unknown> {
    return this.http.post(`${endpoint('quark_api')}${path}`, { params: { pr: 'ucpro', fr: 'pc', uc_param_str: '' }, data: body })
  }
}

/** The share messages of groups, read page by page. */
class QuarkGroupSyncClient extends QuarkSocialClient {
  async listGroupShares(convId: string, convType: number = CONV_TYPE.GROUP, maxPos?: string) {
    const reply = obj(
      await this.post('/1/clouddrive/chat/conv/file/list', {
        conversation_type: convType,
        conversation_id: convId,
        order: 'desc',
        size: 50,
        fetch_save_as_status: 1,
        fetch_extra_msg_types: [MSG_TYPE.AIR_DROP],
        ...(maxPos ? { max_pos: maxPos } : {}),
      }),
    )
    const data = obj(reply.data)
    const items = list(data.list ?? data.msg_list).flatMap((entry) => groupShare(entry) ?? [])
    return { items, nextMaxPos: text(data.next_max_pos), isFinish: data.is_finish === true }
  }

  async collectNewShares(options: CollectOptions): Promise<{ newShares: QuarkGroupShare[]; newMaxPos: number }> {
    const lastMaxPos = options.lastMaxPos ?? 0
    const maxPages = options.maxPages ?? 20
    let running = lastMaxPos
    let cursor: string | undefined
    let boundary = false
    const collected: QuarkGroupShare[] = []
    for (let page = 0; page < maxPages && !boundary; page++) {
      if (options.signal?.aborted) throw new Error('操作已取消')
      const shares = await this.listGroupShares(options.conversationId, options.conversationType ?? CONV_TYPE.GROUP, cursor)
      if (shares.items.length === 0) break
      for (const item of shares.items) {
        const position = Number(item.msgPos) || 0
        running = Math.max(running, position)
        if (lastMaxPos > 0 && position <= lastMaxPos) {
          boundary = true
          continue
        }
        collected.push(item)
      }
      options.onLog?.(`已扫描第 ${page + 1} 页，累计新分享 ${collected.length} 个`, 'info')
      if (shares.isFinish || !shares.nextMaxPos) break
      cursor = shares.nextMaxPos
    }
    return { newShares: collected.reverse(), newMaxPos: running }
  }
}

export class QuarkGroupService extends QuarkSocialClient {
  private readonly sync: QuarkGroupSyncClient

  constructor(cookie: string) {
    super(cookie)
    this.sync = new QuarkGroupSyncClient(cookie)
  }

  listGroupShares(convId: string, convType?: number, maxPos?: string) {
    return this.sync.listGroupShares(convId, convType, maxPos)
  }

  collectNewShares(options: CollectOptions) {
    return this.sync.collectNewShares(options)
  }

  async listConversations(): Promise<QuarkConversation[]> {
    const reply = obj(await this.post('/1/clouddrive/chat/conv/list', {}))
    const data = obj(reply.data)
    return list(data.list ?? data.conversation_list).map(conversation).filter((entry) => entry.convId !== '')
  }

  async listGroups(): Promise<QuarkConversation[]> {
    const reply = obj(await this.post('/1/clouddrive/chat/conv/list', {}))
    const data = obj(reply.data)
    return list(data.list ?? data.conversation_list)
      .map((entry) => {
        const conv = conversation(entry)
        return obj(entry).conversation_type === undefined && obj(entry).type === undefined ? { ...conv, convType: CONV_TYPE.GROUP } : conv
      })
      .filter((entry) => entry.convType === CONV_TYPE.GROUP && entry.convId !== '')
  }

  async listMessages(convId: string, convType: number = CONV_TYPE.GROUP, lastPos?: string, size = 50) {
    const reply = obj(
      await this.post('/1/clouddrive/chat/conv/msg/list', {
        conversation_type: convType,
        conversation_id: convId,
        size,
        ...(lastPos ? { last_pos: lastPos } : {}),
      }),
    )
    const data = obj(reply.data)
    const messages = list(data.list ?? data.msg_list).map(quarkMessage)
    return { messages, nextPos: messages.length > 0 ? messages[messages.length - 1].msgPos : '', isFinish: data.is_finish === true }
  }

  async sendTextMessage(convId: string, text_: string, convType: number = CONV_TYPE.GROUP): Promise<QuarkResult & { msgId: string }> {
    const reply = await this.post('/1/clouddrive/chat/conv/msg/send', {
      conversation_type: convType,
      conversation_id: convId,
      content: text_,
      msg_type: MSG_TYPE.TEXT,
    })
    return { ...result(reply), msgId: text(obj(obj(obj(reply).data).msg).store_msg_id) }
  }

  async listMembers(convId: string, convType: number = CONV_TYPE.GROUP, page = 1, size = 50): Promise<QuarkMember[]> {
    const reply = obj(
      await this.get('/1/clouddrive/chat/conv/role/list', { conversation_type: convType, conversation_id: convId, page, size }),
    )
    return list(obj(reply.data).users).map(member)
  }

  async getConversationInfo(convId: string, convType: number = CONV_TYPE.GROUP): Promise<unknown> {
    const reply = obj(
      await this.get('/1/clouddrive/chat/conv/info', { conversation_type: convType, conversation_id: convId, fetch_role_cnt: 1 }),
    )
    return reply.data ?? null
  }

  async createGroup(name: string) {
    const reply = obj(await this.post('/1/clouddrive/chat/conv/create', { name, conversation_type: CONV_TYPE.GROUP }))
    const conv = obj(obj(reply.data).conversation)
    const returned = obj(reply.data).conversation !== undefined && obj(reply.data).conversation !== null
    return { ok: reply.code === 0 && returned, conversationId: text(conv.conversation_id), raw: reply }
  }

  async joinGroup(convId: string, convType: number = CONV_TYPE.GROUP): Promise<QuarkResult> {
    return result(await this.post('/1/clouddrive/chat/conv/join', { conversation_type: convType, conversation_id: convId }))
  }

  async leaveGroup(convId: string): Promise<QuarkResult> {
    return result(await this.post('/1/clouddrive/chat/conv/user/del', { conversation_id: convId, is_self: 1 }))
  }

  async removeMember(convId: string, uid: string): Promise<QuarkResult> {
    return result(await this.post('/1/clouddrive/chat/conv/user/del', { conversation_id: convId, is_self: 0, user_id_list: [uid] }))
  }

  async updateConversation(convId: string, fields: Record<string, unknown>, convType: number = CONV_TYPE.GROUP): Promise<QuarkResult> {
    return result(await this.post('/1/clouddrive/chat/conv/update', { conversation_type: convType, conversation_id: convId, ...fields }))
  }

  setMuteAll(convId: string, on: boolean): Promise<QuarkResult> {
    return this.updateConversation(convId, { all_mute: on ? 1 : 0 })
  }

  setConversationName(convId: string, name: string): Promise<QuarkResult> {
    return this.updateConversation(convId, { name })
  }

  async setAdmin(convId: string, uids: string[], add: boolean, convType: number = CONV_TYPE.GROUP): Promise<QuarkResult> {
    return result(
      await this.post('/1/clouddrive/chat/conv/role/update', {
        conversation_type: convType,
        conversation_id: convId,
        action: add ? 'add' : 'remove',
        ucidsList: uids,
        ...(add ? { role: ROLE.ADMIN } : {}),
      }),
    )
  }

  async getConversationConfig(convId: string, convType: number = CONV_TYPE.GROUP): Promise<unknown> {
    const reply = obj(await this.get('/1/clouddrive/chat/conv/config', { conversation_type: convType, conversation_id: convId }))
    return reply.data ?? null
  }

  async createInviteLink(convId: string, convType: number = CONV_TYPE.GROUP) {
    const reply = await this.post('/1/clouddrive/chat/conv/invite/create', { conversation_type: convType, conversation_id: convId, invite_type: 1 })
    const data = obj(obj(reply).data)
    return { ...result(reply), pwdId: text(data.pwd_id), chatUrl: text(data.chat_url) }
  }

  async deleteMessage(convId: string, storeMsgId: string, convType: number = CONV_TYPE.GROUP): Promise<QuarkResult> {
    return result(
      await this.post('/1/clouddrive/chat/conv/msg/del', { conversation_id: convId, conversation_type: convType, store_msg_id: storeMsgId }),
    )
  }

  async batchSendFiles(
    convIds: string[],
    files: { fid: string; name: string }[],
    convType: number = CONV_TYPE.GROUP,
    merge = false,
  ): Promise<QuarkResult & { sentMap: Record<string, unknown> }> {
    const groupId = newRequestId()
    const fileList = files.map((file) => ({
      fid: file.fid,
      content: file.name,
      client_extra: { local_msg_id: newRequestId(), group_id: groupId, device_model: 'PC' },
    }))
    const reply = await this.post('/1/clouddrive/chat/conv/msg/batch_send', {
      conversations: convIds.map((id) => ({ conversation_id: id, conversation_type: convType, file_list: fileList, merge_file: merge })),
    })
    const sent = obj(obj(reply).data).send_msg_map
    return { ...result(reply), sentMap: sent && typeof sent === 'object' ? (sent as Record<string, unknown>) : {} }
  }
}
