// The Baidu group and message client: groups, their chat and members,
// management, sessions and private messages, on the drive's web host.
// Built from a slot's web cookie; construction sends nothing.
import { endpoint, endpointHostPort } from '../../bridge/endpoints'
import { NativeHttpClient } from '../../bridge/http'
import { list, num, obj, text } from '../common/groupValues'
import { fetchBdstoken } from './bdstoken'
import { APP_ID } from './common'
import { BaiduGroupSyncClient, type GroupIncrementalOptions, type GroupSyncTiming } from './groupSync'

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Safari/537.36'
const BASE = Object.freeze({ web: '1', clienttype: '0', app_id: APP_ID })
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded' }

export interface BaiduGroup {
  gid: string
  gnum: string
  name: string
  uk: string
  avatarUrl?: string
}

export interface BaiduMemberPreview {
  uk: string
  uname: string
  photo: string
}

export interface BaiduChatFile {
  fsId: string
  serverFilename: string
  path: string
  isdir: boolean
}

export interface BaiduChatMessage {
  msgid: string
  cursor: number
  fromUk: string
  displayName: string
  msg: string
  msgType: number
  sessionId: string
  files: BaiduChatFile[]
}

export interface BaiduSession {
  sid: string
  kind: 'group' | 'private'
  convId: string
  name: string
  fromUk: string
  fromName: string
  msg: string
  msgType: number
  msgid: string
  time: number
}

export interface BaiduSendResult {
  ok: boolean
  msgId: string
  errno: number
}

export const sessionIdOf = (gid: string) => `04_${gid}`

function decoded(value: unknown): string {
  const raw = text(value)
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}

function errnoOf(reply: Record<string, unknown>): number {
  return reply.errno === undefined || reply.errno === null ? -1 : num(reply.errno)
}

function preview(entry: unknown): BaiduMemberPreview {
  const record = obj(entry)
  return { uk: text(record.uk), uname: text(record.uname), photo: text(record.photo) }
}

function chatMessage(entry: unknown, gid: string): BaiduChatMessage {
  const record = obj(entry)
  return {
    msgid: text(record.msgid),
    cursor: num(record.cursor),
    fromUk: text(record.from_uk),
    displayName: text(record.displayname),
    msg: text(record.msg),
    msgType: num(record.msgtype),
    sessionId: text(record.sessionid) || sessionIdOf(gid),
    files: list(record.filelist ?? record.files).map((file) => {
      const f = obj(file)
      return { fsId: text(f.fs_id), serverFilename: text(f.server_filename), path: decoded(f.path), isdir: text(f.isdir) === '1' }
    }),
  }
}

function session(entry: unknown): BaiduSession {
  const record = obj(entry)
  const gid = text(record.gid)
  const isGroup = gid !== '' && gid !== '0'
  return {
    sid: isGroup ? sessionIdOf(gid) : '',
    kind: isGroup ? 'group' : 'private',
    convId: isGroup ? gid : text(record.uk) || text(record.from_uk),
    name: text(record.name) || text(record.nick_name),
    fromUk: text(record.from_uk),
    fromName: text(record.from_uname) || text(record.nick_name) || text(record.name),
    msg: text(record.msg),
    msgType: num(record.msg_type),
    msgid: text(record.msgid),
    time: num(record.time),
  }
}

function form(fields: Record<string, unknown>): string {
  return new URLSearchParams(Object.entries(fields).map(([key, value]) => [key, String(value)])).toString()
}

/** A file id as the send API takes it: a number when it converts to a non-zero one. */
function fsIdValue(id: string): number | string {
  const n = Number(id)
  return Number.isFinite(n) && n !== 0 ? n : id
}

const listText = (items: string[]) => `[${items.map((item) => item.trim()).filter(Boolean).join(',')}]`

export class BaiduGroupService {
  private readonly http: NativeHttpClient
  private bdstoken: string | null = null
  private readonly sync: BaiduGroupSyncClient

  constructor(cookie: string, timing: GroupSyncTiming = {}) {
    this.http = new NativeHttpClient({ Cookie: cookie, Host: endpointHostPort('baidu_pan'), 'User-Agent': USER_AGENT })
    this.sync = new BaiduGroupSyncClient(cookie, timing)
  }

  listGroupShareMessages(gid: string, limit?: number, desc?: boolean) {
    return this.sync.listGroupShareMessages(gid, limit, desc)
  }

  listGroupFolderContent(gid: string, fromUk: string, msgId: string, fsId: string, page?: number, num_?: number) {
    return this.sync.listGroupFolderContent(gid, fromUk, msgId, fsId, page, num_)
  }

  listGroupRecent(gid: string, page?: number) {
    return this.sync.listGroupRecent(gid, page)
  }

  transferGroupFile(fromUk: string, msgId: string, path: string, fsIds: string[], gid: string) {
    return this.sync.transferGroupFile(fromUk, msgId, path, fsIds, gid)
  }

  ensureFolder(path: string) {
    return this.sync.ensureFolder(path)
  }

  groupIncrementalUpdate(options: GroupIncrementalOptions) {
    return this.sync.groupIncrementalUpdate(options)
  }

  private url(path: string): string {
    return `${endpoint('baidu_pan')}${path}`
  }

  private async get(path: string, query: Record<string, unknown>): Promise<Record<string, unknown>> {
    return obj(await this.http.get(this.url(path), { params: { ...BASE, ...query } }))
  }

  private async postForm(path: string, query: Record<string, unknown>, fields: Record<string, unknown>): Promise<Record<string, unknown>> {
    return obj(await this.http.post(this.url(path), { params: query, body: form(fields), headers: FORM }))
  }

  async getBdsToken(): Promise<string> {
    if (this.bdstoken) return this.bdstoken
    this.bdstoken = await fetchBdstoken(this.http, ['bdstoken'])
    return this.bdstoken
  }

  async listGroups(start = 0, limit = 50): Promise<BaiduGroup[]> {
    const groups: BaiduGroup[] = []
    let at = start
    for (let request = 0; request < 100; request++) {
      const reply = await this.get('/mbox/group/list', { start: at, limit, type: '0' })
      if (reply.errno !== 0 || !Array.isArray(reply.records)) break
      const page = reply.records as unknown[]
      if (page.length === 0) break
      for (const entry of page) {
        const record = obj(entry)
        const avatar = text(record.avatarurl ?? record.avatar_url)
        groups.push({
          gid: text(record.gid),
          gnum: text(record.gnum),
          name: text(record.name),
          uk: text(record.uk),
          ...(avatar ? { avatarUrl: avatar } : {}),
        })
      }
      if (page.length < limit) break
      at += limit
    }
    return groups
  }

  async getGroupInfo(gid: string) {
    const reply = await this.get('/mbox/group/getinfo', { gid })
    const first = list(reply.records)[0]
    if (reply.errno !== 0 || first === undefined) return null
    const record = obj(first)
    return {
      gid: text(record.gid) || gid,
      gnum: text(record.gnum),
      name: text(record.name),
      gdesc: text(record.gdesc),
      announce: text(record.announce),
      ctime: num(record.ctime),
      ownerUk: text(record.uk),
      ownerName: text(record.uname),
      members: list(record.photoinfo).map(preview),
    }
  }

  async listGroupMembers(gid: string, start = 0, limit = 30): Promise<BaiduMemberPreview[]> {
    const reply = await this.get('/mbox/group/listmember', { gid, start, limit })
    return list(obj(list(reply.records)[0]).photoinfo).map(preview)
  }

  async pullGroupChatMessages(gid: string): Promise<BaiduChatMessage[]> {
    const reply = await this.postForm('/imbox/msg/pull', BASE, {
      pulltype: '1',
      sids: JSON.stringify([sessionIdOf(gid)]),
      needprofile: '1',
      identity: '0',
      new_share_notice: '1',
      showlink: 'true',
      showtransfer: '0',
    })
    return list(reply.sessions).flatMap((entry) => list(obj(entry).msgrecord).map((record) => chatMessage(record, gid)))
  }

  async listGroupUsers(gid: string, start = 0, limit = 50) {
    const reply = await this.postForm('/mbox/group/listuser', BASE, { gid, start, limit })
    if (reply.errno !== 0) return []
    return list(reply.records ?? reply.list).map((entry) => {
      const record = obj(entry)
      return {
        uk: text(record.uk) || text(record.uid),
        uname: text(record.uname) || text(record.nick_name) || text(record.name),
        photo: text(record.photo) || text(record.avatar_url),
      }
    })
  }

  private async send(sendType: number, receiver: string, textValue: string, fsIds: string[]): Promise<BaiduSendResult> {
    const data = {
      send_type: sendType,
      receiver: [receiver],
      msg_type: fsIds.length > 0 ? 100 : 1,
      msg: textValue,
      fs_ids: fsIds.map(fsIdValue),
    }
    const reply = await this.postForm('/imbox/msg/send', BASE, { data: JSON.stringify(data) })
    return { ok: reply.errno === 0, msgId: text(reply.msg_id), errno: errnoOf(reply) }
  }

  sendGroupChatMessage(gid: string, textValue: string, fsIds: string[] = []): Promise<BaiduSendResult> {
    return this.send(4, gid, textValue, fsIds)
  }

  sendPrivateMessage(uk: string, textValue: string, fsIds: string[] = []): Promise<BaiduSendResult> {
    return this.send(3, uk, textValue, fsIds)
  }

  async updateGroupInfo(gid: string, fields: Record<string, unknown>): Promise<{ ok: boolean; errno: number; message: string }> {
    const bdstoken = await this.getBdsToken()
    const reply = await this.get('/mbox/group/setinfo', { gid, modify_param: JSON.stringify(fields), bdstoken })
    return { ok: reply.errno === 0, errno: errnoOf(reply), message: text(reply.show_msg) }
  }

  setGroupMuteAll(gid: string, on: boolean) {
    return this.updateGroupInfo(gid, { banpost_status: on ? 1 : 0 })
  }

  setGroupName(gid: string, name: string) {
    return this.updateGroupInfo(gid, { name })
  }

  setGroupAnnounce(gid: string, announce: string) {
    return this.updateGroupInfo(gid, { announce })
  }

  setGroupSearchable(gid: string, on: boolean) {
    return this.updateGroupInfo(gid, { search_status: on ? 1 : 0 })
  }

  async listFollows() {
    const reply = await this.get('/mbox/relation/getfollowlist', {})
    return list(reply.records ?? reply.list).map((entry) => {
      const record = obj(entry)
      return { uk: text(record.uk), uname: text(record.uname), avatarUrl: text(record.avatar_url), remark: text(record.remark) }
    })
  }

  async getGroupQrcodeUrl(gid: string): Promise<string> {
    const bdstoken = await this.getBdsToken()
    return `${endpoint('baidu_pan')}/mbox/group/qrcode?web=1&clienttype=0&app_id=${APP_ID}&gid=${encodeURIComponent(gid)}&bdstoken=${bdstoken}`
  }

  async inviteFriends(gid: string, uks: string[]) {
    const bdstoken = await this.getBdsToken()
    const reply = await this.get('/mbox/group/adduser', { gid, user_list: JSON.stringify(uks.map(String)), bdstoken })
    const ids = (entries: unknown) =>
      list(entries)
        .map((entry) => text(entry !== null && typeof entry === 'object' ? obj(entry).uk : entry))
        .filter(Boolean)
    return { ok: reply.errno === 0, errno: errnoOf(reply), failedUks: ids(reply.failed_list), notActivityUks: ids(reply.notactivity_list) }
  }

  async removeMembers(gid: string, uks: string[]): Promise<{ ok: boolean; errno: number; message: string }> {
    const bdstoken = await this.getBdsToken()
    const reply = await this.get('/mbox/group/removeuser', { gid, user_list: JSON.stringify(uks.map(String)), bdstoken })
    return { ok: reply.errno === 0, errno: errnoOf(reply), message: text(reply.show_msg) }
  }

  async broadcastMessage(gids: string[], friendUks: string[], msg: string, fsIds: string[]) {
    const bdstoken = await this.getBdsToken()
    const data =
      `{"receiver_gid":${listText(gids)},"receiver_uk":${listText(friendUks)},"msg":${JSON.stringify(msg ?? '')}` +
      `,"fs_ids":${listText(fsIds)}}`
    const reply = obj(
      await this.http.post(this.url('/imbox/multimsg/task'), {
        params: { data, bdstoken, clienttype: '0', app_id: APP_ID, web: '1' },
        body: '{}',
        headers: FORM,
      }),
    )
    return { ok: reply.errno === 0, errno: errnoOf(reply), showMsg: text(reply.show_msg) }
  }

  async listSessions(): Promise<BaiduSession[]> {
    const reply = await this.get('/mbox/msg/historysession', {})
    if (reply.errno !== 0) return []
    return list(reply.records ?? reply.list).map(session)
  }
}
