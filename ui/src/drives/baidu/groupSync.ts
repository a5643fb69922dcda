// The Baidu group sync client: what is shared in a group, and the
// incremental transfer of a group's new files into a drive folder. It has
// its own HTTP client (cookie state and bdstoken apart from the chat
// client's).
import { readWhole } from '../../paging/pages'
import { endpoint, endpointHostPort } from '../../bridge/endpoints'
import { NativeHttpClient } from '../../bridge/http'
import { messageOf } from '../../bridge/errors'
import { list, num, obj, text } from '../common/groupValues'
import { fetchBdstoken } from './bdstoken'
import { APP_ID } from './common'
import { sleep } from '../../bridge/globalTicker'

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 Safari/537.36'
const BASE = Object.freeze({ web: '1', clienttype: '0', app_id: APP_ID })
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded' }
const FOLDER_NAME_PAGE = 1000
const FOLDER_NAME_PAGES = 100

export interface GroupRecentItem {
  id: number
  fsid: string
  fuk: string
  gid: string
  msgId: string
  isdir: string
  serverFilename: string
  path: string
  parentPath: string
  time: number
}

export interface GroupIncrementalOptions {
  gid: string
  targetPath: string
  lastMaxId?: number
  knownFsIds?: string[]
  sourceSharePath?: string
  /** Only files shared in the last N days; 0 or absent: no limit. */
  sinceDays?: number
  maxPages?: number
  onProgress?: (stage: string, done: number, total: number) => void
  onLog?: (text: string, level: 'info' | 'success' | 'error') => void
  signal?: AbortSignal
}

export interface GroupIncrementalResult {
  success: boolean
  syncType: 'no_update' | 'group_incremental' | 'error'
  transferredFiles: number
  failedFiles: number
  newMaxId: number
  newFsIds: string[]
  errors: string[]
  message: string
}

export interface GroupSyncTiming {
  /** The pause after each transferred batch. */
  batchGapMs?: number
  wait?: (ms: number) => Promise<void>
}

function decoded(value: unknown): string {
  const raw = text(value)
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}

function cookieValue(cookie: string, name: string): string {
  return new RegExp(`(?:^|;)\\s*${name}=([^;]*)`).exec(cookie)?.[1] ?? ''
}

function form(fields: Record<string, unknown>): string {
  return new URLSearchParams(Object.entries(fields).map(([key, value]) => [key, String(value)])).toString()
}

export class BaiduGroupSyncClient {
  private readonly http: NativeHttpClient
  private bdstoken: string | null = null
  private readonly logId: string
  private readonly batchGapMs: number
  private readonly wait: (ms: number) => Promise<void>

  constructor(cookie: string, timing: GroupSyncTiming = {}) {
    this.http = new NativeHttpClient({ Cookie: cookie, Host: endpointHostPort('baidu_pan'), 'User-Agent': USER_AGENT })
    let logId = ''
    try {
      const baiduId = cookieValue(cookie, 'BAIDUID')
      logId = baiduId ? btoa(baiduId) : ''
    } catch {
      logId = ''
    }
    this.logId = logId
    this.batchGapMs = timing.batchGapMs ?? 300
    this.wait = timing.wait ?? sleep
  }

  private url(path: string): string {
    return `${endpoint('baidu_pan')}${path}`
  }

  async getBdsToken(): Promise<string> {
    if (this.bdstoken) return this.bdstoken
    this.bdstoken = await fetchBdstoken(this.http, ['bdstoken'])
    return this.bdstoken
  }

  async listGroupShareMessages(gid: string, limit = 50, desc = true) {
    const reply = obj(await this.http.get(this.url('/mbox/group/listshare'), { params: { ...BASE, type: '2', gid, limit, desc: desc ? '1' : '0' } }))
    const records = obj(reply.records)
    const messages = list(records.msg_list).map((entry) => {
      const record = obj(entry)
      return {
        msgId: text(record.msg_id),
        groupId: text(record.group_id) || gid,
        msgType: num(record.msg_type),
        msgCtime: num(record.msg_ctime),
        files: list(record.file_list).map((file) => {
          const f = obj(file)
          return {
            fsId: text(f.fs_id),
            isdir: text(f.isdir) === '1',
            path: decoded(f.path),
            serverFilename: text(f.server_filename),
            category: text(f.category),
            ownerUk: text(f.oper_id ?? f.extent_int3),
          }
        }),
      }
    })
    return { messages, hasMore: records.has_more === 1 || records.has_more === true, lastMsgTime: num(records.last_msg_time) }
  }

  async listGroupFolderContent(gid: string, fromUk: string, msgId: string, fsId: string, page = 1, num_ = 50) {
    const reply = obj(
      await this.http.get(this.url('/mbox/msg/shareinfo'), {
        params: { ...BASE, type: '2', gid, from_uk: fromUk, msg_id: msgId, fs_id: fsId, page, num: num_ },
      }),
    )
    const items = list(reply.records).map((entry) => {
      const record = obj(entry)
      return { fsId: text(record.fs_id), isdir: text(record.isdir) === '1', path: decoded(record.path), serverFilename: text(record.server_filename), size: num(record.size) }
    })
    return { items, hasMore: reply.has_more === 1 || reply.has_more === true }
  }

  async listGroupRecent(gid: string, page = 1): Promise<{ items: GroupRecentItem[]; hasMore: boolean }> {
    const reply = obj(
      await this.http.get(this.url('/imbox/file/recentv2'), {
        params: { channel: 'chunlei', clienttype: '0', web: '1', app_id: APP_ID, session_id: `04_${gid}`, id: String(page) },
      }),
    )
    const data = obj(reply.data)
    const items = list(data.recentlist).map((entry) => {
      const record = obj(entry)
      return {
        id: num(record.id),
        fsid: text(record.fsid ?? record.fs_id),
        fuk: text(record.fuk),
        gid: text(record.gid) || gid,
        msgId: text(record.msg_id),
        isdir: record.isdir === undefined || record.isdir === null ? '0' : String(record.isdir),
        serverFilename: text(record.server_filename),
        path: text(record.path),
        parentPath: text(record.parent_path),
        time: num(record.time),
      }
    })
    return { items, hasMore: data.hasmore === true }
  }

  async transferGroupFile(fromUk: string, msgId: string, path: string, fsIds: string[], gid: string): Promise<{ ok: boolean; errno: number }> {
    const bdstoken = await this.getBdsToken()
    const reply = obj(
      await this.http.post(this.url('/mbox/msg/transfer'), {
        params: { channel: 'chunlei', clienttype: '0', web: '1', app_id: APP_ID, logId: this.logId, bdstoken },
        body: form({ from_uk: fromUk, msg_id: msgId, path, ondup: 'newcopy', async: '1', fs_ids: JSON.stringify(fsIds.map(Number)), type: '2', gid }),
        headers: FORM,
      }),
    )
    return { ok: reply.errno === 0, errno: reply.errno === undefined || reply.errno === null ? -1 : num(reply.errno) }
  }

  /**
   * The names in a drive folder, read whole by the paging rule; none when the
   * folder does not exist yet. Any other refusal, or a cut listing, throws.
   */
  async folderNames(path: string): Promise<Set<string>> {
    const bdstoken = await this.getBdsToken()
    const entries = await readWhole<unknown>(
      async (page) => {
        const reply = obj(
          await this.http.get(this.url('/api/list'), {
            params: { order: 'name', desc: '0', showempty: '0', web: '1', page: String(page), num: String(FOLDER_NAME_PAGE), dir: path, bdstoken, t: Date.now() },
          }),
        )
        if (reply.errno === -9) return { items: [], more: false }
        if (reply.errno !== 0) throw new Error(`读取目标文件夹失败 errno=${text(reply.errno) || '未知'}: ${path}`)
        return { items: list(reply.list) }
      },
      { pageSize: FOLDER_NAME_PAGE, maxPages: FOLDER_NAME_PAGES, keyOf: (entry) => text(obj(entry).fs_id) || text(obj(entry).server_filename) },
    )
    return new Set(entries.map((entry) => text(obj(entry).server_filename)))
  }

  async pathExists(path: string): Promise<boolean> {
    try {
      const bdstoken = await this.getBdsToken()
      const reply = obj(
        await this.http.get(this.url('/api/list'), {
          params: { order: 'name', desc: '0', showempty: '0', web: '1', page: '1', num: '1', dir: path, bdstoken, t: Date.now() },
        }),
      )
      return reply.errno === 0
    } catch {
      return false
    }
  }

  async ensureFolder(path: string): Promise<void> {
    if (!path || path === '/' || path === '根目录' || (await this.pathExists(path))) return
    const bdstoken = await this.getBdsToken()
    await this.http.post(this.url('/api/create'), {
      params: { a: 'commit', channel: 'chunlei', web: '1', app_id: APP_ID, bdstoken, clienttype: '0' },
      body: form({ path, isdir: '1', block_list: '[]', ondup: 'overwrite' }),
      headers: FORM,
    })
  }

  async groupIncrementalUpdate(options: GroupIncrementalOptions): Promise<GroupIncrementalResult> {
    const lastMaxId = options.lastMaxId ?? 0
    const known = new Set(options.knownFsIds ?? [])
    const maxPages = options.maxPages ?? 20
    const log = options.onLog ?? (() => {})
    const aborted = () => {
      if (options.signal?.aborted) throw new Error('操作已取消')
    }
    let filter = (options.sourceSharePath ?? '').trim()
    if (filter === '/' ) filter = ''
    if (filter) {
      if (!filter.startsWith('/')) filter = `/${filter}`
      if (filter.endsWith('/')) filter = filter.slice(0, -1)
    }
    const target = !options.targetPath || options.targetPath === '根目录' ? '/' : options.targetPath
    // The recent list runs newest first: past the first file older than the
    // range, every later one is older too. A file without a time is kept.
    const sinceDays = Number(options.sinceDays) > 0 ? Number(options.sinceDays) : 0
    const oldest = sinceDays > 0 ? Math.floor(Date.now() / 1000) - sinceDays * 86_400 : 0
    let running = 0
    try {
      const collected: GroupRecentItem[] = []
      let boundary = false
      for (let page = 1; page <= maxPages && !boundary; page++) {
        aborted()
        const { items, hasMore } = await this.listGroupRecent(options.gid, page)
        if (items.length === 0) break
        for (const item of items) {
          running = Math.max(running, item.id)
          if (lastMaxId > 0 && item.id <= lastMaxId) {
            boundary = true
            continue
          }
          if (oldest > 0 && item.time > 0 && item.time < oldest) {
            boundary = true
            continue
          }
          const inFilter = !filter || item.path === filter || item.path.startsWith(`${filter}/`)
          if (item.isdir === '0' && !known.has(item.fsid) && inFilter) collected.push(item)
        }
        log(`已扫描第 ${page} 页，累计新文件 ${collected.length} 个`, 'info')
        if (!hasMore) break
      }
      if (collected.length === 0) {
        return { success: true, syncType: 'no_update', transferredFiles: 0, failedFiles: 0, newMaxId: running, newFsIds: [], errors: [], message: '暂无新增文件' }
      }
      collected.reverse()
      await this.ensureFolder(target)
      const subFolderOf = (item: GroupRecentItem): string => {
        if (filter) {
          if (!item.path.startsWith(`${filter}/`)) return ''
          const rest = item.path.slice(filter.length + 1)
          return rest.includes('/') ? rest.slice(0, rest.lastIndexOf('/')) : ''
        }
        const parent = decoded(item.parentPath).replace(/\/+$/, '')
        return parent.slice(parent.lastIndexOf('/') + 1).trim()
      }
      const batches = new Map<string, { sub: string; items: GroupRecentItem[] }>()
      for (const item of collected) {
        const sub = subFolderOf(item)
        const key = `${sub}|${item.fuk}|${item.msgId}`
        const batch = batches.get(key) ?? { sub, items: [] }
        batch.items.push(item)
        batches.set(key, batch)
      }
      const root = target === '/' ? '' : target.replace(/\/+$/, '')
      const made = new Set<string>()
      const namesAt = new Map<string, Set<string>>()
      let transferred = 0
      let failed = 0
      const newFsIds: string[] = []
      const errors: string[] = []
      let done = 0
      for (const { sub, items } of batches.values()) {
        aborted()
        let destination = target
        if (sub) {
          destination = `${root}/${sub}`
          let level = root
          for (const part of sub.split('/')) {
            level = `${level}/${part}`
            if (made.has(level)) continue
            made.add(level)
            await this.ensureFolder(level)
          }
        }
        // A name already in the folder was saved by an earlier run (one that failed in part keeps the old cursor).
        let present = namesAt.get(destination)
        if (!present) namesAt.set(destination, (present = await this.folderNames(destination)))
        const here = present
        const fresh = items.filter((item) => !here.has(item.serverFilename))
        for (const item of items) if (here.has(item.serverFilename)) log(`已存在，跳过: ${sub ? `${sub}/` : ''}${item.serverFilename}`, 'info')
        const first = fresh[0]
        const answer = first ? await this.transferGroupFile(first.fuk, first.msgId, destination, fresh.map((item) => item.fsid), options.gid) : null
        if (answer?.ok) {
          transferred += fresh.length
          newFsIds.push(...fresh.map((item) => item.fsid))
          for (const item of fresh) {
            here.add(item.serverFilename)
            log(`转存成功: ${sub ? `${sub}/` : ''}${item.serverFilename}`, 'success')
          }
        } else if (answer) {
          failed += fresh.length
          errors.push(`转存失败 errno=${answer.errno}（${fresh.length} 个文件）`)
          log(`转存失败 errno=${answer.errno}（${fresh.length} 个）`, 'error')
        }
        options.onProgress?.('转存中', ++done, batches.size)
        await this.wait(this.batchGapMs)
      }
      return {
        success: failed === 0,
        syncType: 'group_incremental',
        transferredFiles: transferred,
        failedFiles: failed,
        newMaxId: running,
        newFsIds,
        errors,
        message: transferred > 0 ? `本轮新增 ${transferred} 个文件` : '无新增文件',
      }
    } catch (error) {
      const message = messageOf(error, '未知错误')
      return { success: false, syncType: 'error', transferredFiles: 0, failedFiles: 0, newMaxId: lastMaxId, newFsIds: [], errors: [message], message }
    }
  }
}
