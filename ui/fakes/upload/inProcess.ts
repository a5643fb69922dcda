/// <reference types="node" />
// The upload fake behind a recording `invoke` double, for Vitest. Besides
// answering `http_request`, it stands in for the core's upload commands over
// a small in-memory disk: they read the "local" files, build the requests
// the core would send (form bodies, part PUTs, range GETs) and hand them to
// the model, so what the model checks is what the services asked for.
import { createHash, type Hash } from 'node:crypto'
import { overrideEndpoints } from '../../src/bridge/endpoints'
import type { RecordingIpc } from '../../src/bridge/testing'
import { FakeUploadApi, buildForm, md5Hex, sha1Hex, type RawReply } from './model'

/** A local file: its bytes, or only a size (content stands in as "<offset>:<length>" per range). */
export type LocalFile = Uint8Array | { size: number }

export class MemoryDisk {
  readonly files = new Map<string, LocalFile>()
  /** Paths removed through the fs plugin, in order. */
  readonly removed: string[] = []

  add(path: string, file: LocalFile): this {
    this.files.set(path, file)
    return this
  }

  size(path: string): number {
    const file = this.get(path)
    return file instanceof Uint8Array ? file.length : file.size
  }

  get(path: string): LocalFile {
    const file = this.files.get(path)
    if (!file) throw `No such file or directory (os error 2): ${path}`
    return file
  }

  read(path: string, offset: number, length: number): Uint8Array {
    const file = this.get(path)
    if (offset + length > this.size(path)) throw '读取分片失败: failed to fill whole buffer'
    return file instanceof Uint8Array ? file.subarray(offset, offset + length) : new TextEncoder().encode(`${offset}:${length}`)
  }
}

export interface InProcessUploads {
  disk: MemoryDisk
  /** Holds `quark_file_hashes` replies back until `release` is called. */
  holdHashes(): { release(): void }
  /** Part PUTs received and not yet answered. */
  readonly partsInFlight: number
  /** The most part PUTs that were unanswered at one time. */
  readonly mostPartsInFlight: number
}

const STAT_TIME = '1700000000000'

export const IN_PROCESS_ROLES = Object.freeze({
  quark_api: 'http://127.0.0.1:47101',
  uc_api: 'http://127.0.0.1:47111',
  baidu_pan: 'http://127.0.0.1:47121',
  baidu_pcs_upload: 'http://127.0.0.1:47122',
})

function bodyText(reply: RawReply): string {
  return typeof reply.body === 'string' ? reply.body : reply.body.toString('utf8')
}

function statusLine(status: number): string {
  const phrases: Record<number, string> = { 400: 'Bad Request', 403: 'Forbidden', 404: 'Not Found', 416: 'Range Not Satisfiable', 500: 'Internal Server Error' }
  return `${status} ${phrases[status] ?? '<unknown status code>'}`
}

const ok = (reply: RawReply) => reply.status >= 200 && reply.status < 300

/** Points the drive roles at the fake and answers the upload commands. */
export function installUploadFake(ipc: RecordingIpc, fake: FakeUploadApi, disk = new MemoryDisk()): InProcessUploads {
  // One origin per role, as the real hosts are apart; the model answers on any.
  overrideEndpoints({ roles: IN_PROCESS_ROLES })
  const sessions = new Map<string, { md5: Hash; sha1: Hash }>()
  let hold: Promise<void> | null = null
  let partsInFlight = 0
  let mostPartsInFlight = 0
  const send = (method: string, url: string, headers: Record<string, string>, body: Uint8Array = new Uint8Array()) =>
    fake.handle({ method, url, headers, body })

  ipc.reply('http_request', (args) => {
    const request = args.request as { method: string; url: string; headers: Record<string, string>; body?: string }
    const reply = send(request.method, request.url, request.headers ?? {}, new TextEncoder().encode(request.body ?? ''))
    return { status: reply.status, headers: reply.headers, body: bodyText(reply), set_cookies: [] }
  })
  ipc.reply('quark_file_stat', (args) => ({ size: String(disk.size(String(args.filePath))), mtime: STAT_TIME, ctime: STAT_TIME }))
  ipc.reply('quark_file_hashes', async (args) => {
    const path = String(args.filePath)
    const file = disk.get(path)
    const content = file instanceof Uint8Array ? file : new Uint8Array()
    if (hold) await hold
    return { size: String(disk.size(path)), mtime: STAT_TIME, ctime: STAT_TIME, md5: md5Hex(content), sha1: sha1Hex(content) }
  })
  ipc.reply('quark_walk_dir', (args) => {
    const dir = String(args.dir).replace(/\/+$/, '')
    const root = dir.split('/').pop() || 'upload'
    return [...disk.files.keys()]
      .filter((path) => path.startsWith(`${dir}/`))
      .map((path) => {
        const folders = path.slice(dir.length + 1).split('/').slice(0, -1)
        return { path, dirName: [root, ...folders].join('/') }
      })
  })
  ipc.reply('calculate_file_md5', (args) => md5Hex(Uint8Array.from(args.fileData as number[])))
  ipc.reply('file_slice_md5', (args) => md5Hex(disk.read(String(args.filePath), Number(args.offset), Number(args.length))))
  ipc.reply('quark_oss_post_object', (args) => {
    const path = String(args.filePath)
    const content = disk.read(path, 0, disk.size(path))
    const form = buildForm(args.fields as Record<string, string>, {
      name: 'file',
      fileName: path.split('/').pop() || 'file',
      type: String(args.contentType) || 'application/octet-stream',
      content,
    })
    const reply = send('POST', String(args.url), { 'Content-Type': form.contentType }, form.body)
    if (!ok(reply)) throw `PostObject 失败 HTTP ${statusLine(reply.status)}: ${bodyText(reply)}`
    return bodyText(reply)
  })
  ipc.reply('quark_oss_put_part', async (args) => {
    const bytes = disk.read(String(args.filePath), Number(args.offset), Number(args.length))
    mostPartsInFlight = Math.max(mostPartsInFlight, ++partsInFlight)
    const reply = send('PUT', String(args.url), args.headers as Record<string, string>, bytes)
    try {
      // The reply takes a while, as over a network: other work runs meanwhile.
      await new Promise((done) => setTimeout(done, 0))
      if (!ok(reply)) throw `分片 PUT 失败 HTTP ${statusLine(reply.status)}: ${bodyText(reply)}`
      const etag = Object.entries(reply.headers).find(([name]) => name.toLowerCase() === 'etag')?.[1]
      if (!etag) throw '分片 PUT 成功但缺少 ETag'
      return etag
    } finally {
      partsInFlight--
    }
  })
  ipc.reply('quark_oss_complete', (args) => {
    const reply = send('POST', String(args.url), args.headers as Record<string, string>, new TextEncoder().encode(String(args.body)))
    if (!ok(reply)) throw `CompleteMultipartUpload 失败 HTTP ${statusLine(reply.status)}: ${bodyText(reply)}`
    return bodyText(reply)
  })
  ipc.reply('download_range_to_file', (args) => {
    const offset = Number(args.offset)
    const length = Number(args.length)
    const reply = send('GET', String(args.url), { ...(args.headers as Record<string, string>), Range: `bytes=${offset}-${offset + length - 1}` })
    if (!ok(reply)) throw `Range 下载状态码异常: ${statusLine(reply.status)}`
    const bytes = typeof reply.body === 'string' ? new TextEncoder().encode(reply.body) : new Uint8Array(reply.body)
    disk.add(String(args.filePath), bytes)
    const hashId = String(args.hashId)
    if (hashId !== '') {
      const session = sessions.get(hashId) ?? { md5: createHash('md5'), sha1: createHash('sha1') }
      sessions.set(hashId, session)
      session.md5.update(bytes)
      session.sha1.update(bytes)
    }
    return null
  })
  ipc.reply('stream_hash_finish', (args) => {
    const session = sessions.get(String(args.hashId))
    if (!session) throw '哈希会话不存在'
    sessions.delete(String(args.hashId))
    return { md5: session.md5.digest('hex'), sha1: session.sha1.digest('hex') }
  })
  ipc.reply('baidu_official_locate_upload', (args) => {
    const query = new URLSearchParams({ method: 'locateupload', appid: '250528', access_token: String(args.accessToken), path: String(args.path), uploadid: String(args.uploadid), upload_version: '2.0' })
    const reply = JSON.parse(bodyText(send('GET', `${IN_PROCESS_ROLES.baidu_pcs_upload}/rest/2.0/pcs/file?${query}`, {}))) as { servers?: { server?: string }[] }
    const servers = reply.servers ?? []
    const chosen = servers.find((entry) => entry.server?.startsWith('https://'))?.server ?? servers[0]?.server
    return chosen ? chosen.replace(/\/+$/, '') : IN_PROCESS_ROLES.baidu_pcs_upload
  })
  ipc.reply('baidu_official_upload_slice', (args) => {
    const bytes = disk.read(String(args.filePath), Number(args.offset), Number(args.length))
    const origin = String(args.uploadHost).trim().replace(/\/+$/, '') || IN_PROCESS_ROLES.baidu_pcs_upload
    const query = new URLSearchParams({ method: 'upload', access_token: String(args.accessToken), type: 'tmpfile', path: String(args.path), uploadid: String(args.uploadid), partseq: String(args.partseq) })
    const form = buildForm({}, { name: 'file', type: 'application/octet-stream', content: bytes })
    const reply = JSON.parse(bodyText(send('POST', `${origin}/rest/2.0/pcs/superfile2?${query}`, { 'Content-Type': form.contentType }, form.body))) as { md5?: unknown }
    if (typeof reply.md5 !== 'string' || reply.md5 === '') throw `分片上传未返回 md5: ${JSON.stringify(reply).slice(0, 160)}`
    return reply.md5
  })
  ipc.reply('plugin:path|join', (args) => (args.paths as string[]).join('/').replace(/\/{2,}/g, '/'))
  ipc.reply('plugin:fs|remove', (args) => {
    disk.files.delete(String(args.path))
    disk.removed.push(String(args.path))
    return null
  })

  return {
    disk,
    holdHashes() {
      let release = () => {}
      hold = new Promise<void>((done) => {
        release = () => {
          hold = null
          done()
        }
      })
      return { release }
    },
    get partsInFlight() {
      return partsInFlight
    },
    get mostPartsInFlight() {
      return mostPartsInFlight
    },
  }
}
