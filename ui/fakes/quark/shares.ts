// Shares of the fake Quark-protocol drive: links with pass codes, their
// pages and tokens, the user's own shares, archive previews inside shares,
// and the incremental updates of a saved share.
import type { FakeReply } from '../common/wire'
import { json, ok, refuse } from './wire'
import type { FakeNode, FakeShare, NodeSeed, Paging } from './records'
import { FakeQuarkTree } from './tree'

export class FakeQuarkShares extends FakeQuarkTree {
  readonly shares = new Map<string, FakeShare>()

  /** A share of someone else's files; answers it (its link is `shareUrl(share)`). */
  addShare(options: { title: string; items: NodeSeed[]; passcode?: string }): FakeShare {
    const owner = `sharer-${this.id().slice(0, 8)}`
    const root = this.id()
    this.users.set(owner, root)
    const share = this.makeShare(owner, options.title, this.addNodes(owner, '0', options.items), options.passcode ?? '')
    return share
  }

  /** Adds items to a shared folder (or the share's top level with "0"); they become incremental updates. */
  addToShare(share: FakeShare, parentFid: string, seeds: NodeSeed[]): string[] {
    const parent = parentFid === '0' ? this.rootOf(share.owner) : parentFid
    const added = this.addNodes(share.owner, parent, seeds)
    if (parentFid === '0') share.topFids.push(...added)
    share.updates.push(...added)
    return added
  }

  /** What a save by hand in the drive's own app does: the share's top items copied into `parentFid`, the share marked saved. */
  saveByHand(user: string, share: FakeShare, parentFid: string): string[] {
    const copies = share.topFids.map((fid) => this.copyInto(user, fid, parentFid === '0' ? this.rootOf(user) : parentFid))
    share.savedBy.add(user)
    share.incSaved.set(user, new Set(share.updates))
    return copies
  }

  /** A share of the user's own new items under the root (the user's "my shares"). */
  addOwnShare(pus: string, options: { title: string; items: NodeSeed[]; passcode?: string }): FakeShare {
    return this.makeShare(pus, options.title, this.addNodes(pus, '0', options.items), options.passcode ?? '')
  }

  shareUrl(share: FakeShare): string {
    return `${this.config.web}/s/${share.pwd_id}`
  }

  protected makeShare(owner: string, title: string, topFids: string[], passcode: string): FakeShare {
    const share: FakeShare = {
      // Twelve characters, as the drive's share link ids are.
      pwd_id: this.id().slice(0, 12),
      share_id: this.id(),
      title,
      passcode,
      topFids,
      owner,
      savedBy: new Set(),
      updates: [],
      incSaved: new Map(),
      fail41013: 0,
      created_at: this.clock++ * 1000,
      expired: false,
      click_pv: 0,
      save_pv: 0,
      download_pv: 0,
    }
    this.shares.set(share.pwd_id, share)
    return share
  }

  protected inShare(share: FakeShare, fid: string): boolean {
    for (let node = this.nodes.get(fid); node; node = this.nodes.get(node.pdir_fid)) {
      if (share.topFids.includes(node.fid)) return true
    }
    return false
  }

  protected shareEntry(node: FakeNode): Record<string, unknown> {
    return this.entry(node, { share_fid_token: `tok-${node.fid}` })
  }

  /** An archive file the user may preview: one of its own, or one inside any share. */
  protected archiveNode(user: string, fid: string): FakeNode | undefined {
    const node = this.nodes.get(fid)
    if (!node?.archive) return undefined
    if (node.owner === user || [...this.shares.values()].some((share) => this.inShare(share, fid))) return node
    return undefined
  }

  protected shareOf(pwdId: string, stoken: string): FakeShare {
    const share = this.shares.get(pwdId)
    if (!share) throw new Error('分享不存在')
    if (stoken !== `st-${share.pwd_id}`) throw new Error('stoken 无效')
    return share
  }

  protected pending(share: FakeShare, user: string): FakeNode[] {
    const saved = share.incSaved.get(user) ?? new Set()
    return share.updates.filter((fid) => !saved.has(fid) && this.nodes.has(fid)).map((fid) => this.nodes.get(fid)!)
  }

  /** The calls this part answers; null for any other. */
  protected shareRoute(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, user: string, paging: Paging): FakeReply | null {
    const { page, size, pageOf } = paging
    switch (`${method} ${path}`) {
      case 'POST /1/clouddrive/share/password': {
        const share = [...this.shares.values()].find((entry) => entry.share_id === String(body.share_id))
        if (!share || share.owner !== user) return refuse(404, 41006, '分享不存在')
        if (typeof body.password === 'string' && body.password !== '') share.passcode = body.password
        return ok({ share_url: this.shareUrl(share), passcode: share.passcode, pwd_id: share.pwd_id, share_id: share.share_id })
      }
      case 'POST /1/clouddrive/share/sharepage/token': {
        const share = this.shares.get(String(body.pwd_id))
        if (!share) return refuse(404, 41006, '分享不存在')
        if (share.expired) return refuse(400, 41019, '分享已过期')
        const given = String(body.passcode ?? body.share_pwd ?? '')
        if (share.passcode && given !== share.passcode && !share.savedBy.has(user)) {
          // The refusal still names the share.
          return json(400, { status: 400, code: 41008, message: '提取码错误', data: { title: share.title } })
        }
        return ok({ stoken: `st-${share.pwd_id}`, title: share.title })
      }
      case 'GET /1/clouddrive/share/sharepage/detail': {
        const share = this.shareOf(query.pwd_id, query.stoken)
        const folder = query.pdir_fid ?? '0'
        if (folder !== '0' && !this.inShare(share, folder)) return refuse(404, 41001, 'file not found')
        const all = (folder === '0' ? share.topFids.map((fid) => this.nodes.get(fid)!) : this.children(share.owner, folder)).filter(Boolean)
        const list = pageOf(all).map((node) => this.shareEntry(node))
        const top = share.topFids.map((fid) => this.nodes.get(fid)!)
        return ok(
          {
            list,
            is_owner: share.owner === user ? 1 : 0,
            share: {
              title: share.title,
              share_id: share.share_id,
              size: top.reduce((sum, node) => sum + (node.dir ? this.descendants(node.fid).reduce((s, n) => s + n.size, 0) : node.size), 0),
              file_num: top.length,
              file_only_num: this.fileCount(share.topFids),
              first_fid: share.topFids[0] ?? '',
            },
          },
          { _total: all.length, _page: page, _size: size, _count: list.length },
        )
      }
      case 'GET /1/clouddrive/archive/right_times': {
        const node = this.archiveNode(user, query.fid ?? '')
        if (!node) return refuse(404, 41001, 'file not found')
        return ok({ fid: node.fid, remain_times: 10 })
      }
      case 'POST /1/clouddrive/archive/preview_tree': {
        const node = this.archiveNode(user, String(body.fid ?? ''))
        if (!node) return refuse(404, 41001, 'file not found')
        const parent = Number(body.path_no ?? 0)
        const file_list = node.archive!
          .filter((member) => member.parent_no === parent)
          .map(({ parent_no: _parent, ...member }) => member)
        return ok({ file_list })
      }
      case 'GET /1/clouddrive/share/mypage/detail': {
        const own = [...this.shares.values()].filter((share) => share.owner === user).sort((a, b) => b.created_at - a.created_at)
        const list = pageOf(own).map((share) => ({
          share_id: share.share_id,
          pwd_id: share.pwd_id,
          title: share.title,
          share_url: this.shareUrl(share),
          passcode: share.passcode,
          expired_type: 1,
          created_at: share.created_at,
          file_num: share.topFids.length,
          status: share.expired ? 3 : 1,
          click_pv: share.click_pv,
          save_pv: share.save_pv,
          download_pv: share.download_pv,
        }))
        return ok({ list }, { _total: own.length, _page: page, _size: size, _count: list.length })
      }
      case 'POST /1/clouddrive/share/delete': {
        const ids = ((body.share_ids as unknown[]) ?? []).map(String)
        for (const share of [...this.shares.values()]) if (share.owner === user && ids.includes(share.share_id)) this.shares.delete(share.pwd_id)
        return ok({})
      }
      case 'POST /1/clouddrive/share/sharepage/select_file_stat': {
        const share = this.shareOf(String(body.pwd_id), String(body.stoken))
        return ok({ include_items: this.fileCount(share.topFids), user_remain_capacity: 1 << 30, include_items_size: 0 })
      }
      case 'POST /1/clouddrive/share/update_list': {
        const list = [...this.shares.values()]
          .filter((share) => share.savedBy.has(user))
          .map((share) => ({ pwd_id: share.pwd_id, title: share.title, save_as_status: 1, show_more_update: this.pending(share, user).length > 0 ? 1 : 0 }))
        return ok({ list: pageOf(list) }, { _total: list.length })
      }
      case 'POST /1/clouddrive/share/inc_update_list': {
        const share = this.shareOf(String(body.pwd_id), String(body.stoken))
        if (!share.savedBy.has(user)) return refuse(400, 41043, '用户未转存过此分享')
        const all = this.pending(share, user)
        const list = pageOf(all).map((node) => this.shareEntry(node))
        return ok({ share_inc_update: { list, total: all.length }, finish: page * size >= all.length })
      }
      default:
        return null
    }
  }
}
