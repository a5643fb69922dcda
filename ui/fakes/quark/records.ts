// The records of the fake Quark-protocol drive: the two configurations
// (Quark and UC), a user's node and its seed, archives and their members,
// a share, a server-side task, an injected failure, and the share paths
// each host answers. The drive (model.ts) and its group
// API take their shapes from here.
import type { FakeReply } from '../common/wire'

/** What tells a drive apart: its client key and the hosts of its roles. */
export interface FakeDriveConfig {
  name: 'quark' | 'uc'
  pr: string
  /** Base addresses, "http://127.0.0.1:port". */
  api: string
  /** Host of the share token and share detail calls (the API host for UC). */
  shareApi: string
  /** Host of share links. */
  web: string
  /** True: share creation answers at once (`task_sync`) instead of with a task. */
  syncShareCreation?: boolean
}

export const QUARK_FAKE: FakeDriveConfig = {
  name: 'quark',
  pr: 'ucpro',
  api: 'http://127.0.0.1:47001',
  shareApi: 'http://127.0.0.1:47002',
  web: 'http://127.0.0.1:47003',
}

export const UC_FAKE: FakeDriveConfig = {
  name: 'uc',
  pr: 'UCBrowser',
  api: 'http://127.0.0.1:47011',
  shareApi: 'http://127.0.0.1:47011',
  web: 'http://127.0.0.1:47013',
  syncShareCreation: true,
}

export interface NodeSeed {
  name: string
  size?: number
  children?: NodeSeed[]
  /** Members of an archive file, which the archive preview lists. */
  archive?: ArchiveSeed[]
}

/** One member of an archive: a folder when it has `children`. */
export interface ArchiveSeed {
  name: string
  size?: number
  children?: ArchiveSeed[]
}

export interface ArchiveMember {
  file_name: string
  size: number
  is_folder: boolean
  path: string
  /** The member's number in the archive's tree (the archive itself is 0). */
  path_no: number
  /** The number of the folder holding it. */
  parent_no: number
  updated_at: number
}

export interface FakeNode {
  fid: string
  file_name: string
  dir: boolean
  size: number
  pdir_fid: string
  owner: string
  created_at: number
  updated_at: number
  /** Members, for an archive file. */
  archive?: ArchiveMember[]
}

export interface FakeShare {
  pwd_id: string
  share_id: string
  title: string
  passcode: string
  topFids: string[]
  owner: string
  /** Users who saved the share by hand (the incremental feature needs one). */
  savedBy: Set<string>
  /** Items added after creation, in order; each user's saved ones are left out of its update list. */
  updates: string[]
  incSaved: Map<string, Set<string>>
  /** The next incremental saves fail with 41013 this many times. */
  fail41013: number
  /** Creation time in ms. */
  created_at: number
  /** True: the share page answers 41019 (expired). */
  expired: boolean
  /** The owner's counters of the share. */
  click_pv: number
  save_pv: number
  download_pv: number
}

export interface FakeTask {
  id: string
  user: string
  pollsLeft: number
  /** Runs on the finishing poll; answers the task record or an error reply. */
  finish: () => Record<string, unknown> | { reply: FakeReply }
  result?: Record<string, unknown> | { reply: FakeReply }
}

export interface Injected {
  path: string
  times: number
  status: number
  body: Record<string, unknown>
  /** Sent in place of `body` when set (a reply that is not JSON). */
  raw?: string
}

/** The page a listing call asks for (`_page`/`_size`, or `page`/`page_size` in a body) and its slice of a list. */
export interface Paging {
  page: number
  size: number
  pageOf<T>(list: T[]): T[]
}

export function pagingOf(query: Record<string, string>, body: Record<string, unknown>): Paging {
  const page = Math.max(1, Number(query._page ?? body.page ?? 1))
  const size = Math.max(1, Number(query._size ?? body.page_size ?? 50))
  return { page, size, pageOf: (list) => list.slice((page - 1) * size, page * size) }
}

export const SHARE_ONLY_PATHS = ['/1/clouddrive/share/sharepage/token', '/1/clouddrive/share/sharepage/detail']
/** Share paths the API host answers as well (the desktop client asks it for share tokens). */
export const SHARE_PATHS_ON_API = ['/1/clouddrive/share/sharepage/token']
