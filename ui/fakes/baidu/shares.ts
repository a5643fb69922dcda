// Share links of the fake Baidu drive: their pages (with pass codes and
// captchas), listings, the user's own share records, share creation and
// cancelling, and share subscriptions with their update notices.
import blockedPage from './fixtures/blocked-page.html?raw'
import cancelledPage from './fixtures/cancelled-page.html?raw'
import missingPage from './fixtures/missing-page.html?raw'
import passcodePage from './fixtures/passcode-page.html?raw'
import sharePage from './fixtures/share-page.html?raw'
import { cookieOf, html, json, type FakeReply, type FakeRequest } from './wire'
import {
  CAPTCHA_ANSWER,
  asList,
  normalise,
  safeDecode,
  type BaiduNode,
  type FakeBaiduShare,
  type FakeUser,
  type NodeSeed,
  type ShareState,
} from './records'
import { FakeBaiduTree } from './tree'

export class FakeBaiduShares extends FakeBaiduTree {
  readonly shares = new Map<string, FakeBaiduShare>()
  /** Share subscriptions, by "<subscriber uk>:<shareid>"; `mtime` follows the share's last update. */
  readonly subscriptions = new Map<string, { subscriber: number; shareid: number; status: number }>()
  /** Share-update notices of the subscribers' message boxes, oldest first. */
  readonly notices: { owner: number; msgid: string; cursor: number; surl: string; files: BaiduNode[] }[] = []
  /** Each share's last update time (seconds), by short id. */
  readonly shareMtimes = new Map<string, number>()
  protected noticeCursor = 5000
  /** Notices one message-box pull answers. */
  noticePageSize = 20

  /** A share of someone else's files, kept under "/来源<n>" of the sharer's drive. */
  addShare(options: { items: NodeSeed[]; pwd?: string; title?: string; captcha?: number; state?: ShareState; sharetype?: number; signInOnly?: boolean }): FakeBaiduShare {
    const sharer = this.addUser(`sharer${this.nextId}`)
    const top = this.addNodes(sharer.uk, `/来源${sharer.uk}`, options.items)
    return this.makeShare(sharer.uk, top.map((node) => node.fs_id), options.pwd ?? '', options)
  }

  protected makeShare(
    uk: number,
    topIds: number[],
    pwd: string,
    options: { title?: string; captcha?: number; state?: ShareState; sharetype?: number; signInOnly?: boolean } = {},
  ): FakeBaiduShare {
    const surl = `S${this.id().toString(36)}x-Y_z`
    const first = this.nodes.get(topIds[0])
    const share: FakeBaiduShare = {
      surl,
      shareid: this.id() * 7,
      uk,
      pwd,
      title: options.title ?? first?.server_filename ?? '',
      topIds,
      state: options.state ?? 'ok',
      captchaDemands: options.captcha ?? 0,
      randsk: `rk%2B${surl}`,
      sharetype: options.sharetype ?? 1,
      ctime: this.clock++,
      signInOnly: options.signInOnly ?? false,
      vCnt: 0,
      tCnt: 0,
      dCnt: 0,
    }
    this.shares.set(surl, share)
    return share
  }

  /** A share of the user's own new items under `folder` (the user's share records). */
  addOwnShare(user: FakeUser, options: { items: NodeSeed[]; folder?: string; pwd?: string; state?: ShareState }): FakeBaiduShare {
    const top = this.addNodes(user.uk, options.folder ?? '/我的分享', options.items)
    return this.makeShare(user.uk, top.map((node) => node.fs_id), options.pwd ?? '', { state: options.state })
  }

  /** Adds items to a shared folder (or, with the share's own top, a new top item). */
  addToShare(share: FakeBaiduShare, folder: string, seeds: NodeSeed[]): BaiduNode[] {
    return this.addNodes(share.uk, folder, seeds)
  }

  /**
   * The sharer adds `seeds` under `folder` of a share (its own path): the
   * share's update time moves and every subscriber gets a notice naming the
   * new top items.
   */
  updateShare(share: FakeBaiduShare, folder: string, seeds: NodeSeed[]): BaiduNode[] {
    const added = this.addNodes(share.uk, folder, seeds)
    this.shareMtimes.set(share.surl, this.clock++)
    for (const entry of this.subscriptions.values()) {
      if (entry.shareid !== share.shareid) continue
      const cursor = ++this.noticeCursor
      this.notices.push({ owner: entry.subscriber, msgid: `m${cursor}`, cursor, surl: share.surl, files: added })
    }
    return added
  }

  /** Whether `user` is subscribed to the share. */
  isSubscribed(user: FakeUser, share: FakeBaiduShare): boolean {
    return this.subscriptions.has(`${user.uk}:${share.shareid}`)
  }

  shareUrl(share: FakeBaiduShare): string {
    return `${this.config.web}/s/1${share.surl}`
  }

  /** The sharer's path of a share's top item. */
  sharedPath(share: FakeBaiduShare, index = 0): string {
    return this.nodes.get(share.topIds[index])!.path
  }

  protected shareBySurl(value: string | undefined): FakeBaiduShare | undefined {
    if (!value) return undefined
    return this.shares.get(value) ?? this.shares.get(value.replace(/^1/, ''))
  }

  /** Whether a request proves the share's pass code (BDCLND cookie or sekey). */
  protected unlocked(share: FakeBaiduShare, request: FakeRequest, query: Record<string, string>): boolean {
    if (!share.pwd) return true
    const proofs = [cookieOf(request.headers, 'BDCLND'), query.sekey ?? ''].map(safeDecode)
    return proofs.includes(safeDecode(share.randsk))
  }

  protected signedInFor(share: FakeBaiduShare, request: FakeRequest, query: Record<string, string>): boolean {
    if (!share.signInOnly) return true
    const user = this.cookieUser(request)
    return !!user && query.bdstoken === user.bdstoken
  }

  protected inShare(share: FakeBaiduShare, node: BaiduNode): boolean {
    return share.topIds.some((id) => {
      const top = this.nodes.get(id)!
      return node.fs_id === id || (node.owner === top.owner && node.path.startsWith(`${top.path}/`))
    })
  }

  /** A share folder named by the sharer's path or by "/sharelink<uk>-<fs_id>/<name>[/…]". */
  protected shareFolder(share: FakeBaiduShare, dir: string): string | null {
    const link = /^\/sharelink\d+-(\d+)\/[^/]+(\/.*)?$/.exec(dir)
    const path = link ? `${this.nodes.get(Number(link[1]))?.path ?? ''}${link[2] ?? ''}` : normalise(dir)
    const node = this.find(share.uk, path)
    return node && node.isdir && this.inShare(share, node) ? node.path : null
  }

  protected subscribeCall(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6 })
    const method = form.method ?? query.method
    if (method === 'list') {
      const list = [...this.subscriptions.values()]
        .filter((entry) => entry.subscriber === user.uk)
        .flatMap((entry) => {
          const share = [...this.shares.values()].find((candidate) => candidate.shareid === entry.shareid)
          if (!share) return []
          const top = share.topIds.map((id) => this.nodes.get(id)!)
          return [
            {
              share_id: share.shareid,
              notice_type: 1,
              status: entry.status,
              share_link_info: {
                uk: share.uk,
                short_url: `1${share.surl}`,
                short_link: this.shareUrl(share),
                code: '',
                share_file_list: top.map((node) => ({ fs_id: node.fs_id, server_filename: node.server_filename, isdir: node.isdir })),
                mtime: this.shareMtimes.get(share.surl) ?? share.ctime,
              },
            },
          ]
        })
      return json(200, { errno: 0, data: { list } })
    }
    const wanted = asList(form.list)[0] as { uk?: number; share_id?: number } | undefined
    const share = [...this.shares.values()].find((candidate) => candidate.shareid === Number(wanted?.share_id) && candidate.uk === Number(wanted?.uk))
    if (!share) return json(200, { errno: 2 })
    const key = `${user.uk}:${share.shareid}`
    if (method === 'query') return json(200, { errno: 0, data: { list: this.subscriptions.has(key) ? [{ status: 0 }] : [] } })
    if (method === 'add') {
      if (share.pwd && safeDecode(form.sekey ?? '') !== safeDecode(share.randsk)) return json(200, { errno: 0, data: [{ result: 2 }] })
      const first = !this.subscriptions.has(key)
      this.subscriptions.set(key, { subscriber: user.uk, shareid: share.shareid, status: 0 })
      return json(200, { errno: 0, data: [{ result: 0, first_subscribe: first ? 1 : 0 }] })
    }
    return json(200, { errno: 2 })
  }

  /** The subscription notices' session, or null for any other session. */
  protected imboxPull(request: FakeRequest, form: Record<string, string>): FakeReply | null {
    const user = this.cookieUser(request)
    if (!user) return json(200, { errno: -6 })
    const sid = String(asList(form.sids)[0] ?? '')
    if (sid !== `03_${user.uk}_1101278772418`) return null
    const cursors = form.cursors ? (JSON.parse(form.cursors) as Record<string, { ecursor?: number }>) : {}
    const before = cursors[sid]?.ecursor
    const mine = this.notices.filter((notice) => notice.owner === user.uk && (before === undefined || notice.cursor < before)).reverse()
    const page = mine.slice(0, this.noticePageSize)
    const msgrecord = page.map((notice) => ({
      msgid: notice.msgid,
      msgtype: 107,
      cursor: notice.cursor,
      rich_text: JSON.stringify({ share_url: `${this.config.web}/s/1${notice.surl}` }),
      file_list: JSON.stringify(
        notice.files.map((node) => ({ fs_id: node.fs_id, path: node.path, server_filename: node.server_filename, isdir: node.isdir, size: node.size, server_mtime: node.server_mtime })),
      ),
    }))
    return json(200, { errno: 0, sessions: [{ sessionid: sid, msgrecord, has_more: mine.length > page.length }] })
  }

  protected shareRecords(request: FakeRequest, query: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user || query.bdstoken === undefined) return json(200, { errno: -6 })
    const own = [...this.shares.values()].filter((share) => share.uk === user.uk).sort((a, b) => b.ctime - a.ctime)
    const page = Number(query.page ?? 1)
    const num = Number(query.num ?? 100)
    const list = this.page(own, page, num).map((share) => ({
      shareId: share.shareid,
      shorturl: `1${share.surl}`,
      shortlink: this.shareUrl(share),
      passwd: share.pwd,
      typicalPath: this.nodes.get(share.topIds[0])?.path ?? '',
      expiredType: 0,
      ctime: share.ctime,
      fsIds: share.topIds,
      status: share.state === 'ok' ? 0 : 1,
      vCnt: share.vCnt,
      tCnt: share.tCnt,
      dCnt: share.dCnt,
    }))
    return json(200, { errno: 0, list, total: own.length, nextpage: page * num < own.length ? 1 : 0 })
  }

  protected sharePageOf(request: FakeRequest, id: string): FakeReply {
    const share = this.shareBySurl(id)
    if (!share || share.state === 'missing') return html(missingPage)
    if (share.state === 'cancelled') return html(cancelledPage)
    if (share.state === 'blocked') return html(blockedPage)
    // A private share's pass-code page says what kind of share it is.
    if (!this.unlocked(share, request, {})) return html(share.sharetype === 4 ? passcodePage.replace('<body>', '<body>\n<p class="share-kind">私密分享</p>') : passcodePage)
    const top = share.topIds.map((fid) => this.nodes.get(fid)!)
    const fileList = JSON.stringify(top.map((node) => ({ fs_id: node.fs_id, server_filename: node.server_filename, isdir: node.isdir, path: node.path })))
    return html(
      sharePage
        .replace('{{title}}', share.title)
        .replace('{{shareid}}', String(share.shareid))
        .replace('{{uk}}', String(share.uk))
        .replace('{{sharetype}}', String(share.sharetype))
        .replace('{{fileList}}', fileList),
    )
  }

  protected verify(query: Record<string, string>, form: Record<string, string>): FakeReply {
    const share = query.surl
      ? this.shareBySurl(query.surl)
      : [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, err_msg: '' })
    // A captcha answer counts with the id of the captcha it answers.
    const answer = form.vcode_str || query.vcode_str || ''
    const answered = answer === CAPTCHA_ANSWER && (form.vcode || query.vcode || '') === `vc-${share.surl}`
    if (share.captchaDemands > 0 && !answered) {
      share.captchaDemands--
      return json(200, { errno: -62, vcode: `vc-${share.surl}`, err_msg: '' })
    }
    if ((form.pwd ?? '') !== share.pwd) return json(200, { errno: -9, err_msg: '' })
    return json(200, { errno: 0, randsk: share.randsk })
  }

  protected shareList(request: FakeRequest, query: Record<string, string>): FakeReply {
    if (query.root === '1') {
      const share =
        this.shareBySurl(query.shorturl) ??
        [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
      if (!share || share.state !== 'ok') return json(200, { errno: -21, list: [] })
      if (!this.signedInFor(share, request, query)) return json(200, { errno: -6, list: [] })
      if (!this.unlocked(share, request, query)) return json(200, { errno: -9, list: [] })
      const top = share.topIds.map((id) => this.nodes.get(id)!)
      const list = this.page(top, Number(query.page ?? 1), Number(query.num ?? 100))
      return json(200, { errno: 0, list: list.map((node) => ({ ...this.record(node), isdir: String(node.isdir) })), share_id: share.shareid, uk: share.uk, title: share.title })
    }
    const share = [...this.shares.values()].find((candidate) => String(candidate.shareid) === query.shareid && String(candidate.uk) === query.uk)
    if (!share || share.state !== 'ok') return json(200, { errno: -21, list: [] })
    if (!this.signedInFor(share, request, query)) return json(200, { errno: -6, list: [] })
    if (!this.unlocked(share, request, query)) return json(200, { errno: -9, list: [] })
    const folder = this.shareFolder(share, query.dir ?? '')
    if (!folder) return json(200, { errno: -9, list: [] })
    const list = this.page(this.children(share.uk, folder), Number(query.page ?? 1), Number(query.num ?? 100))
    return json(200, { errno: 0, list: list.map((node) => this.record(node)) })
  }

  protected createShare(request: FakeRequest, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const user = this.webUser(request, query)
    if (!user) return json(200, { errno: -6, show_msg: '' })
    const ids = (JSON.parse(form.fid_list ?? '[]') as unknown[]).map(Number)
    const nodes = ids.map((id) => this.nodes.get(id))
    if (ids.length === 0 || nodes.some((node) => !node || node.owner !== user.uk)) return json(200, { errno: 2, show_msg: '' })
    if (!/^[a-z0-9]{4}$/.test(form.pwd ?? '')) return json(200, { errno: -9, show_msg: '' })
    const share = this.makeShare(user.uk, ids, form.pwd)
    return json(200, { errno: 0, shareid: share.shareid, shorturl: `${this.config.web}/s/1${share.surl}`, link: `${this.config.web}/s/1${share.surl}` })
  }

  /** The calls this part answers; null for any other. */
  protected shareRoute(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>): FakeReply | null {
    if (/^\/s\/\w/.test(path)) return this.sharePageOf(request, path.slice(3))
    switch (`${request.method} ${path}`) {
      case 'GET /share/init':
        return this.sharePageOf(request, query.surl ?? '')
      case 'GET /api/vcode/v2/get':
        return json(200, { errno: 0, img: `${this.config.web}/genimage?${query.vcode}`, vcode: query.vcode })
      case 'POST /share/verify':
        return this.verify(query, form)
      case 'GET /genimage':
        // The captcha picture: the expected answer drawn as text.
        return {
          status: 200,
          headers: { 'content-type': 'image/svg+xml' },
          body: `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="36"><rect width="100" height="36" fill="#eef"/><text x="50" y="25" font-size="20" text-anchor="middle" fill="#225">${CAPTCHA_ANSWER}</text></svg>`,
          set_cookies: [],
        }
      case 'GET /share/list':
        return this.shareList(request, query)
      case 'POST /share/pset':
        return this.createShare(request, query, form)
      case 'GET /share/record':
        return this.shareRecords(request, query)
      case 'POST /share/cancel': {
        const user = this.webUser(request, query)
        if (!user) return json(200, { errno: -6 })
        const ids = (JSON.parse(form.shareid_list ?? '[]') as unknown[]).map(Number)
        for (const share of [...this.shares.values()]) if (share.uk === user.uk && ids.includes(share.shareid)) this.shares.delete(share.surl)
        return json(200, { errno: 0 })
      }
      case 'POST /share/subscribe':
      case 'GET /share/subscribe':
        return this.subscribeCall(request, query, form)
      case 'POST /apaas/1.0/share/verify': {
        const share = this.shareBySurl(query.short_url)
        if (!share || !this.tokenUser(query.access_token)) return json(200, { errno: 2 })
        if (share.pwd && form.pwd !== share.pwd) return json(200, { errno: -9 })
        return json(200, { errno: 0, data: { spwd: `sp-${share.surl}` } })
      }
      case 'POST /apaas/1.0/share/list': {
        const share = this.shareBySurl(query.short_url)
        if (!share || !this.tokenUser(query.access_token)) return json(200, { errno: 2 })
        if (share.pwd && form.spwd !== `sp-${share.surl}`) return json(200, { errno: -9 })
        const folder = form.dir ? this.shareFolder(share, form.dir) : null
        if (form.dir && !folder) return json(200, { errno: -9 })
        const nodes = folder ? this.children(share.uk, folder) : share.topIds.map((id) => this.nodes.get(id)!)
        const size = Number(form.page_size ?? 200)
        const start = (Number(form.page ?? 1) - 1) * size
        return json(200, { errno: 0, data: { list: nodes.slice(start, start + size).map((node) => this.record(node)) } })
      }
      default:
        return null
    }
  }
}
