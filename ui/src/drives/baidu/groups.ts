// The Baidu group services: management, chat and the bots' access, over
// BaiduGroupService (one per account).
import { requireOk, text } from '../common/groupValues'
import type { BotDriveAdapter, ChatLine, DriveGroups, GroupAccount, GroupChat, GroupManagement, IncomingMessage, KeywordWatch, SendResult } from '../groupContract'
import { BaiduGroupService, type BaiduChatMessage } from './groupService'

const FAILED: SendResult = { ok: false, msgId: '' }

function check(answer: { ok: boolean; errno: number; message: string }, label: string): void {
  requireOk(answer, label, `errno=${answer.errno}`)
}

function line(message: BaiduChatMessage): ChatLine {
  const shared = message.files.length > 0
  return {
    id: message.msgid || `b_${message.cursor}`,
    senderUid: message.fromUk,
    senderName: message.displayName,
    text: message.msg,
    time: 0,
    kind: shared ? 'share' : 'text',
    ...(shared ? { shareTitle: message.files[0].serverFilename } : {}),
  }
}

function management(service: BaiduGroupService): GroupManagement {
  return {
    caps: Object.freeze({ announce: true, link: true }),
    async listGroups() {
      return (await service.listGroups()).map((group) => ({ id: group.gid, name: group.name })).filter((group) => group.id !== '')
    },
    async listMembers(gid) {
      return (await service.listGroupUsers(gid, 0, 50)).map((user) => ({ uid: user.uk, name: user.uname || user.uk, role: '' }))
    },
    async kick(gid, uid) {
      check(await service.removeMembers(gid, [uid]), '踢出失败')
    },
    async setMuteAll(gid, on) {
      check(await service.setGroupMuteAll(gid, on), on ? '开启全员禁言失败' : '解除禁言失败')
    },
    async rename(gid, name) {
      check(await service.setGroupName(gid, name), '改名失败')
    },
    async setAnnounce(gid, announce) {
      check(await service.setGroupAnnounce(gid, announce), '设置公告失败')
    },
    getInviteLink: (gid) => service.getGroupQrcodeUrl(gid),
  }
}

function chat(service: BaiduGroupService): GroupChat {
  return {
    pmSupported: true,
    privateHint: '百度私聊仅支持查看最新一条与发送',
    async listMessages(gid) {
      return (await service.pullGroupChatMessages(gid)).sort((a, b) => a.cursor - b.cursor).map(line)
    },
    async sendText(gid, text_) {
      return { ok: (await service.sendGroupChatMessage(gid, text_)).ok }
    },
    async listMemberAvatars(gid) {
      try {
        return new Map((await service.listGroupUsers(gid, 0, 200)).map((user) => [user.uk, user.photo] as [string, string]))
      } catch {
        return new Map()
      }
    },
    async listPrivateConversations() {
      return (await service.listSessions())
        .filter((session) => session.kind === 'private')
        .map((session) => ({
          convId: session.convId,
          name: session.fromName || session.name || session.convId,
          uid: session.fromUk || session.convId,
          lastText: session.msg,
          unread: 0,
        }))
    },
    async listPrivateMessages(conv) {
      if (!conv.lastText) return []
      return [{ id: `pm_${conv.convId}`, senderUid: conv.uid, senderName: conv.name, text: conv.lastText, time: 0, kind: 'text' }]
    },
    async sendPrivate(conv, text_) {
      return { ok: (await service.sendPrivateMessage(conv.convId, text_)).ok }
    },
  }
}

function botAdapter(service: BaiduGroupService, account: GroupAccount): BotDriveAdapter {
  // Session → the id of its latest message already yielded: only the
  // latest message of a session is ever seen, so this keeps it from being
  // yielded again however the bot trims its own memory.
  const lastYielded = new Map<string, string>()
  const keyOf = (kind: string, convId: string) => `${kind}:${convId}`
  return {
    deliversPrivately: true,
    notifiesInviter: true,
    async selfUid() {
      return text(account.userInfo?.uk)
    },
    async poll(group, pm) {
      const incoming: IncomingMessage[] = []
      for (const session of await service.listSessions()) {
        if (session.kind === 'group' ? !group : !pm) continue
        if (session.msgType !== 1 || !session.msgid) continue
        const key = keyOf(session.kind, session.convId)
        if (lastYielded.get(key) === session.msgid) continue
        lastYielded.set(key, session.msgid)
        incoming.push({
          channel: session.kind,
          convId: session.convId,
          msgId: session.msgid,
          fromUid: session.fromUk,
          fromName: session.fromName || session.name,
          text: session.msg,
        })
      }
      return incoming
    },
    async baseline() {
      const sessions = await service.listSessions()
      for (const session of sessions) if (session.msgid) lastYielded.set(keyOf(session.kind, session.convId), session.msgid)
      return sessions.map((session) => session.msgid).filter(Boolean)
    },
    async sendText(channel, convId, text_) {
      try {
        const sent = channel === 'group' ? await service.sendGroupChatMessage(convId, text_) : await service.sendPrivateMessage(convId, text_)
        return { ok: sent.ok, msgId: sent.msgId }
      } catch {
        return FAILED
      }
    },
    async listGroups() {
      return (await service.listGroups()).map((group) => group.gid).filter(Boolean)
    },
    async listMembers(gid) {
      return (await service.listGroupUsers(gid)).map((user) => ({ uid: user.uk, name: user.uname }))
    },
    async sendFiles(channel, convId, text_, fileIds) {
      try {
        const sent =
          channel === 'group' ? await service.sendGroupChatMessage(convId, text_, fileIds) : await service.sendPrivateMessage(convId, text_, fileIds)
        return { ok: sent.ok, msgId: sent.msgId }
      } catch {
        return FAILED
      }
    },
  }
}

function keywordWatch(service: BaiduGroupService, gid: string): KeywordWatch {
  return {
    startLog: '百度群机器人启动',
    stopLog: '百度群机器人已停止',
    intervalMs: (requested) => Math.max(3000, requested ?? 6000),
    async baseline() {
      const messages = await service.pullGroupChatMessages(gid)
      return { ids: messages.map((message) => message.msgid), log: `已建立基线（${messages.length} 条历史不回复）` }
    },
    async read(handled) {
      return (await service.pullGroupChatMessages(gid))
        .filter((message) => !handled(message.msgid) && message.msgType !== 103)
        .sort((a, b) => a.cursor - b.cursor)
        .map((message) => ({ id: message.msgid, senderUid: message.fromUk, senderName: message.displayName, text: message.msg }))
    },
    hitLog: (keyword, message) => `命中「${keyword}」← ${message.senderName || message.senderUid}: ${message.text}`,
    async reply(text_) {
      const sent = await service.sendGroupChatMessage(gid, text_)
      return { ok: sent.ok, msgId: sent.msgId, failure: '回复失败' }
    },
  }
}

export const baiduGroups: DriveGroups = {
  management: (account) => management(new BaiduGroupService(account.cookie)),
  chat: (account) => chat(new BaiduGroupService(account.cookie)),
  botAdapter: (account) => botAdapter(new BaiduGroupService(account.cookie), account),
  keywordWatch: (account, gid) => keywordWatch(new BaiduGroupService(account.cookie), gid),
}

export { BaiduGroupService } from './groupService'
