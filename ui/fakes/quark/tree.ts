// The users' trees of the fake Quark-protocol drive: folders and files by
// fid (archives with their members), listings and search, folder creation,
// renames, download links and the files' contents.
import { fakeFileBytes, serveBytes, type ByteReply } from '../common/fileBytes'
import { recordRequest, type FakeReply } from '../common/wire'
import { header, ok, refuse } from './wire'
import type { ArchiveMember, ArchiveSeed, FakeNode, NodeSeed, Paging } from './records'
import { FakeQuarkSignIn } from './signin'

export class FakeQuarkTree extends FakeQuarkSignIn {
  readonly nodes = new Map<string, FakeNode>()
  /** Largest page size a folder listing takes; beyond it the listing is refused with 14001. */
  maxPageSize = Number.POSITIVE_INFINITY
  /** True: a folder listing answers its first page whatever page is asked for. */
  repeatPages = false
  /** A folder listing's pages from 2 on: "empty" answers no entries (the total kept), "fail" HTTP 500; "" as they are. */
  laterPages: '' | 'empty' | 'fail' = ''

  /** Adds `seeds` under `parent` (a fid, or "0" for the user's root); answers the new top fids. */
  addNodes(owner: string, parent: string, seeds: NodeSeed[]): string[] {
    const parentFid = parent === '0' ? this.rootOf(owner) : parent
    return seeds.map((seed) => {
      const fid = this.id()
      const at = this.clock++
      this.nodes.set(fid, {
        fid,
        file_name: seed.name,
        dir: seed.children !== undefined,
        size: seed.size ?? 0,
        pdir_fid: parentFid,
        owner,
        created_at: at,
        updated_at: at,
        ...(seed.archive ? { archive: this.archiveMembers(seed.archive, at) } : {}),
      })
      if (seed.children) this.addNodes(owner, fid, seed.children)
      return fid
    })
  }

  /** Numbers the members of an archive depth first from 1, each with its path inside the archive. */
  protected archiveMembers(seeds: ArchiveSeed[], at: number): ArchiveMember[] {
    const members: ArchiveMember[] = []
    const walk = (list: ArchiveSeed[], parentNo: number, prefix: string) => {
      for (const seed of list) {
        const member: ArchiveMember = {
          file_name: seed.name,
          size: seed.size ?? 0,
          is_folder: seed.children !== undefined,
          path: `${prefix}/${seed.name}`,
          path_no: members.length + 1,
          parent_no: parentNo,
          updated_at: at,
        }
        members.push(member)
        if (seed.children) walk(seed.children, member.path_no, member.path)
      }
    }
    walk(seeds, 0, '')
    return members
  }

  /** The entries of a folder ("0": the user's root), folders first, by name, then in the order made. */
  children(owner: string, fid: string): FakeNode[] {
    const parent = fid === '0' ? this.rootOf(owner) : fid
    return [...this.nodes.values()]
      .filter((node) => node.pdir_fid === parent)
      .sort((a, b) => Number(b.dir) - Number(a.dir) || a.file_name.localeCompare(b.file_name) || a.created_at - b.created_at)
  }

  /** The node at a "/"-separated path of a user's drive, or undefined. */
  find(owner: string, path: string): FakeNode | undefined {
    let current = '0'
    let node: FakeNode | undefined
    for (const segment of path.split('/').filter(Boolean)) {
      node = this.children(owner, current).find((child) => child.file_name === segment)
      if (!node) return undefined
      current = node.fid
    }
    return node
  }

  protected descendants(fid: string): FakeNode[] {
    const below = [...this.nodes.values()].filter((node) => node.pdir_fid === fid)
    return below.flatMap((node) => [node, ...this.descendants(node.fid)])
  }

  protected fileCount(fids: string[]): number {
    return fids.reduce((sum, fid) => {
      const node = this.nodes.get(fid)
      if (!node) return sum
      return sum + (node.dir ? this.descendants(fid).filter((child) => !child.dir).length : 1)
    }, 0)
  }

  protected copyInto(owner: string, fid: string, parent: string): string {
    const source = this.nodes.get(fid)!
    const copy = this.id()
    const at = this.clock++
    this.nodes.set(copy, { ...source, fid: copy, pdir_fid: parent, owner, created_at: at, updated_at: at })
    if (source.dir) for (const child of this.children(source.owner, fid)) this.copyInto(owner, child.fid, copy)
    return copy
  }

  protected remove(fid: string): void {
    for (const child of this.descendants(fid)) this.nodes.delete(child.fid)
    this.nodes.delete(fid)
  }

  protected fullPath(fid: string): FakeNode[] {
    const chain: FakeNode[] = []
    let node = this.nodes.get(fid)
    while (node && this.nodes.has(node.pdir_fid)) {
      node = this.nodes.get(node.pdir_fid)!
      chain.unshift(node)
    }
    return chain
  }

  protected entry(node: FakeNode, extra: Record<string, unknown> = {}): Record<string, unknown> {
    const { owner: _owner, ...rest } = node
    return { ...rest, file_type: node.dir ? 0 : 1, ...extra }
  }

  protected ownFolder(user: string, fid: string): string {
    if (fid === '0' || fid === '' || fid === undefined) return this.rootOf(user)
    const node = this.nodes.get(fid)
    if (!node || node.owner !== user || !node.dir) throw new Error(`no folder ${fid}`)
    return fid
  }

  fileBytes(fid: string): Uint8Array {
    const node = this.nodes.get(fid)
    if (!node || node.dir) throw new Error(`no file ${fid}`)
    return fakeFileBytes(fid, node.size)
  }

  downloadUrl(fid: string): string {
    return `${this.config.web}/__fake/dl/${fid}`
  }

  /** A request to a download link: the owner's cookie is needed; HEAD and ranges are answered. */
  serveDownload(method: string, url: string, headers: Record<string, string>): ByteReply {
    const fid = /\/__fake\/dl\/([^/?]+)/.exec(url)?.[1] ?? ''
    const node = this.nodes.get(fid)
    const pus = /(?:^|;\s*)__pus=([^;]+)/.exec(header(headers, 'Cookie'))?.[1] ?? ''
    const target = new URL(url)
    this.requests.push(recordRequest({ method, url, headers }))
    if (!node || node.dir || node.owner !== pus) return { status: 403, headers: {}, body: new Uint8Array() }
    return serveBytes(method, header(headers, 'Range'), this.fileBytes(fid))
  }

  /** Folder names from `folder` down to the node's parent, joined by "/"; empty for a direct child. */
  protected relativeFolder(folder: string, node: FakeNode): string {
    const names: string[] = []
    for (let parent = this.nodes.get(node.pdir_fid); parent && parent.fid !== folder; parent = this.nodes.get(parent.pdir_fid)) {
      names.unshift(parent.file_name)
    }
    return names.join('/')
  }

  /** The calls this part answers; null for any other. */
  protected treeRoute(method: string, path: string, query: Record<string, string>, body: Record<string, unknown>, user: string, paging: Paging): FakeReply | null {
    const { page, size, pageOf } = paging
    switch (`${method} ${path}`) {
      case 'GET /1/clouddrive/file/sort': {
        if (size > this.maxPageSize) return refuse(400, 14001, 'Bad Parameter: [size]')
        const all = this.children(user, this.ownFolder(user, query.pdir_fid ?? '0'))
        if (page > 1 && this.laterPages === 'fail') return refuse(500, 500, 'internal server error')
        if (page > 1 && this.laterPages === 'empty') return ok({ list: [] }, { _total: all.length, _page: page, _size: size, _count: 0 })
        const list = (this.repeatPages ? all.slice(0, size) : pageOf(all)).map((node) => this.entry(node))
        return ok({ list }, { _total: all.length, _page: page, _size: size, _count: list.length })
      }
      case 'GET /1/clouddrive/file/search': {
        const within = query.pdir_fid ? this.descendants(this.ownFolder(user, query.pdir_fid)) : this.descendants(this.rootOf(user))
        const all = within.filter((node) => node.file_name.includes(query.q ?? ''))
        const list = pageOf(all).map((node) => {
          const names = this.fullPath(node.fid).map((part) => part.file_name)
          return this.entry(node, { type: node.dir ? 0 : 1, path: `/${[...names, node.file_name].join('/')}` })
        })
        return ok({ list, total: all.length })
      }
      case 'GET /1/clouddrive/file/info': {
        const node = this.nodes.get(query.fid)
        if (!node || node.owner !== user) return refuse(404, 41001, 'file not found')
        const chain = this.fullPath(node.fid)
        return ok({ ...this.entry(node), full_path: chain.map((part) => ({ fid: part.fid, file_name: part.file_name })) })
      }
      case 'POST /1/clouddrive/file/download': {
        const list = ((body.fids as string[]) ?? []).map(String).flatMap((fid) => {
          const node = this.nodes.get(fid)
          if (!node || node.owner !== user || node.dir) return []
          return [{ ...this.entry(node), download_url: this.downloadUrl(fid) }]
        })
        return list.length > 0 ? ok(list) : refuse(404, 41001, 'file not found')
      }
      case 'POST /1/clouddrive/file': {
        const parent = this.ownFolder(user, String(body.pdir_fid ?? '0'))
        const [fid] = this.addNodes(user, parent, [{ name: String(body.file_name), children: [] }])
        return ok({ finish: true, fid })
      }
      case 'POST /1/clouddrive/file/rename': {
        const node = this.nodes.get(String(body.fid))
        if (!node || node.owner !== user) return refuse(404, 41001, 'file not found')
        node.file_name = String(body.file_name)
        node.updated_at = this.clock++
        return ok({})
      }
      case 'POST /1/clouddrive/file/system_path':
        if (body.scene !== 'unarchive') return refuse(400, 40000, 'bad scene')
        return ok({ path: '/来自：解压' })
      default:
        return null
    }
  }
}
