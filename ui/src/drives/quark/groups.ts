// The Quark group services: management, chat and the bots' access, over
// QuarkGroupService (one per account).
import { requireOk, chatTime, text } from '../common/groupValues'
import type {
  BotChannel,
  BotDriveAdapter,
  ChatLine,
  DriveGroups,
  GroupAccount,
  GroupChat,
  GroupManagement,
  IncomingMessage,
  KeywordWatch,
  SendResult,
} from '../groupContract'
import { CONV_TYPE, MSG_TYPE, QuarkGroupService, ROLE, type QuarkMessage, type QuarkResult } from './groupService'

const FAILED: SendResult = { ok: false, msgId: '' }

function check(answer: QuarkResult, label: string): void {
  requireOk(answer, label, `code=${answer.code}`)
}

function line(message: QuarkMessage): ChatLine {
  return {
    id: message.msgId,
    senderUid: message.senderUid,
    senderName: message.senderName,
    text: message.content,
    time: chatTime(message.msgTime),
    kind: message.msgType === MSG_TYPE.TEXT ? 'text' : 'other',
    ...(message.senderAvatar ? { avatar: message.senderAvatar } : {}),
  }
}

const byTime = (a: ChatLine, b: ChatLine) => a.time - b.time

function management(service: QuarkGroupService): GroupManagement {
  return {
    caps: Object.freeze({ announce: false, link: false }),
    async listGroups() {
      return (await service.listGroups()).map((group) => ({ id: group.convId, name: group.name })).filter((group) => group.id !== '')
    },
    async listMembers(gid) {
      return (await service.listMembers(gid)).map((member) => ({
        uid: member.uid,
        name: member.nickname || member.uid,
        role: member.role === ROLE.OWNER ? '群主' : member.role === ROLE.ADMIN ? '管理员' : '',
      }))
    },
    async kick(gid, uid) {
      check(await service.removeMember(gid, uid), '踢出失败')
    },
    async setMuteAll(gid, on) {
      check(await service.setMuteAll(gid, on), on ? '开启全员禁言失败' : '解除禁言失败')
    },
    async rename(gid, name) {
      check(await service.setConversationName(gid, name), '改名失败')
    },
    async setAnnounce() {
      throw new Error('夸克网页端暂不支持设置群公告')
    },
    async getInviteLink() {
      throw new Error('夸克暂不支持获取群链接')
    },
  }
}

function chat(service: QuarkGroupService): GroupChat {
  return {
    pmSupported: true,
    privateHint: '',
    async listMessages(gid) {
      return (await service.listMessages(gid, CONV_TYPE.GROUP, undefined, 50)).messages.map(line).sort(byTime)
    },
    async sendText(gid, text_) {
      return { ok: (await service.sendTextMessage(gid, text_)).ok }
    },
    async listMemberAvatars() {
      return new Map()
    },
    async listPrivateConversations() {
      return (await service.listConversations())
        .filter((conv) => conv.convType !== CONV_TYPE.GROUP)
        .map((conv) => ({ convId: conv.convId, name: conv.name || conv.convId, uid: '', lastText: '', unread: conv.unreadCount, convType: conv.convType }))
    },
    async listPrivateMessages(conv) {
      return (await service.listMessages(conv.convId, conv.convType ?? CONV_TYPE.SELF, undefined, 50)).messages.map(line).sort(byTime)
    },
    async sendPrivate(conv, text_) {
      return { ok: (await service.sendTextMessage(conv.convId, text_, conv.convType ?? CONV_TYPE.SELF)).ok }
    },
  }
}

function botAdapter(service: QuarkGroupService, account: GroupAccount): BotDriveAdapter {
  // Conversation id → the last position seen.
  const positions = new Map<string, string>()
  const typeOf = (channel: BotChannel, convType?: number) => convType ?? (channel === 'group' ? CONV_TYPE.GROUP : CONV_TYPE.SELF)
  const send = async (channel: BotChannel, convId: string, text_: string, convType?: number): Promise<SendResult> => {
    try {
      const sent = await service.sendTextMessage(convId, text_, typeOf(channel, convType))
      return { ok: sent.ok, msgId: sent.msgId }
    } catch {
      return FAILED
    }
  }
  return {
    deliversPrivately: false,
    notifiesInviter: false,
    async selfUid() {
      return text(account.userInfo?.userId ?? account.userInfo?.uid)
    },
    async poll(group, pm) {
      const incoming: IncomingMessage[] = []
      for (const conv of await service.listConversations()) {
        const isGroup = conv.convType === CONV_TYPE.GROUP
        if (isGroup ? !group : !pm) continue
        const known = positions.get(conv.convId)
        if (conv.unreadCount === 0 && known !== undefined) continue
        const { messages } = await service.listMessages(conv.convId, conv.convType, known || undefined, 30)
        let position = known ?? ''
        for (const message of messages) {
          if (message.msgPos <= position) continue
          position = message.msgPos
          if (message.msgType !== MSG_TYPE.TEXT) continue
          incoming.push({
            channel: isGroup ? 'group' : 'private',
            convId: conv.convId,
            convType: conv.convType,
            msgId: message.msgId,
            fromUid: message.senderUid,
            fromName: message.senderName,
            text: message.content,
          })
        }
        positions.set(conv.convId, position)
      }
      return incoming
    },
    async baseline() {
      const ids: string[] = []
      for (const conv of await service.listConversations()) {
        try {
          const { messages, nextPos } = await service.listMessages(conv.convId, conv.convType, undefined, 50)
          positions.set(conv.convId, nextPos)
          for (const message of messages) ids.push(message.msgId)
        } catch {
          // a conversation that cannot be read is polled from its start
        }
      }
      return ids
    },
    sendText: send,
    async listGroups() {
      return (await service.listGroups()).map((group) => group.convId).filter(Boolean)
    },
    async listMembers(gid) {
      return (await service.listMembers(gid)).map((member) => ({ uid: member.uid, name: member.nickname }))
    },
    async sendFiles(channel, convId, text_, fileIds, name, convType) {
      try {
        const head = text_ ? await send(channel, convId, text_, convType) : null
        const batch = await service.batchSendFiles(
          [convId],
          fileIds.map((fid) => ({ fid, name })),
          typeOf(channel, convType),
        )
        const posted = batch.sentMap[convId]
        const fileMsgIds = Array.isArray(posted) ? posted.map((id) => text(id)).filter(Boolean) : []
        return { ok: batch.ok, msgId: head?.msgId ?? '', msgIds: fileMsgIds }
      } catch {
        return FAILED
      }
    },
  }
}

function keywordWatch(service: QuarkGroupService, gid: string): KeywordWatch {
  let lastPos = ''
  return {
    startLog: '群机器人启动',
    stopLog: '群机器人已停止',
    intervalMs: (requested) => Math.max(2000, requested ?? 5000),
    async baseline() {
      const { messages } = await service.listMessages(gid, CONV_TYPE.GROUP, undefined, 50)
      for (const message of messages) if (message.msgPos > lastPos) lastPos = message.msgPos
      return { ids: messages.map((message) => message.msgId), log: `已建立基线（${messages.length} 条历史不回复）` }
    },
    async read(handled) {
      const { messages } = await service.listMessages(gid, CONV_TYPE.GROUP, lastPos || undefined, 50)
      const fresh = messages.filter((message) => !handled(message.msgId)).sort((a, b) => (a.msgPos < b.msgPos ? -1 : a.msgPos > b.msgPos ? 1 : 0))
      for (const message of fresh) if (message.msgPos > lastPos) lastPos = message.msgPos
      return fresh.map((message) => ({ id: message.msgId, senderUid: message.senderUid, senderName: message.senderName, text: message.content }))
    },
    hitLog: (keyword, message) => `命中「${keyword}」← ${message.senderName || message.senderUid}: ${message.text}`,
    async reply(text_) {
      const sent = await service.sendTextMessage(gid, text_, CONV_TYPE.GROUP)
      return { ok: sent.ok, msgId: sent.msgId, failure: `回复失败 code=${sent.code}` }
    },
  }
}

export const quarkGroups: DriveGroups = {
  management: (account) => management(new QuarkGroupService(account.cookie)),
  chat: (account) => chat(new QuarkGroupService(account.cookie)),
  botAdapter: (account) => botAdapter(new QuarkGroupService(account.cookie), account),
  keywordWatch: (account, gid) => keywordWatch(new QuarkGroupService(account.cookie), gid),
}

export { QuarkGroupService } from './groupService'
