// What a drive with a social layer (groups, chats, private messages) offers
// the shared group services: the adapters the Groups page and the bots use,
// built for one account. A drive without groups declares none.
import type { AccountUserInfo } from '../config/diskTypes'

/** The account the adapters act for: its stored credential text and user details. */
export interface GroupAccount {
  cookie: string
  userInfo: AccountUserInfo | null
}

export interface GroupEntry {
  id: string
  name: string
}

export interface GroupMemberEntry {
  uid: string
  name: string
  /** "群主", "管理员" or empty. */
  role: string
}

/** Group management of one account. Every refused action throws with its reason. */
export interface GroupManagement {
  readonly caps: { readonly announce: boolean; readonly link: boolean }
  listGroups(): Promise<GroupEntry[]>
  listMembers(gid: string): Promise<GroupMemberEntry[]>
  kick(gid: string, uid: string): Promise<void>
  setMuteAll(gid: string, on: boolean): Promise<void>
  rename(gid: string, name: string): Promise<void>
  setAnnounce(gid: string, text: string): Promise<void>
  getInviteLink(gid: string): Promise<string>
}

export interface ChatLine {
  id: string
  senderUid: string
  senderName: string
  text: string
  /** Milliseconds; 0 when the drive gives none. */
  time: number
  kind: 'text' | 'share' | 'other'
  avatar?: string
  shareTitle?: string
}

export interface PrivateConversation {
  convId: string
  name: string
  uid: string
  lastText: string
  unread: number
  convType?: number
}

/** Chat and private messages of one account. */
export interface GroupChat {
  readonly pmSupported: boolean
  /** A line shown above private messages (what the drive's private chat lacks); empty when none. */
  readonly privateHint: string
  listMessages(gid: string): Promise<ChatLine[]>
  sendText(gid: string, text: string): Promise<{ ok: boolean }>
  listMemberAvatars(gid: string): Promise<Map<string, string>>
  listPrivateConversations(): Promise<PrivateConversation[]>
  listPrivateMessages(conv: PrivateConversation): Promise<ChatLine[]>
  sendPrivate(conv: PrivateConversation, text: string): Promise<{ ok: boolean }>
}

export type BotChannel = 'group' | 'private'

/** A message the delivery bot may answer. */
export interface IncomingMessage {
  channel: BotChannel
  convId: string
  convType?: number
  msgId: string
  fromUid: string
  fromName: string
  text: string
}

export interface SendResult {
  ok: boolean
  msgId: string
  /** Every further message the send posted (files, cards). */
  msgIds?: string[]
}

/** The delivery bot's access to one drive account. Sending never throws: a failure is `ok` false. */
export interface BotDriveAdapter {
  /** A group request may be answered by private message to its sender (the channel setting applies). */
  readonly deliversPrivately: boolean
  /** The inviter of a claimed code hears of it by private message. */
  readonly notifiesInviter: boolean
  /** The account's own user id; empty when it cannot be learnt. */
  selfUid(): Promise<string>
  poll(group: boolean, pm: boolean): Promise<IncomingMessage[]>
  baseline(group: boolean, pm: boolean): Promise<string[]>
  sendText(channel: BotChannel, convId: string, text: string, convType?: number): Promise<SendResult>
  listGroups(): Promise<string[]>
  listMembers(gid: string): Promise<{ uid: string; name: string }[]>
  sendFiles(channel: BotChannel, convId: string, text: string, fileIds: string[], name: string, convType?: number): Promise<SendResult>
}

/** A group message as the keyword bot sees it. */
export interface KeywordMessage {
  id: string
  senderUid: string
  senderName: string
  text: string
}

/** How the keyword bot watches one group of a drive. */
export interface KeywordWatch {
  readonly startLog: string
  readonly stopLog: string
  /** The interval in ms for a requested one (absent: the drive's default). */
  intervalMs(requested?: number): number
  /** The ids that exist now, and the log line saying so. */
  baseline(): Promise<{ ids: string[]; log: string }>
  /**
   * Messages that may be new, oldest first; `handled` tells the ones already
   * seen (the drive may move its own position with them).
   */
  read(handled: (id: string) => boolean): Promise<KeywordMessage[]>
  /** The hit's log line. */
  hitLog(keyword: string, message: KeywordMessage): string
  /** Sends a reply in the group; `failure` is the log line of a refused send. */
  reply(text: string): Promise<{ ok: boolean; msgId: string; failure: string }>
}

/** A drive's group services, built for one account. */
export interface DriveGroups {
  management(account: GroupAccount): GroupManagement
  chat(account: GroupAccount): GroupChat
  botAdapter(account: GroupAccount): BotDriveAdapter
  keywordWatch(account: GroupAccount, gid: string): KeywordWatch
}
