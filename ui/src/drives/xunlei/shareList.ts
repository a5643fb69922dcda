// The user's own Xunlei shares, read and cancelled through the native
// Xunlei commands; each answers the drive's reply as JSON text.
import { command } from './commands'
import { endpoint } from '../../bridge/endpoints'
import { asList, asRecord, text, type Json } from '../common/fid/protocol'
import type { OwnSharePage, OwnShareRecord, ShareListService } from '../contract'
import { parseXunleiCredential } from './credentialText'

export const XUNLEI_NOT_SIGNED_IN = '未登录迅雷云盘'
const MAX_CALLS = 50

function integer(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? Math.trunc(n) : fallback
}

function timeOf(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  const parsed = Date.parse(text(value))
  return Number.isFinite(parsed) ? parsed : 0
}

export function xunleiShareRecord(raw: Json): OwnShareRecord {
  const id = text(raw.share_id)
  const code = text(raw.pass_code)
  const link = text(raw.share_url) || `${endpoint('xunlei_pan')}/s/${id}`
  const valid = raw.share_status === 'OK'
  const left = raw.expiration_left
  return {
    id,
    title: text(raw.title) || '未命名分享',
    url: code ? `${link}?pwd=${code}` : link,
    passcode: code,
    permanent: left === undefined || left === null || left === '-1',
    createdAt: timeOf(raw.create_time),
    fileCount: integer(raw.file_num, 0) || 1,
    valid,
    stateText: valid ? '正常' : text(raw.share_status_text) || '已失效',
    viewCount: integer(raw.view_count, -1),
    saveCount: integer(raw.restore_count, -1),
    downloadCount: -1,
    original: raw,
  }
}

function parseReply(reply: unknown): Json | null {
  if (typeof reply !== 'string') return reply !== null && typeof reply === 'object' ? asRecord(reply) : null
  try {
    return asRecord(JSON.parse(reply))
  } catch {
    return null
  }
}

const errorText = (reply: Json) => text(reply.error_description) || text(reply.error)

export class XunleiShareListService implements ShareListService {
  private credential: string
  private stopped = false
  /** Where each page starts: records read beyond the page before, and the drive's token (null: nothing more). */
  private starts = new Map<number, { carried: OwnShareRecord[]; token: string | null }>([[1, { carried: [], token: '' }]])

  constructor(credential: string) {
    this.credential = credential ?? ''
  }

  updateCookie(credential: string): void {
    if (credential === this.credential) return
    this.credential = credential
    this.starts = new Map([[1, { carried: [], token: '' }]])
  }

  stopScan(): void {
    this.stopped = true
  }

  private keys(): { accessToken: string; deviceId: string } {
    const parsed = parseXunleiCredential(this.credential)
    if (!parsed?.accessToken || !parsed.deviceId) throw new Error(XUNLEI_NOT_SIGNED_IN)
    return { accessToken: parsed.accessToken, deviceId: parsed.deviceId }
  }

  async getShareListPage(page: number, size: number): Promise<OwnSharePage> {
    this.stopped = false
    const keys = this.keys()
    const start = this.starts.get(page)
    const list: OwnShareRecord[] = [...(start?.carried ?? [])]
    let token = start ? start.token : null
    for (let call = 0; token !== null && list.length < size && call < MAX_CALLS && !this.stopped; call++) {
      const reply = parseReply(await command('xunlei_my_shares', { ...keys, pageToken: token }))
      if (!reply) {
        if (call === 0) throw new Error('迅雷分享列表返回非 JSON')
        token = null
        break
      }
      if (reply.error !== undefined && reply.error !== null && reply.error !== '') {
        if (call === 0) throw new Error(errorText(reply))
        token = null
        break
      }
      const records = asList(reply.data)
      list.push(...records.map(xunleiShareRecord))
      const next = text(reply.next_page_token)
      token = records.length === 0 || next === '' ? null : next
    }
    const read = list.slice(0, size)
    this.starts.set(page + 1, { carried: list.slice(size), token })
    return { list: read, total: read.length }
  }

  async deleteShare(ids: string[]): Promise<void> {
    const reply = parseReply(await command('xunlei_cancel_shares', { ...this.keys(), shareIds: ids }))
    if (reply && reply.error !== undefined && reply.error !== null && reply.error !== '') throw new Error(errorText(reply))
  }
}
