// The Quark social API of the fake drive: conversations (groups and private
// chats) with members, roles and messages. A user is named by its __pus
// cookie; its user id is "qu-" and the pus. Positions are fixed-width
// decimal texts, so they order as texts do. Only owners and admins change a
// group or remove others (code 41030 otherwise).
//
//   drive.groups.addConversation({ name: '资源群', owner: 'pus-1', members: ['pus-2'] })
import type { FakeReply } from '../common/wire'

export interface FakeConvMember {
  user_id: string
  author_name: string
  avatar_url: string
  role: number
}

export interface FakeConvMessage {
  store_msg_id: string
  msg_pos: string
  msg_type: number
  msg_time: number
  content: string
  send_user_id: string
  extra: Record<string, unknown>
}

export interface FakeConversation {
  conversation_id: string
  conversation_type: number
  name: string
  all_mute: number
  members: FakeConvMember[]
  messages: FakeConvMessage[]
  /** Per user id: the position read up to. */
  readUpTo: Map<string, string>
}

const OWNER = 9999999
const ADMIN = 9999998

function json(status: number, body: unknown): FakeReply {
  return { status, headers: { 'content-type': 'application/json;charset=UTF-8' }, body: JSON.stringify(body), set_cookies: [] }
}

const ok = (data: unknown) => json(200, { status: 200, code: 0, message: 'ok', data })
const refuse = (code: number, message: string) => json(200, { status: 200, code, message, data: null })

export const quarkUserId = (pus: string) => `qu-${pus}`

export class FakeQuarkGroups {
  readonly conversations = new Map<string, FakeConversation>()
  private counter = 0
  private position = 0
  /** Seconds of the next message. */
  clock = 1_700_000_000

  private nextPos(): string {
    return String(++this.position).padStart(12, '0')
  }

  addConversation(seed: { name: string; owner: string; members?: string[]; type?: number; names?: Record<string, string> }): FakeConversation {
    const id = `conv-${++this.counter}`
    const member = (pus: string, role: number): FakeConvMember => ({
      user_id: quarkUserId(pus),
      author_name: seed.names?.[pus] ?? `用户${pus}`,
      avatar_url: '',
      role,
    })
    const conv: FakeConversation = {
      conversation_id: id,
      conversation_type: seed.type ?? 2,
      name: seed.name,
      all_mute: 0,
      members: [member(seed.owner, OWNER), ...(seed.members ?? []).map((pus) => member(pus, 0))],
      messages: [],
      readUpTo: new Map(),
    }
    this.conversations.set(id, conv)
    return conv
  }

  /** Posts a message as the user (by pus); answers its store id. */
  post(convId: string, pus: string, content: string, msgType = 0, extra: Record<string, unknown> = {}): string {
    const conv = this.conversations.get(convId)
    if (!conv) throw new Error(`no conversation ${convId}`)
    const uid = quarkUserId(pus)
    const sender = conv.members.find((entry) => entry.user_id === uid)
    const id = `m-${++this.counter}`
    conv.messages.push({
      store_msg_id: id,
      msg_pos: this.nextPos(),
      msg_type: msgType,
      msg_time: this.clock++,
      content,
      send_user_id: uid,
      extra: { ...extra, custom_extra: { ...((extra.custom_extra as object) ?? {}), send_user: { user_id: uid, author_name: sender?.author_name ?? uid, avatar_url: '' } } },
    })
    return id
  }

  private mine(convId: unknown, uid: string): FakeConversation | null {
    const conv = this.conversations.get(String(convId))
    return conv && conv.members.some((entry) => entry.user_id === uid) ? conv : null
  }

  private manages(conv: FakeConversation, uid: string): boolean {
    return conv.members.some((entry) => entry.user_id === uid && (entry.role === OWNER || entry.role === ADMIN))
  }

  /** Answers a social API route for the user, or null when the path is none of them. */
  route(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, pus: string): FakeReply | null {
    if (!path.startsWith('/1/clouddrive/chat/')) return null
    const uid = quarkUserId(pus)
    const convId = body.conversation_id ?? query.conversation_id
    switch (`${method} ${path}`) {
      case 'POST /1/clouddrive/chat/conv/list': {
        const list = [...this.conversations.values()]
          .filter((conv) => conv.members.some((entry) => entry.user_id === uid))
          .map((conv) => {
            const read = conv.readUpTo.get(uid) ?? ''
            return {
              conversation_id: conv.conversation_id,
              conversation_type: conv.conversation_type,
              name: conv.name,
              unread_count: conv.messages.filter((message) => message.msg_pos > read && message.send_user_id !== uid).length,
            }
          })
        return ok({ list })
      }
      case 'POST /1/clouddrive/chat/conv/msg/list': {
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        const size = Number(body.size ?? 50)
        const after = typeof body.last_pos === 'string' ? body.last_pos : ''
        const newer = conv.messages.filter((message) => message.msg_pos > after)
        const list = after ? newer.slice(0, size) : newer.slice(-size)
        if (list.length > 0) conv.readUpTo.set(uid, list[list.length - 1].msg_pos)
        return ok({ list, is_finish: list.length === newer.length })
      }
      case 'POST /1/clouddrive/chat/conv/msg/send': {
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        if (conv.all_mute && !this.manages(conv, uid)) return refuse(41031, '全员禁言中')
        const id = this.post(conv.conversation_id, pus, String(body.content ?? ''), Number(body.msg_type ?? 0))
        return ok({ msg: { store_msg_id: id } })
      }
      case 'POST /1/clouddrive/chat/conv/msg/batch_send': {
        const sent: Record<string, string[]> = {}
        for (const entry of (body.conversations as Record<string, unknown>[]) ?? []) {
          const conv = this.mine(entry.conversation_id, uid)
          if (!conv) return refuse(41004, 'conversation not found')
          sent[conv.conversation_id] = ((entry.file_list as Record<string, unknown>[]) ?? []).map((file) =>
            this.post(conv.conversation_id, pus, String(file.content ?? ''), 3, { fid: file.fid }),
          )
        }
        return ok({ send_msg_map: sent })
      }
      case 'POST /1/clouddrive/chat/conv/file/list': {
        // The conversation's share messages, newest first, one page.
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        const size = Number(body.size ?? 50)
        const before = typeof body.max_pos === 'string' ? body.max_pos : ''
        const shares = conv.messages.filter((message) => (message.extra.custom_extra as Record<string, unknown>)?.share && (!before || message.msg_pos < before)).reverse()
        const page = shares.slice(0, size)
        return ok({ list: page, is_finish: page.length === shares.length, next_max_pos: page.length < shares.length ? page[page.length - 1].msg_pos : '' })
      }
      case 'GET /1/clouddrive/chat/conv/role/list': {
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        return ok({ users: conv.members })
      }
      case 'POST /1/clouddrive/chat/conv/user/del': {
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        if (body.is_self === 1) {
          conv.members = conv.members.filter((entry) => entry.user_id !== uid)
          return ok({})
        }
        if (!this.manages(conv, uid)) return refuse(41030, '无权限操作')
        const gone = ((body.user_id_list as string[]) ?? []).map(String)
        conv.members = conv.members.filter((entry) => !gone.includes(entry.user_id))
        return ok({})
      }
      case 'POST /1/clouddrive/chat/conv/update': {
        const conv = this.mine(convId, uid)
        if (!conv) return refuse(41004, 'conversation not found')
        if (!this.manages(conv, uid)) return refuse(41030, '无权限操作')
        if (typeof body.name === 'string') conv.name = body.name
        if (body.all_mute !== undefined) conv.all_mute = Number(body.all_mute)
        return ok({})
      }
      default:
        return refuse(404, `unknown ${method} ${path}`)
    }
  }
}

/** The control route's group commands (serve.ts). */
export function groupControl(groups: FakeQuarkGroups, command: Record<string, unknown>): unknown {
  switch (command.op) {
    case 'addConversation': {
      const conv = groups.addConversation({
        name: String(command.name),
        owner: String(command.owner),
        members: (command.members as string[]) ?? [],
        type: command.type as number | undefined,
        names: command.names as Record<string, string> | undefined,
      })
      return { convId: conv.conversation_id }
    }
    case 'postMessage':
      return { msgId: groups.post(String(command.convId), String(command.pus), String(command.content)) }
    case 'postShare':
      return {
        msgId: groups.post(String(command.convId), String(command.pus), String(command.title), 3, {
          custom_extra: { share: { share_url: String(command.shareUrl), title: String(command.title) } },
        }),
      }
    case 'conversation': {
      const conv = groups.conversations.get(String(command.convId))
      return conv ? { name: conv.name, members: conv.members, messages: conv.messages } : null
    }
    default:
      throw new Error(`unknown op ${String(command.op)}`)
  }
}
