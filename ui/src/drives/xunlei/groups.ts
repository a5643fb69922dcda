// The Xunlei group services: management, chat and the bots' access, over
// XunleiGroupService (one per account). The service throws every refusal.
import { chatTime, obj, text } from '../common/groupValues'
import type { BotDriveAdapter, ChatLine, DriveGroups, GroupAccount, GroupChat, GroupManagement, IncomingMessage, KeywordWatch, SendResult } from '../groupContract'
import { parseXunleiCredential } from './credentialText'
import { XunleiGroupService, groupIdOf, type XunleiChatRecord } from './groupService'
import { XunleiShareListService } from './shareList'

const FAILED: SendResult = { ok: false, msgId: '' }

function hasRole(roles: unknown, role: string): boolean {
  return roles === role || (Array.isArray(roles) && roles.includes(role))
}

function timeOf(value: unknown): number {
  if (typeof value === 'string' && value !== '' && !Number.isFinite(Number(value))) {
    const parsed = Date.parse(value)
    return Number.isFinite(parsed) ? parsed : 0
  }
  return chatTime(value)
}

function line(record: XunleiChatRecord): ChatLine {
  const share = record.msgClass === 3
  const title = share ? obj(record.data).title : undefined
  const shareTitle = typeof title === 'string' ? title : undefined
  return {
    id: record.id,
    senderUid: record.sender,
    senderName: record.senderName,
    text: record.text || (share && shareTitle ? `[分享] ${shareTitle}` : ''),
    time: timeOf(record.createdAt),
    kind: share ? 'share' : record.msgClass === 1 || record.msgClass === 11 ? 'text' : 'other',
    ...(shareTitle !== undefined ? { shareTitle } : {}),
  }
}

const byTime = (a: ChatLine, b: ChatLine) => a.time - b.time

function management(service: XunleiGroupService): GroupManagement {
  return {
    caps: Object.freeze({ announce: true, link: true }),
    async listGroups() {
      return (await service.listGroups())
        .map((group) => {
          const id = groupIdOf(group)
          return { id, name: text(group.name) || text(group.group_name) || id }
        })
        .filter((group) => group.id !== '')
    },
    async listMembers(gid) {
      return (await service.listGroupMembers(gid)).map((member) => {
        const uid = text(member.user_id)
        return {
          uid,
          name: text(member.nickname) || uid,
          role: hasRole(member.roles, 'creator') ? '群主' : hasRole(member.roles, 'admin') ? '管理员' : '',
        }
      })
    },
    async kick(gid, uid) {
      await service.kickMembers(gid, [uid])
    },
    async setMuteAll(gid, on) {
      await service.setSilence(gid, on)
    },
    async rename(gid, name) {
      await service.updateGroup(gid, { name })
    },
    async setAnnounce(gid, announce) {
      await service.updateGroup(gid, { announce })
    },
    async getInviteLink(gid) {
      return text((await service.getGroupLink(gid)).link_url)
    },
  }
}

function chat(service: XunleiGroupService): GroupChat {
  return {
    pmSupported: true,
    privateHint: '',
    async listMessages(gid) {
      return (await service.pullGroupChatMessages(gid, { limit: 30, resetUnread: true })).map(line).sort(byTime)
    },
    async sendText(gid, text_) {
      return { ok: (await service.sendTextMessage(gid, text_)).ok }
    },
    async listMemberAvatars(gid) {
      try {
        return new Map((await service.listGroupMembers(gid)).map((member) => [text(member.user_id), text(member.avatar_url)] as [string, string]))
      } catch {
        return new Map()
      }
    },
    async listPrivateConversations() {
      return (await service.listPrivateSessions()).map((session) => {
        const group = obj(session.group)
        const uid = text(session.user_id)
        const record = obj(session.record)
        const isText = record.class === 1 || record.class === 11
        return {
          convId: groupIdOf(group),
          name: text(obj(session.friend).nick_name) || text(group.name) || uid,
          uid,
          lastText: isText ? text(record.content) : '',
          unread: Number(session.unread) || 0,
        }
      })
    },
    async listPrivateMessages(conv) {
      if (!conv.uid) return []
      return (await service.pullPrivateMessages(conv.uid, { limit: 50 })).map(line).sort(byTime)
    },
    async sendPrivate(conv, text_) {
      return { ok: (await service.sendPrivateText(conv.uid, text_, conv.convId)).ok }
    },
  }
}

function botAdapter(service: XunleiGroupService, account: GroupAccount): BotDriveAdapter {
  // Group id → the last record id seen.
  const positions = new Map<string, number>()
  const sendText = async (gid: string, text_: string): Promise<SendResult> => {
    try {
      return await service.sendTextMessage(gid, text_)
    } catch {
      return FAILED
    }
  }
  return {
    deliversPrivately: false,
    notifiesInviter: false,
    async selfUid() {
      return parseXunleiCredential(account.cookie).userId || text(account.userInfo?.userId)
    },
    async poll(group) {
      if (!group) return []
      const incoming: IncomingMessage[] = []
      for (const session of await service.listSessions()) {
        const gid = groupIdOf(session.group)
        const record = obj(session.record)
        if (!gid || session.record === undefined || session.record === null) continue
        const id = Number(record.id) || 0
        const before = positions.get(gid)
        positions.set(gid, Math.max(before ?? 0, id))
        if (before === undefined || id <= before || record.class !== 11) continue
        const sender = obj(session.sender)
        const from = text(record.sender) || text(sender.uid)
        incoming.push({
          channel: 'group',
          convId: gid,
          msgId: text(record.id),
          fromUid: from,
          fromName: text(sender.nick_name) || from,
          text: text(record.content),
        })
      }
      return incoming
    },
    async baseline() {
      const ids: string[] = []
      for (const session of await service.listSessions()) {
        const gid = groupIdOf(session.group)
        if (!gid) continue
        const id = Number(obj(session.record).id) || 0
        positions.set(gid, id)
        ids.push(String(id))
      }
      return ids
    },
    async sendText(channel, convId, text_) {
      return channel === 'group' ? sendText(convId, text_) : FAILED
    },
    async listGroups() {
      return (await service.listGroups()).map(groupIdOf).filter(Boolean)
    },
    async listMembers(gid) {
      return (await service.listGroupMembers(gid)).map((member) => {
        const uid = text(member.user_id)
        return { uid, name: text(member.nickname) || uid }
      })
    },
    async sendFiles(channel, convId, text_, fileIds, name) {
      if (channel !== 'group') return FAILED
      let share: { shareId: string; shareUrl: string } | null = null
      try {
        share = await service.createShare(fileIds, name)
        const sent = text_ ? await service.sendTextMessage(convId, text_) : { ok: true, msgId: '' }
        const card = await service.sendShareMessage(convId, {
          share_id: share.shareId,
          share_url: share.shareUrl,
          title: name,
          file_id: fileIds[0],
          kind: 'drive#file',
        })
        return { ...sent, msgIds: [card.msgId] }
      } catch {
        // No share, or no card: the files did not go out, whatever text did,
        // and a share made for them is not left public.
        if (share?.shareId) await new XunleiShareListService(account.cookie).deleteShare([share.shareId]).catch(() => {})
        return FAILED
      }
    },
  }
}

function keywordWatch(service: XunleiGroupService, gid: string): KeywordWatch {
  let lastId = 0
  const lastRecord = async () => {
    const session = (await service.listSessions()).find((entry) => groupIdOf(entry.group) === gid)
    return session && session.record ? { record: obj(session.record), sender: obj(session.sender) } : null
  }
  return {
    startLog: '迅雷群机器人启动',
    stopLog: '迅雷群机器人已停止',
    intervalMs: (requested) => Math.max(3000, requested ?? 6000),
    async baseline() {
      const last = await lastRecord()
      lastId = last ? Number(last.record.id) || 0 : 0
      return { ids: last ? [text(last.record.id)] : [], log: '已建立基线（历史不回复）' }
    },
    async read(handled) {
      const last = await lastRecord()
      if (!last) return []
      const id = Number(last.record.id) || 0
      if (id <= lastId) return []
      lastId = id
      const key = text(last.record.id)
      if (handled(key) || last.record.class !== 11) return []
      return [{ id: key, senderUid: text(last.record.sender), senderName: text(last.sender.nick_name), text: text(last.record.content) }]
    },
    hitLog: (keyword, message) => `命中「${keyword}」: ${message.text}`,
    async reply(text_) {
      const sent = await service.sendTextMessage(gid, text_)
      return { ok: sent.ok, msgId: sent.msgId, failure: '回复失败' }
    },
  }
}

export const xunleiGroups: DriveGroups = {
  management: (account) => management(new XunleiGroupService(account.cookie)),
  chat: (account) => chat(new XunleiGroupService(account.cookie)),
  botAdapter: (account) => botAdapter(new XunleiGroupService(account.cookie), account),
  keywordWatch: (account, gid) => keywordWatch(new XunleiGroupService(account.cookie), gid),
}

export { XunleiGroupService, groupIdOf } from './groupService'
