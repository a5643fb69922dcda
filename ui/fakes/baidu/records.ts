// The records of the fake Baidu drive and the small helpers its parts
// share: the fake's address, a user, a tree node and its seed, a share link
// with its state and counters, a save task, an injected failure, the
// captcha's answer, and the path and form-value helpers. The drive itself (model.ts) and its parts (groups, directory
// export, folder statistics) take their shapes from here.

export interface BaiduFakeConfig {
  /** Base address of the drive's web host, "http://127.0.0.1:port". */
  web: string
}

export const BAIDU_FAKE: BaiduFakeConfig = { web: 'http://127.0.0.1:47021' }

export interface NodeSeed {
  name: string
  size?: number
  children?: NodeSeed[]
}

export interface BaiduNode {
  fs_id: number
  path: string
  server_filename: string
  isdir: 0 | 1
  size: number
  server_mtime: number
  server_ctime: number
  owner: number
}

export interface FakeUser {
  uk: number
  name: string
  bduss: string
  cookie: string
  bdstoken: string
  accessToken: string
  refreshToken: string
}

export type ShareState = 'ok' | 'cancelled' | 'missing' | 'blocked'

export interface FakeBaiduShare {
  /** The short id without its leading "1". */
  surl: string
  shareid: number
  uk: number
  pwd: string
  title: string
  topIds: number[]
  state: ShareState
  /** Verifications without the right captcha answer that are refused with -62. */
  captchaDemands: number
  randsk: string
  /** The page's `sharetype` (4: a restricted share). */
  sharetype: number
  /** Creation time in seconds. */
  ctime: number
  /** Listed only for a signed-in account that sends its bdstoken (errno -6 otherwise). */
  signInOnly: boolean
  /** The owner's counters: views, saves, downloads. */
  vCnt: number
  tCnt: number
  dCnt: number
}

/** How a save task ends once its running polls are used up. */
export type TaskOutcome = 'success' | 'failed' | 'unknown' | 'stuck'

export interface FakeTask {
  id: number
  pollsLeft: number
  run: () => void
  done: boolean
}

export interface Injected {
  /** A path, or "<path>#<method>" for the one-path open-platform calls. */
  route: string
  times: number
  status: number
  body: Record<string, unknown>
}

export const CAPTCHA_ANSWER = 'ab3d'

export function safeDecode(value: string): string {
  try {
    return decodeURIComponent(value)
  } catch {
    return value
  }
}

export function asList(text: string | undefined): unknown[] {
  try {
    const value: unknown = JSON.parse(text ?? '[]')
    return Array.isArray(value) ? value : []
  } catch {
    return []
  }
}

export function parentOf(path: string): string {
  const at = path.lastIndexOf('/')
  return at <= 0 ? '/' : path.slice(0, at)
}

export function joinPath(dir: string, name: string): string {
  return dir === '/' ? `/${name}` : `${dir}/${name}`
}

export function normalise(path: string): string {
  const clean = `/${path}`.replace(/\/+/g, '/')
  return clean.length > 1 ? clean.replace(/\/$/, '') : clean
}
