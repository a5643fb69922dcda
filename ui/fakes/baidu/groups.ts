// The group and message API of the fake Baidu drive: groups with members
// and chat records, private messages, and the session list that shows the
// latest message of each conversation. Only a group's owner changes it or
// removes members (errno 2 otherwise); writes need the user's bdstoken.
// A group's share messages list their files, and a shared folder is read
// level by level through the message that shared it.
//
//   drive.groups.addGroup({ name: '资源群', owner: user.uk, members: [other.uk] })
import type { BaiduNode, FakeUser, NodeSeed } from './records'
import { json, type FakeReply, type FakeRequest } from './wire'

export interface FakeBaiduRecord {
  msgid: string
  cursor: number
  from_uk: string
  displayname: string
  msg: string
  msgtype: number
  filelist: { fs_id: number | string; server_filename: string; path: string; isdir: number }[]
  time: number
}

export interface FakeBaiduGroup {
  gid: string
  gnum: string
  name: string
  announce: string
  owner: number
  members: number[]
  banpost: number
  records: FakeBaiduRecord[]
}

/** A file shared in a group, as the group's recent list shows it. */
export interface FakeBaiduShared {
  id: number
  fsid: number
  fuk: number
  gid: string
  msg_id: string
  isdir: number
  server_filename: string
  path: string
  parent_path: string
  time: number
}

/** What the groups reach of the drive's tree. */
export interface FakeBaiduFiles {
  node(fsId: number): BaiduNode | undefined
  find(owner: number, path: string): BaiduNode | undefined
  addNodes(owner: number, parent: string, seeds: NodeSeed[]): BaiduNode[]
  children(owner: number, dir: string): BaiduNode[]
}

const RECENT_PAGE = 20

export class FakeBaiduGroups {
  readonly groups = new Map<string, FakeBaiduGroup>()
  /** Private messages by the pair "lowUk-highUk". */
  readonly privates = new Map<string, FakeBaiduRecord[]>()
  private counter = 0
  clock = 1_700_000_000

  /** Files shared in groups, oldest first. */
  readonly shared: FakeBaiduShared[] = []

  constructor(
    private readonly users: () => FakeUser[],
    private readonly files?: FakeBaiduFiles,
  ) {}

  /** Posts the sharer's files (by their paths) as one group message; answers the message id. */
  shareFiles(gid: string, from: number, paths: string[]): string {
    const nodes = paths.map((path) => {
      const node = this.files?.find(from, path)
      if (!node) throw new Error(`no file ${path}`)
      return node
    })
    const msgId = this.post(gid, from, '', nodes.map((node) => node.fs_id))
    const record = this.groups.get(gid)!.records.at(-1)!
    record.filelist = nodes.map((node) => ({ fs_id: node.fs_id, server_filename: node.server_filename, path: node.path, isdir: node.isdir }))
    for (const node of nodes) {
      const parent = node.path.slice(0, node.path.lastIndexOf('/')) || '/'
      this.shared.push({
        id: ++this.counter,
        fsid: node.fs_id,
        fuk: from,
        gid,
        msg_id: msgId,
        isdir: node.isdir,
        server_filename: node.server_filename,
        path: node.path,
        parent_path: encodeURIComponent(parent),
        time: this.clock++,
      })
    }
    return msgId
  }

  private nameOf(uk: number): string {
    return this.users().find((user) => user.uk === uk)?.name ?? String(uk)
  }

  addGroup(seed: { name: string; owner: number; members?: number[] }): FakeBaiduGroup {
    const gid = String(880000 + ++this.counter)
    const group: FakeBaiduGroup = { gid, gnum: `G${gid}`, name: seed.name, announce: '', owner: seed.owner, members: [seed.owner, ...(seed.members ?? [])], banpost: 0, records: [] }
    this.groups.set(gid, group)
    return group
  }

  private record(from: number, msg: string, fsIds: unknown[] = []): FakeBaiduRecord {
    const n = ++this.counter
    return {
      msgid: `bm${n}`,
      cursor: n,
      from_uk: String(from),
      displayname: this.nameOf(from),
      msg,
      msgtype: fsIds.length > 0 ? 100 : 1,
      filelist: fsIds.map((id) => ({ fs_id: id as number, server_filename: `file-${String(id)}`, path: `/share/file-${String(id)}`, isdir: 0 })),
      time: this.clock++,
    }
  }

  /** Posts a group message as the user; answers its id. */
  post(gid: string, from: number, msg: string, fsIds: unknown[] = []): string {
    const group = this.groups.get(gid)
    if (!group) throw new Error(`no group ${gid}`)
    const record = this.record(from, msg, fsIds)
    group.records.push(record)
    return record.msgid
  }

  /** Sends a private message; answers its id. */
  whisper(from: number, to: number, msg: string, fsIds: unknown[] = []): string {
    const key = [from, to].sort((a, b) => a - b).join('-')
    const record = this.record(from, msg, fsIds)
    this.privates.set(key, [...(this.privates.get(key) ?? []), record])
    return record.msgid
  }

  private mine(gid: string | undefined, user: FakeUser): FakeBaiduGroup | null {
    const group = gid ? this.groups.get(gid) : undefined
    return group && group.members.includes(user.uk) ? group : null
  }

  private users_(uks: number[]) {
    return uks.map((uk) => ({ uk: String(uk), uname: this.nameOf(uk), photo: `https://img.example/${uk}.png` }))
  }

  /** Answers a group route for the signed-in user, or null when the path is none of them. */
  handle(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>, user: FakeUser | undefined): FakeReply | null {
    if (!/^\/(mbox|imbox)\//.test(path)) return null
    if (!user) return json(200, { errno: -6, show_msg: '请先登录' })
    const wrongToken = query.bdstoken !== undefined && query.bdstoken !== user.bdstoken
    switch (`${request.method} ${path}`) {
      case 'GET /mbox/group/list': {
        const all = [...this.groups.values()].filter((group) => group.members.includes(user.uk))
        const start = Number(query.start ?? 0)
        const records = all.slice(start, start + Number(query.limit ?? 50)).map((group) => ({ gid: group.gid, gnum: group.gnum, name: group.name, uk: String(group.owner) }))
        return json(200, { errno: 0, records })
      }
      case 'GET /mbox/group/getinfo': {
        const group = this.mine(query.gid, user)
        if (!group) return json(200, { errno: 2, records: [] })
        return json(200, { errno: 0, records: [{ gid: group.gid, gnum: group.gnum, name: group.name, announce: group.announce, uk: String(group.owner), uname: this.nameOf(group.owner), photoinfo: this.users_(group.members) }] })
      }
      case 'GET /mbox/group/listmember': {
        const group = this.mine(query.gid, user)
        return json(200, group ? { errno: 0, records: [{ photoinfo: this.users_(group.members) }] } : { errno: 2, records: [] })
      }
      case 'POST /mbox/group/listuser': {
        const group = this.mine(form.gid, user)
        if (!group) return json(200, { errno: 2 })
        const start = Number(form.start ?? 0)
        return json(200, { errno: 0, records: this.users_(group.members.slice(start, start + Number(form.limit ?? 50))) })
      }
      case 'POST /imbox/msg/pull': {
        const sids = JSON.parse(form.sids ?? '[]') as string[]
        const sessions = sids.flatMap((sid) => {
          const group = this.mine(sid.replace(/^04_/, ''), user)
          return group ? [{ sessionid: sid, msgrecord: group.records.slice(-30) }] : []
        })
        return json(200, { errno: 0, sessions })
      }
      case 'POST /imbox/msg/send': {
        const data = JSON.parse(form.data ?? '{}') as { send_type: number; receiver: string[]; msg: string; fs_ids: unknown[] }
        const to = String(data.receiver?.[0] ?? '')
        if (data.send_type === 4) {
          const group = this.mine(to, user)
          if (!group) return json(200, { errno: 2, show_msg: '不在群内' })
          if (group.banpost && group.owner !== user.uk) return json(200, { errno: 31, show_msg: '全员禁言中' })
          return json(200, { errno: 0, msg_id: this.post(group.gid, user.uk, data.msg, data.fs_ids ?? []) })
        }
        if (!this.users().some((other) => String(other.uk) === to)) return json(200, { errno: 2, show_msg: '用户不存在' })
        return json(200, { errno: 0, msg_id: this.whisper(user.uk, Number(to), data.msg, data.fs_ids ?? []) })
      }
      case 'POST /imbox/multimsg/task': {
        if (query.bdstoken !== user.bdstoken) return json(200, { errno: -6 })
        const data = JSON.parse(query.data ?? '{}') as { receiver_gid: number[]; receiver_uk: number[]; msg: string }
        for (const target of data.receiver_gid ?? []) if (this.mine(String(target), user)) this.post(String(target), user.uk, data.msg)
        for (const target of data.receiver_uk ?? []) this.whisper(user.uk, target, data.msg)
        return json(200, { errno: 0, show_msg: '' })
      }
      case 'GET /mbox/group/listshare': {
        const group = this.mine(query.gid, user)
        if (!group) return json(200, { errno: 2, records: {} })
        const shared = group.records.filter((record) => record.filelist.length > 0)
        const ordered = query.desc === '0' ? shared : [...shared].reverse()
        const limit = Number(query.limit ?? 50)
        const msg_list = ordered.slice(0, limit).map((record) => ({
          msg_id: record.msgid,
          group_id: group.gid,
          msg_type: record.msgtype,
          msg_ctime: record.time,
          file_list: record.filelist.map((file) => ({ ...file, path: encodeURIComponent(file.path), oper_id: record.from_uk, category: file.isdir ? 6 : 4 })),
        }))
        return json(200, { errno: 0, records: { msg_list, has_more: ordered.length > limit ? 1 : 0 } })
      }
      case 'GET /mbox/msg/shareinfo': {
        // The folder must be one the message shared, or lie inside one.
        const group = this.mine(query.gid, user)
        const record = group?.records.find((entry) => entry.msgid === query.msg_id && entry.from_uk === query.from_uk)
        const folder = this.files?.node(Number(query.fs_id))
        const inside = (path: string) => record?.filelist.some((file) => file.isdir && (path === file.path || path.startsWith(`${file.path}/`)))
        if (!record || !folder || !folder.isdir || String(folder.owner) !== query.from_uk || !inside(folder.path)) return json(200, { errno: 2, records: [] })
        const all = this.files!.children(folder.owner, folder.path)
        const page = Math.max(1, Number(query.page ?? 1))
        const num = Number(query.num ?? 50)
        const records = all.slice((page - 1) * num, page * num).map((node) => ({ fs_id: node.fs_id, isdir: node.isdir, path: encodeURIComponent(node.path), server_filename: node.server_filename, size: node.size }))
        return json(200, { errno: 0, records, has_more: page * num < all.length ? 1 : 0 })
      }
      case 'GET /imbox/file/recentv2': {
        const group = this.mine(String(query.session_id ?? '').replace(/^04_/, ''), user)
        if (!group) return json(200, { errno: 2 })
        const newest = this.shared.filter((entry) => entry.gid === group.gid).reverse()
        const page = Math.max(1, Number(query.id ?? 1))
        const recentlist = newest.slice((page - 1) * RECENT_PAGE, page * RECENT_PAGE)
        return json(200, { errno: 0, data: { recentlist, hasmore: page * RECENT_PAGE < newest.length } })
      }
      case 'POST /mbox/msg/transfer': {
        if (query.bdstoken !== user.bdstoken) return json(200, { errno: -6 })
        const group = this.mine(form.gid, user)
        if (!group) return json(200, { errno: 2 })
        const dest = form.path ?? ''
        if (dest !== '/' && !this.files?.find(user.uk, dest)?.isdir) return json(200, { errno: 12, show_msg: '目标目录不存在' })
        const ids = JSON.parse(form.fs_ids ?? '[]') as number[]
        const sharedHere = (id: number) => this.shared.some((entry) => entry.gid === group.gid && entry.fsid === id && entry.msg_id === form.msg_id)
        if (ids.length === 0 || !ids.every(sharedHere)) return json(200, { errno: 2, show_msg: '文件不存在' })
        for (const id of ids) {
          const node = this.files!.node(id)!
          this.files!.addNodes(user.uk, dest, [{ name: node.server_filename, size: node.size }])
        }
        return json(200, { errno: 0 })
      }
      case 'GET /mbox/group/setinfo': {
        if (wrongToken) return json(200, { errno: -6 })
        const group = this.mine(query.gid, user)
        if (!group || group.owner !== user.uk) return json(200, { errno: 2, show_msg: '无权限' })
        const changes = JSON.parse(query.modify_param ?? '{}') as Record<string, unknown>
        if (typeof changes.name === 'string') group.name = changes.name
        if (typeof changes.announce === 'string') group.announce = changes.announce
        if (changes.banpost_status !== undefined) group.banpost = Number(changes.banpost_status)
        return json(200, { errno: 0 })
      }
      case 'GET /mbox/group/removeuser': {
        if (wrongToken) return json(200, { errno: -6 })
        const group = this.mine(query.gid, user)
        if (!group || group.owner !== user.uk) return json(200, { errno: 2, show_msg: '无权限' })
        const gone = (JSON.parse(query.user_list ?? '[]') as string[]).map(Number)
        group.members = group.members.filter((uk) => !gone.includes(uk))
        return json(200, { errno: 0 })
      }
      case 'GET /mbox/msg/historysession': {
        const groupSessions = [...this.groups.values()]
          .filter((group) => group.members.includes(user.uk) && group.records.length > 0)
          .map((group) => {
            const last = group.records[group.records.length - 1]
            return { gid: group.gid, name: group.name, from_uk: last.from_uk, from_uname: last.displayname, msg: last.msg, msg_type: last.msgtype, msgid: last.msgid, time: last.time }
          })
        const privateSessions = [...this.privates.entries()]
          .filter(([key]) => key.split('-').map(Number).includes(user.uk))
          .map(([key, records]) => {
            const other = key.split('-').map(Number).find((uk) => uk !== user.uk) ?? user.uk
            const last = records[records.length - 1]
            return { gid: '0', uk: String(other), name: this.nameOf(other), from_uk: last.from_uk, from_uname: last.displayname, msg: last.msg, msg_type: last.msgtype, msgid: last.msgid, time: last.time }
          })
        return json(200, { errno: 0, records: [...groupSessions, ...privateSessions] })
      }
      default:
        return json(404, { errno: 404, error: `unknown ${request.method} ${path}` })
    }
  }
}
