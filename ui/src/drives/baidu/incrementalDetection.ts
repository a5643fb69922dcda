// What changed in a Baidu share: the share-update notices of the message box,
// or a listing of the whole share, as share candidates.
import type { NativeHttpClient } from '../../bridge/http'
import { messageOf } from '../../bridge/errors'
import { asRecord, text } from '../../bridge/json'
import type { LogLevel } from '../contract'
import { fetchBdstoken } from './bdstoken'
import { APP_ID, FORM_TYPE, errnoOf, makeDpLogid, makeLogid, panUrl, readJsonReply, sharePrefix } from './common'
import type { ShareCandidate } from './incrementalPaths'
import { MOBILE_USER_AGENT, form, num } from './subscribe'

const PAGE_SIZE = 100
const MAX_PAGES = 100
const MAX_EXTRA_PULLS = 50
const MAX_DETECTED = 1000
const NOTICE_TYPE = 107

export const FULL_SCAN_NEEDS_CODE = '兜底扫描需要提取码（?pwd=），任务缺少提取码无法列举分享'

function candidateOf(entry: Record<string, unknown>): ShareCandidate {
  return {
    fs_id: text(entry.fs_id),
    server_filename: text(entry.server_filename ?? entry.name) || text(entry.path).split('/').pop() || '',
    path: text(entry.path),
    isdir: text(entry.isdir) === '1' ? '1' : '0',
    size: text(entry.size ?? 0),
    parent_fsid: text(entry.parent_fsid),
    already_transfer: false,
    server_ctime: text(entry.server_ctime),
    server_mtime: text(entry.server_mtime),
    category: text(entry.category),
    md5: text(entry.md5),
  }
}

/** The share's short code in a link: after "s/" (a leading "1" dropped), else "surl=", else the text. */
export function linkCode(link: string): string {
  const surl = /[?&](?:surl|shortUrl)=([^&#]+)/.exec(link)?.[1]
  if (surl) return surl.replace(/^1/, '')
  const path = /\/s\/([^?&#/]+)/.exec(link)?.[1]
  return (path ?? link).replace(/^1/, '')
}

function parseMaybeJson(value: unknown): unknown {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return null
  }
}

export interface Detection {
  candidates: ShareCandidate[]
  detectedFiles: Record<string, unknown>[]
  msgCount: number
  highestCursor: number
  complete: boolean
}

/** The share listing and message-box requests of one incremental run. */
export class BaiduShareChanges {
  constructor(
    private readonly http: NativeHttpClient,
    private readonly sleep: (ms: number) => Promise<void>,
    private readonly now: () => number,
  ) {}

  private bdstoken(): Promise<string> {
    return fetchBdstoken(this.http)
  }

  async myUk(): Promise<string> {
    try {
      const reply = readJsonReply(await this.http.get(panUrl(`/rest/2.0/xpan/nas?method=uinfo&clienttype=0&app_id=${APP_ID}&web=1&channel=chunlei`)))
      return errnoOf(reply) === 0 ? text(reply.uk) : ''
    } catch {
      return ''
    }
  }

  private async sekey(uk: string, shareid: string, code: string): Promise<string> {
    try {
      const reply = readJsonReply(
        await this.http.post(panUrl(`/share/verify?shareid=${shareid}&uk=${uk}&clienttype=1&app_id=${APP_ID}&logid=${encodeURIComponent(makeLogid())}`), {
          body: form({ pwd: code, vcode: '' }),
          headers: { Referer: `${sharePrefix()}1`, 'User-Agent': MOBILE_USER_AGENT },
        }),
      )
      return errnoOf(reply) === 0 && reply.randsk ? decodeURIComponent(text(reply.randsk)) : ''
    } catch {
      return ''
    }
  }

  /** One page of a share folder; errno 140 and failures are tried again, 4 attempts in all. */
  async listSharePage(uk: string, shareid: string, sekey: string, folder: string, page: number): Promise<{ list: Record<string, unknown>[]; total: number } | null> {
    const bdstoken = await this.bdstoken().catch(() => '')
    const where = folder === '/' ? '&root=1' : `&dir=${encodeURIComponent(folder)}`
    const url =
      panUrl(`/share/list?is_from_web=true&sekey=${encodeURIComponent(sekey)}&uk=${uk}&shareid=${shareid}&order=name&desc=0&showempty=0&view_mode=1&web=1&page=${page}&num=${PAGE_SIZE}`) +
      `${where}&t=${this.now()}&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}&logid=${encodeURIComponent(makeLogid())}&clienttype=0&dp-logid=`
    for (let attempt = 1; attempt <= 4; attempt++) {
      try {
        const reply = readJsonReply(
          await this.http.get(url, { headers: { Accept: 'application/json, text/javascript, */*; q=0.01', 'X-Requested-With': 'XMLHttpRequest', Referer: `${sharePrefix()}1` } }),
        )
        const errno = errnoOf(reply)
        if (errno === 0) return { list: (reply.list as Record<string, unknown>[]) ?? [], total: reply.total === undefined ? -1 : num(reply.total) }
        if (errno !== 140) return null
      } catch {
        // tried again below
      }
      if (attempt < 4) await this.sleep(800 * attempt)
    }
    return null
  }

  /** Lists a share folder and everything below it into `out`; false when a listing stopped early. */
  async recursiveListShare(uk: string, shareid: string, sekey: string, folder: string, out: ShareCandidate[], log?: (text: string, level?: LogLevel) => void): Promise<boolean> {
    let complete = true
    for (let page = 1; ; page++) {
      if (page > MAX_PAGES) {
        log?.('分享单目录条目过多（超过安全上限），放弃 server_mtime 精确比对，本轮可能漏报更新', 'warning')
        return false
      }
      const reply = await this.listSharePage(uk, shareid, sekey, folder, page)
      if (!reply) return false
      for (const raw of reply.list) {
        const entry = candidateOf(raw)
        out.push(entry)
        if (entry.isdir === '1') complete = (await this.recursiveListShare(uk, shareid, sekey, entry.path, out, log)) && complete
      }
      if (reply.list.length < PAGE_SIZE) break
      if (reply.total >= 0 && page * PAGE_SIZE >= reply.total) break
    }
    return complete
  }

  async fallbackFullScan(uk: string, shareid: string, code: string, log: (text: string, level?: LogLevel) => void): Promise<ShareCandidate[]> {
    if (!code) throw new Error(FULL_SCAN_NEEDS_CODE)
    const sekey = await this.sekey(uk, shareid, code)
    if (!sekey) throw new Error('兜底扫描获取 sekey 失败（任务可能缺少提取码）')
    const out: ShareCandidate[] = []
    if (!(await this.recursiveListShare(uk, shareid, sekey, '/', out, log))) throw new Error('兜底扫描列举分享失败')
    log(`兜底扫描：分享全量候选 ${out.length} 项（去重由主流程按已转存日志进行）`)
    return out
  }

  async fetchShareRootName(uk: string, shareid: string, code: string): Promise<string> {
    if (!code) return ''
    const sekey = await this.sekey(uk, shareid, code)
    if (!sekey) return ''
    const page = await this.listSharePage(uk, shareid, sekey, '/', 1)
    if (page && page.list.length === 1 && text(page.list[0].isdir) === '1') return text(page.list[0].server_filename)
    return ''
  }

  private async pull(channel: string, ecursor?: number): Promise<Record<string, unknown> | null> {
    const fields = [`pulltype=1`, `sids=${encodeURIComponent(JSON.stringify([channel]))}`, 'needprofile=1', 'identity=0', 'new_share_notice=1', 'showlink=true', 'showtransfer=0']
    if (ecursor !== undefined) fields.push(`cursors=${encodeURIComponent(JSON.stringify({ [channel]: { scursor: 0, ecursor } }))}`)
    const reply = readJsonReply(
      await this.http.post(panUrl(`/imbox/msg/pull?clienttype=0&app_id=${APP_ID}&web=1&dp-logid=${makeDpLogid(this.now())}`), {
        body: fields.join('&'),
        headers: { 'Content-Type': FORM_TYPE, 'X-Requested-With': 'XMLHttpRequest', Referer: panUrl('/disk/main') },
      }),
    )
    if (errnoOf(reply) !== 0) return { failed: errnoOf(reply) ?? -1 }
    const sessions = (reply.sessions as Record<string, unknown>[] | undefined) ?? []
    return sessions.find((session) => text(session.sessionid) === channel) ?? null
  }

  async detectChangesByImbox(
    uk: string,
    shareid: string,
    ownUk: string,
    link: string,
    code: string,
    safeCursor: number,
    log: (text: string, level?: LogLevel) => void,
  ): Promise<Detection | null> {
    try {
      const channel = `03_${ownUk}_1101278772418`
      const kept = new Map<string, Record<string, unknown>>()
      let allNotices = 0
      const collect = (session: Record<string, unknown>): number => {
        let added = 0
        for (const raw of (session.msgrecord as Record<string, unknown>[] | undefined) ?? []) {
          if (num(raw.msgtype) !== NOTICE_TYPE) continue
          allNotices++
          const cursor = num(raw.cursor)
          if (cursor > 0 && cursor <= safeCursor) continue
          const id = text(raw.msgid)
          if (kept.has(id)) continue
          kept.set(id, raw)
          added++
        }
        return added
      }
      const first = await this.pull(channel)
      if (first && 'failed' in first) {
        log(`imbox 拉取失败 errno=${text(first.failed)}`, 'warning')
        return null
      }
      if (!first) return null
      collect(first)
      let more = first.has_more !== false
      for (let pulls = 0; pulls < MAX_EXTRA_PULLS && more; pulls++) {
        const lowest = Math.min(...[...kept.values()].map((message) => num(message.cursor)).filter((cursor) => cursor > 0))
        if (!Number.isFinite(lowest) || lowest <= 0) break
        const page = await this.pull(channel, lowest)
        if (!page || 'failed' in page) break
        const messages = (page.msgrecord as unknown[] | undefined) ?? []
        if (messages.length === 0 || collect(page) === 0) break
        more = page.has_more !== false
      }
      const highestCursor = Math.max(0, ...[...kept.values()].map((message) => num(message.cursor)))
      const taskCode = linkCode(link)
      const entries: Record<string, unknown>[] = []
      let belonging = 0
      for (const message of kept.values()) {
        const rich = asRecord(parseMaybeJson(message.rich_text))
        let found = ''
        for (const key of ['android_scheme', 'ios_scheme', 'share_url']) {
          const value = text(rich[key])
          if (value) found = linkCode(value)
        }
        if (!found) continue
        if (!(found === taskCode || found.includes(taskCode) || taskCode.includes(found))) continue
        belonging++
        const list = parseMaybeJson(message.file_list)
        if (Array.isArray(list)) entries.push(...(list as Record<string, unknown>[]))
      }
      if (belonging === 0) {
        log(
          `imbox 无本分享更新通知：保留窗口内 msgtype=107 共 ${allNotices} 条，均未归属到本分享(targetSurl=${taskCode})。若今天确有更新通知，说明该通知不在订阅会话或 shortUrl 匹配失效。`,
          'warning',
        )
        return { candidates: [], detectedFiles: [], msgCount: 0, highestCursor, complete: true }
      }
      const seen = new Set<string>()
      const detected: Record<string, unknown>[] = []
      for (const entry of entries) {
        const path = text(entry.path)
        if (!path || seen.has(path) || detected.length >= MAX_DETECTED) continue
        seen.add(path)
        detected.push({ name: text(entry.server_filename) || path.split('/').pop(), path, isdir: text(entry.isdir), size: text(entry.size) })
      }
      const candidates = entries.map(candidateOf)
      let complete = true
      const folders = candidates.filter((entry) => entry.isdir === '1')
      if (folders.length > 0) {
        if (!code) {
          log('imbox 文件夹通知无提取码无法展开，子文件将延后到下一轮补齐', 'warning')
          complete = false
        } else {
          const sekey = await this.sekey(uk, shareid, code)
          if (!sekey) {
            log('imbox 获取 sekey 失败，文件夹子文件将延后到下一轮补齐', 'warning')
            complete = false
          } else {
            for (const folder of folders) {
              if (!(await this.recursiveListShare(uk, shareid, sekey, folder.path, candidates, log))) {
                log(`imbox 文件夹展开不完整: ${folder.path}，部分子文件将延后到下一轮补齐`, 'warning')
                complete = false
              }
            }
          }
        }
      }
      const unique = new Map<string, ShareCandidate>()
      for (const entry of candidates) if (entry.path && !unique.has(entry.path)) unique.set(entry.path, entry)
      return { candidates: [...unique.values()], detectedFiles: detected, msgCount: belonging, highestCursor, complete }
    } catch (error) {
      log(`imbox 检测异常，回退: ${messageOf(error)}`, 'warning')
      return null
    }
  }
}
