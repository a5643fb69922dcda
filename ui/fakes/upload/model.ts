/// <reference types="node" />
// A stateful fake of the upload services behind one request handler:
//   - the Quark-protocol upload API (Quark and UC, told apart by `pr`):
//     formupload/pre, upload/pre, upload/auth (signs the text it is given),
//     update/hash (instant upload for known content), upload/finish, and
//     dir/detail (a folder's item count and size);
//   - the object store ("<bucket>.<upload host>"): PostObject, part PUT,
//     CompleteMultipartUpload; every request's signature is recomputed from
//     what arrived (method, Content-MD5, Content-Type, x-oss-date, the
//     x-oss-* headers, "/bucket/path?query") and refused with 403 when it
//     differs from the one the API signed;
//   - the Baidu open platform's precreate and create, and the PCS upload
//     host's locateupload and superfile2;
//   - remote source files served by byte ranges (GET /source/NAME).
// Every request is recorded, and `log` keeps the call order in short words
// ("upload/pre", "upload/auth", "oss PUT 1", "oss complete", …).
import { createHash, createHmac } from 'node:crypto'
import type { DiskType } from '../../src/config/driveIds'
import { QUARK_FAKE, UC_FAKE, type FakeDriveConfig } from '../quark/records'

export interface RawRequest {
  method: string
  url: string
  headers: Record<string, string>
  body: Uint8Array
}

export interface RawReply {
  status: number
  headers: Record<string, string>
  body: string | Buffer
}

export interface UploadFakeOptions {
  /** "http://host:port" of the drive API, the Baidu hosts and the sources. */
  apiOrigin?: string
  /** "http://host:port" given as `upload_url`; the object store answers on "<bucket>." + its host. */
  uploadOrigin?: string
  bucket?: string
  /** `metadata.part_size` of multipart pre-uploads. */
  partSize?: number
}

/** A file the fake drive now holds. */
export interface StoredFile {
  drive: DiskType
  fid: string
  /** Quark/UC: the target folder id; Baidu: the drive path. */
  parent: string
  dirName: string
  fileName: string
  content: Buffer
  instant: boolean
}

/** The drives of the Quark-protocol upload API, told apart by their client key `pr`. */
type FidDrive = FakeDriveConfig['name']
const FID_DRIVES: readonly FakeDriveConfig[] = [QUARK_FAKE, UC_FAKE]

interface Task {
  id: string
  drive: FidDrive
  kind: 'form' | 'multipart'
  objKey: string
  uploadId: string
  authInfo: string
  policy: string
  callback: Record<string, string>
  pre: Record<string, unknown>
  parts: Map<number, Buffer>
  object: Buffer | null
  finished: boolean
}

interface BaiduUpload {
  uploadid: string
  path: string
  size: number
  blockList: string[]
  rtype: string
  slices: Map<number, Buffer>
}

const KEY_ID = 'LTAI-fake-key'
const SECRET = 'fake-oss-secret'

export const md5Hex = (bytes: Uint8Array | string) => createHash('md5').update(bytes).digest('hex')
export const sha1Hex = (bytes: Uint8Array | string) => createHash('sha1').update(bytes).digest('hex')
const sign = (text: string) => createHmac('sha1', SECRET).update(text, 'utf8').digest('base64')

function json(status: number, body: unknown): RawReply {
  return { status, headers: { 'content-type': 'application/json;charset=UTF-8' }, body: JSON.stringify(body) }
}

function xml(status: number, body: string): RawReply {
  return { status, headers: { 'content-type': 'application/xml' }, body }
}

function header(headers: Record<string, string>, name: string): string {
  const key = Object.keys(headers).find((candidate) => candidate.toLowerCase() === name.toLowerCase())
  return key === undefined ? '' : headers[key]
}

function driveReply(data: unknown, metadata?: Record<string, unknown>): RawReply {
  return json(200, { status: 200, code: 0, message: 'ok', data, ...(metadata ? { metadata } : {}) })
}

function driveRefusal(code: number, message: string): RawReply {
  return json(200, { status: 400, code, message, data: null })
}

/** The parts of a multipart/form-data body: name, file name, content. */
export function parseForm(contentType: string, body: Buffer): { name: string; fileName?: string; type?: string; content: Buffer }[] | null {
  const boundary = /boundary=("?)([^";]+)\1/.exec(contentType)?.[2]
  if (!boundary) return null
  const delimiter = Buffer.from(`--${boundary}`)
  const fields: { name: string; fileName?: string; type?: string; content: Buffer }[] = []
  let at = body.indexOf(delimiter)
  if (at < 0) return null
  for (;;) {
    at += delimiter.length
    if (body.subarray(at, at + 2).toString() === '--') return fields
    at += 2 // CRLF
    const headEnd = body.indexOf('\r\n\r\n', at)
    if (headEnd < 0) return null
    const head = body.subarray(at, headEnd).toString('utf8')
    const next = body.indexOf(delimiter, headEnd + 4)
    if (next < 0) return null
    const content = body.subarray(headEnd + 4, next - 2)
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? ''
    const fileName = /filename="([^"]*)"/.exec(head)?.[1]
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1]
    fields.push({ name, fileName, type, content: Buffer.from(content) })
    at = next
  }
}

/** A multipart/form-data body as a client would build it; the file part last. */
export function buildForm(fields: Record<string, string>, file: { name: string; fileName?: string; type: string; content: Uint8Array }): { contentType: string; body: Buffer } {
  const boundary = `----fakeboundary${Math.random().toString(16).slice(2)}`
  const chunks: Buffer[] = []
  for (const [name, value] of Object.entries(fields)) {
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`))
  }
  const fileName = file.fileName === undefined ? '' : `; filename="${file.fileName}"`
  chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${file.name}"${fileName}\r\nContent-Type: ${file.type}\r\n\r\n`))
  chunks.push(Buffer.from(file.content), Buffer.from(`\r\n--${boundary}--\r\n`))
  return { contentType: `multipart/form-data; boundary=${boundary}`, body: Buffer.concat(chunks) }
}

/** The text the object store signs for a request, from what arrived. */
export function ossStringToSign(method: string, url: string, headers: Record<string, string>, bucket: string): string {
  const canonical = Object.entries(headers)
    .map(([name, value]) => [name.toLowerCase(), value.trim()] as const)
    .filter(([name]) => name.startsWith('x-oss-'))
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([name, value]) => `${name}:${value}`)
  const parsed = new URL(url)
  return [
    method.toUpperCase(),
    header(headers, 'content-md5'),
    header(headers, 'content-type'),
    header(headers, 'x-oss-date'),
    ...canonical,
    `/${bucket}${parsed.pathname}${parsed.search}`,
  ].join('\n')
}

export class FakeUploadApi {
  apiOrigin: string
  uploadOrigin: string
  readonly bucket: string
  partSize: number
  /** Call order in short words. */
  readonly log: string[] = []
  /** Refusals of the object store, with the reason. */
  readonly refusals: string[] = []
  readonly files: StoredFile[] = []
  /** The texts upload/auth was asked to sign, in order. */
  readonly signedTexts: string[] = []
  /** Accepted Baidu access tokens; a token in `expiredTokens` answers errno -6. */
  readonly tokens = new Set<string>()
  readonly expiredTokens = new Set<string>()
  private readonly known = new Map<string, string>()
  private readonly watchers: { word: string; run: () => void }[] = []
  private readonly injected: { path: string; reply: RawReply }[] = []
  private readonly tasks = new Map<string, Task>()
  private readonly baidu = new Map<string, BaiduUpload>()
  private readonly sources = new Map<string, Buffer>()
  private nextId = 1
  /**
   * An open object store also takes writes for keys no pre-upload handed
   * out, unsigned, and keeps them as given: for callers that test the
   * object-store requests alone. Uploads of known tasks are checked as ever.
   */
  openStore = false
  private readonly looseParts = new Map<string, Buffer>()
  private readonly looseObjects = new Map<string, Buffer>()
  /** Part numbers whose PUT the object store refuses (400 RequestTimeout), in every upload. */
  readonly refusedParts = new Set<number>()
  /** Figures dir/detail answers for a folder id instead of counting what it holds. */
  readonly folderFigures = new Map<string, { items: number; size: number }>()

  constructor(options: UploadFakeOptions = {}) {
    this.apiOrigin = options.apiOrigin ?? 'http://127.0.0.1:47101'
    this.uploadOrigin = options.uploadOrigin ?? 'http://upload.localhost:47102'
    this.bucket = options.bucket ?? 'oss'
    this.partSize = options.partSize ?? 4 * 1024 * 1024
  }

  private id(prefix: string): string {
    return `${prefix}${this.nextId++}`
  }

  /** A Quark-protocol file id: 32 lower-case hexadecimal digits, drawn from the counter. */
  private fid(): string {
    return md5Hex(`fid:${this.nextId++}`)
  }

  /** Runs `run` once, when the call `word` of `log` arrives. */
  onCall(word: string, run: () => void): void {
    this.watchers.push({ word, run })
  }

  /** The next request to the drive API path ("formupload/pre", …) answers with this code and message. */
  failNext(path: string, code: number, message: string): void {
    this.injected.push({ path, reply: driveRefusal(code, message) })
  }

  private note(word: string): void {
    this.log.push(word)
    for (const watcher of this.watchers.filter((entry) => entry.word === word)) {
      this.watchers.splice(this.watchers.indexOf(watcher), 1)
      watcher.run()
    }
  }

  /** Content the drive already holds: its uploads end as instant uploads. */
  addKnownContent(content: Uint8Array): void {
    this.known.set(`${md5Hex(content)}:${sha1Hex(content)}`, this.fid())
  }

  /** A remote file readable by ranges at `${apiOrigin}/source/${name}`. */
  addSource(name: string, content: Uint8Array): string {
    this.sources.set(name, Buffer.from(content))
    return `${this.apiOrigin}/source/${encodeURIComponent(name)}`
  }

  /** The object store's host name ("oss.upload.localhost"). */
  get ossHost(): string {
    return `${this.bucket}.${new URL(this.uploadOrigin).hostname}`
  }

  handle(request: RawRequest): RawReply {
    const url = new URL(request.url)
    const host = (header(request.headers, 'host') || url.host).split(':')[0]
    try {
      if (host === this.ossHost) return this.oss(request, url)
      if (host === new URL(this.uploadOrigin).hostname) return this.postObject(request)
      if (url.pathname.startsWith('/1/clouddrive/')) return this.drive(request, url)
      if (url.pathname === '/rest/2.0/xpan/file') return this.xpan(request, url)
      if (url.pathname.startsWith('/rest/2.0/pcs/')) return this.pcs(request, url)
      if (url.pathname.startsWith('/source/')) return this.source(request, url)
      return json(404, { error: `no route ${url.pathname}` })
    } catch (error) {
      return json(500, { error: error instanceof Error ? error.message : String(error) })
    }
  }

  // ---- the Quark-protocol upload API ----------------------------------------

  private drive(request: RawRequest, url: URL): RawReply {
    const pr = url.searchParams.get('pr')
    const drive = FID_DRIVES.find((config) => config.pr === pr)?.name ?? null
    if (!drive || url.searchParams.get('fr') !== 'pc') return driveRefusal(31001, `bad client keys pr=${pr ?? ''}`)
    if (!/(?:^|;\s*)__pus=[^;]+/.test(header(request.headers, 'cookie'))) return json(401, { status: 401, code: 31001, message: 'require login [guest]' })
    const body = JSON.parse(Buffer.from(request.body).toString('utf8') || '{}') as Record<string, unknown>
    if (url.pathname === '/1/clouddrive/dir/detail') return this.dirDetail(drive, url.searchParams.get('fid') ?? '')
    const path = url.pathname.replace('/1/clouddrive/file/', '')
    this.note(path)
    const injected = this.injected.findIndex((entry) => entry.path === path)
    if (injected >= 0) return this.injected.splice(injected, 1)[0].reply
    switch (path) {
      case 'formupload/pre':
      case 'upload/pre': {
        if (!url.searchParams.has('mi')) return driveRefusal(40001, 'missing mi')
        const kind = path === 'formupload/pre' ? 'form' : 'multipart'
        const knownFid = kind === 'form' ? this.known.get(`${body.md5}:${body.sha1}`) : undefined
        if (knownFid) return driveReply({ finish: true, fid: this.store(drive, body, Buffer.alloc(0), true) })
        const task: Task = {
          id: this.id('task-'),
          drive,
          kind,
          objKey: `${drive}/${this.nextId}/${String(body.file_name)}`,
          uploadId: this.id('upload-'),
          authInfo: this.id('auth-info-'),
          policy: Buffer.from(JSON.stringify({ expiration: '2099-01-01T00:00:00Z', conditions: [] })).toString('base64'),
          callback: { callbackUrl: 'http://callback.local/upload', callbackBody: 'bucket=${bucket}&object=${object}' },
          pre: body,
          parts: new Map(),
          object: null,
          finished: false,
        }
        this.tasks.set(task.id, task)
        const data: Record<string, unknown> = {
          finish: false,
          task_id: task.id,
          obj_key: task.objKey,
          upload_url: this.uploadOrigin,
          callback: task.callback,
        }
        if (kind === 'form') {
          data.upload_auth = { policy: task.policy, key_id: KEY_ID, auth_key: sign(task.policy) }
          return driveReply(data)
        }
        Object.assign(data, { bucket: this.bucket, upload_id: task.uploadId, auth_info: task.authInfo })
        return driveReply(data, { part_size: this.partSize })
      }
      case 'upload/auth': {
        const task = this.tasks.get(String(body.task_id))
        if (!task || body.auth_info !== task.authInfo) return driveRefusal(40003, 'bad auth_info')
        const text = String(body.auth_meta ?? '')
        this.signedTexts.push(text)
        return driveReply({ auth_key: `OSS ${KEY_ID}:${sign(text)}` })
      }
      case 'update/hash': {
        const task = this.tasks.get(String(body.task_id))
        if (!task) return driveRefusal(40004, 'no task')
        const knownFid = this.known.get(`${body.md5}:${body.sha1}`)
        if (!knownFid) return driveReply({ finish: false })
        task.finished = true
        return driveReply({ finish: true, fid: this.store(drive, task.pre, Buffer.alloc(0), true) })
      }
      case 'upload/finish': {
        const task = this.tasks.get(String(body.task_id))
        if (!task || body.obj_key !== task.objKey) return driveRefusal(40005, 'no such upload')
        if (!task.object) return driveRefusal(40006, 'object not uploaded')
        task.finished = true
        return driveReply({ fid: this.store(drive, task.pre, task.object, false) })
      }
      default:
        return driveRefusal(40400, `no route ${url.pathname}`)
    }
  }

  /** A folder's figures, counts as decimal strings as the drive sends them: seeded ones, else what the drive holds in it. */
  private dirDetail(drive: FidDrive, fid: string): RawReply {
    this.note('dir/detail')
    const held = this.files.filter((file) => file.drive === drive && file.parent === fid)
    const figures = this.folderFigures.get(fid) ?? { items: held.length, size: held.reduce((sum, file) => sum + file.content.length, 0) }
    return driveReply({ fid, include_items: String(figures.items), include_items_size: String(figures.size), dir_scan_finish: 'true' })
  }

  private store(drive: StoredFile['drive'], pre: Record<string, unknown>, content: Buffer, instant: boolean): string {
    const fid = this.fid()
    this.files.push({
      drive,
      fid,
      parent: String(pre.pdir_fid ?? pre.path ?? ''),
      dirName: String(pre.dir_name ?? ''),
      fileName: String(pre.file_name ?? ''),
      content,
      instant,
    })
    return fid
  }

  // ---- the object store -----------------------------------------------------

  private ossRefuse(code: string, reason: string): RawReply {
    this.refusals.push(`${code}: ${reason}`)
    return xml(code === 'SignatureDoesNotMatch' || code === 'AccessDenied' ? 403 : 400, `<Error><Code>${code}</Code><Message>${reason}</Message></Error>`)
  }

  private taskOfKey(key: string): Task | undefined {
    return [...this.tasks.values()].find((task) => task.objKey === key)
  }

  private checkSignature(request: RawRequest): string | null {
    const expected = ossStringToSign(request.method, request.url, request.headers, this.bucket)
    const authorization = header(request.headers, 'authorization')
    if (authorization !== `OSS ${KEY_ID}:${sign(expected)}`) return `expected string to sign ${JSON.stringify(expected)}`
    if (header(request.headers, 'x-oss-user-agent') === '' || header(request.headers, 'x-oss-date') === '') return 'missing x-oss headers'
    return null
  }

  /** PostObject: a form upload to the upload host itself, signed by the policy. */
  private postObject(request: RawRequest): RawReply {
    if (request.method !== 'POST') return this.ossRefuse('MethodNotAllowed', request.method)
    const body = Buffer.from(request.body)
    this.note('oss post')
    const form = parseForm(header(request.headers, 'content-type'), body)
    if (!form || form.length === 0 || form[form.length - 1].name !== 'file') return this.ossRefuse('MalformedPOSTRequest', 'the file part must come last')
    const field = (name: string) => form.find((part) => part.name === name)?.content.toString('utf8') ?? ''
    const task = this.taskOfKey(field('key'))
    if (!task || task.kind !== 'form') return this.ossRefuse('InvalidArgument', `unknown key ${field('key')}`)
    if (field('OSSAccessKeyId') !== KEY_ID || field('signature') !== sign(field('policy')) || field('policy') !== task.policy) {
      return this.ossRefuse('SignatureDoesNotMatch', 'form signature')
    }
    if (field('success_action_status') !== '200') return this.ossRefuse('InvalidArgument', 'success_action_status')
    if (Buffer.from(field('callback'), 'base64').toString('utf8') !== JSON.stringify(task.callback)) return this.ossRefuse('InvalidArgument', 'callback')
    task.object = form[form.length - 1].content
    return xml(200, `<PostResponse><Key>${task.objKey}</Key></PostResponse>`)
  }

  /** What an open store keeps: an object by key, a part by upload id and number. */
  looseObject(key: string): Buffer | undefined {
    return this.looseObjects.get(key)
  }

  loosePart(uploadId: string, number: number): Buffer | undefined {
    return this.looseParts.get(`${uploadId}#${number}`)
  }

  clearLoose(): void {
    this.looseParts.clear()
    this.looseObjects.clear()
  }

  /** The open store: PostObject (the "key" field names the object), part PUT and CompleteMultipartUpload. */
  private looseStore(request: RawRequest, url: URL, key: string): RawReply {
    const body = Buffer.from(request.body)
    const uploadId = url.searchParams.get('uploadId')
    const etag = (bytes: Buffer) => `"${md5Hex(bytes).toUpperCase()}"`
    if (request.method === 'PUT' && url.searchParams.has('partNumber') && uploadId !== null) {
      this.note(`oss PUT ${url.searchParams.get('partNumber')}`)
      this.looseParts.set(`${uploadId}#${Number(url.searchParams.get('partNumber'))}`, body)
      return { status: 200, headers: { ETag: etag(body) }, body: '' }
    }
    if (request.method === 'POST' && uploadId !== null) {
      this.note('oss complete')
      // The parts named in the body, in order, make the object.
      const chunks: Buffer[] = []
      for (const [, number] of body.toString('utf8').matchAll(/<PartNumber>(\d+)<\/PartNumber>/g)) {
        const part = this.loosePart(uploadId, Number(number))
        if (!part) return this.ossRefuse('InvalidPart', `no part ${number}`)
        chunks.push(part)
      }
      const object = Buffer.concat(chunks)
      this.looseObjects.set(key, object)
      return xml(200, `<CompleteMultipartUploadResult><Key>${key}</Key><ETag>"${md5Hex(object).toUpperCase()}-1"</ETag></CompleteMultipartUploadResult>`)
    }
    if (request.method === 'POST') {
      this.note('oss post')
      const form = parseForm(header(request.headers, 'content-type'), body)
      if (!form || form.length === 0 || form[form.length - 1].name !== 'file') return this.ossRefuse('MalformedPOSTRequest', 'the file part must come last')
      const objectKey = form.find((part) => part.name === 'key')?.content.toString('utf8') ?? ''
      if (!objectKey) return this.ossRefuse('InvalidArgument', 'key')
      const content = form[form.length - 1].content
      this.looseObjects.set(objectKey, content)
      return xml(200, `<PostResponse><Key>${objectKey}</Key><ETag>${etag(content)}</ETag></PostResponse>`)
    }
    return this.ossRefuse('MethodNotAllowed', request.method)
  }

  private oss(request: RawRequest, url: URL): RawReply {
    const key = decodeURIComponent(url.pathname.slice(1))
    const body = Buffer.from(request.body)
    const task = this.taskOfKey(key)
    if (!task && this.openStore) return this.looseStore(request, url, key)
    if (!task) return this.ossRefuse('NoSuchKey', key)
    const failure = this.checkSignature(request)
    if (failure) return this.ossRefuse('SignatureDoesNotMatch', failure)
    const uploadId = url.searchParams.get('uploadId')
    if (uploadId !== task.uploadId) return this.ossRefuse('NoSuchUpload', String(uploadId))
    if (request.method === 'PUT' && url.searchParams.has('partNumber')) {
      const number = Number(url.searchParams.get('partNumber'))
      this.note(`oss PUT ${number}`)
      if (this.refusedParts.has(number)) return this.ossRefuse('RequestTimeout', `part ${number}`)
      task.parts.set(number, body)
      return { status: 200, headers: { ETag: `"${md5Hex(body).toUpperCase()}"` }, body: '' }
    }
    if (request.method === 'POST') {
      this.note('oss complete')
      if (header(request.headers, 'content-md5') !== createHash('md5').update(body).digest('base64')) return this.ossRefuse('InvalidDigest', 'Content-MD5')
      const callback = Buffer.from(header(request.headers, 'x-oss-callback'), 'base64').toString('utf8')
      if (callback !== JSON.stringify(task.callback)) return this.ossRefuse('InvalidArgument', 'x-oss-callback')
      const text = body.toString('utf8')
      const listed = [...text.matchAll(/<Part>\n<PartNumber>(\d+)<\/PartNumber>\n<ETag>([^<]*)<\/ETag>\n<\/Part>/g)]
      const chunks: Buffer[] = []
      for (const [, number, etag] of listed) {
        const part = task.parts.get(Number(number))
        if (!part || etag !== `"${md5Hex(part).toUpperCase()}"`) return this.ossRefuse('InvalidPart', `part ${number}`)
        chunks.push(part)
      }
      if (listed.length !== task.parts.size) return this.ossRefuse('InvalidPart', 'parts missing from the list')
      task.object = Buffer.concat(chunks)
      // UC learns of the new file through the callback alone.
      if (task.drive === 'uc') this.store('uc', task.pre, task.object, false)
      return xml(200, `<CompleteMultipartUploadResult><Key>${task.objKey}</Key></CompleteMultipartUploadResult>`)
    }
    return this.ossRefuse('MethodNotAllowed', request.method)
  }

  // ---- Baidu open platform ----------------------------------------------------

  private baiduToken(url: URL): RawReply | null {
    const token = url.searchParams.get('access_token') ?? ''
    if (this.expiredTokens.has(token)) return json(200, { errno: -6, errmsg: 'access token invalid or no longer valid' })
    if (!this.tokens.has(token)) return json(200, { errno: -6 })
    return null
  }

  private xpan(request: RawRequest, url: URL): RawReply {
    const method = url.searchParams.get('method') ?? ''
    this.note(`xpan ${method}`)
    const refused = this.baiduToken(url)
    if (refused) return refused
    const form = Object.fromEntries(new URLSearchParams(Buffer.from(request.body).toString('utf8')))
    if (method === 'precreate') {
      const size = Number(form.size)
      const blockList = JSON.parse(form.block_list ?? '[]') as string[]
      if (form.isdir !== '0' || form.autoinit !== '1' || !['0', '1', '3'].includes(form.rtype) || !form.path?.startsWith('/')) return json(200, { errno: 2 })
      const uploadid = this.id('baidu-upload-')
      this.baidu.set(uploadid, { uploadid, path: form.path, size, blockList, slices: new Map(), rtype: form.rtype })
      return json(200, { errno: 0, return_type: 1, uploadid, block_list: blockList.map((_, index) => index) })
    }
    if (method === 'create') {
      const upload = this.baidu.get(form.uploadid ?? '')
      if (!upload || upload.path !== form.path || Number(form.size) !== upload.size) return json(200, { errno: 31066, errmsg: 'no such upload' })
      const blockList = JSON.parse(form.block_list ?? '[]') as string[]
      const slices = blockList.map((_, index) => upload.slices.get(index))
      if (slices.some((slice) => !slice) || blockList.some((md5, index) => md5 !== md5Hex(slices[index]!))) {
        return json(200, { errno: 31363, errmsg: 'block miss in superfile2' })
      }
      const content = Buffer.concat(slices as Buffer[])
      // A path already taken: rtype 0 refuses, 1 gives the new file a free name, 3 replaces the old one.
      const taken = (path: string) => this.files.some((file) => file.drive === 'baidu' && file.parent === path)
      let path = upload.path
      if (taken(path)) {
        const rtype = form.rtype ?? upload.rtype
        if (rtype === '0') return json(200, { errno: -8, errmsg: 'file already exists' })
        if (rtype === '3') this.files.splice(this.files.findIndex((file) => file.drive === 'baidu' && file.parent === path), 1)
        else {
          const dot = path.lastIndexOf('.')
          const [stem, ext] = dot > path.lastIndexOf('/') + 1 ? [path.slice(0, dot), path.slice(dot)] : [path, '']
          for (let n = 1; taken(path); n++) path = `${stem}_${n}${ext}`
        }
      }
      const at = path.lastIndexOf('/')
      const fid = this.id('')
      this.files.push({ drive: 'baidu', fid, parent: path, dirName: path.slice(0, at) || '/', fileName: path.slice(at + 1), content, instant: false })
      return json(200, { errno: 0, fs_id: Number(fid), path, size: upload.size })
    }
    return json(200, { errno: 2 })
  }

  /** A slice the open store keeps for an upload no precreate started. */
  looseSlice(uploadid: string, partseq: number): Buffer | undefined {
    return this.looseParts.get(`pcs:${uploadid}#${partseq}`)
  }

  private pcs(request: RawRequest, url: URL): RawReply {
    const method = url.searchParams.get('method') ?? ''
    const token = url.searchParams.get('access_token') ?? ''
    // An open store takes slices of uploads it never saw, under any token.
    const loose = this.openStore && !this.baidu.has(url.searchParams.get('uploadid') ?? '')
    if (!loose && !this.tokens.has(token)) return json(200, { error_code: 31045, error_msg: 'access token invalid' })
    if (url.pathname === '/rest/2.0/pcs/file' && method === 'locateupload') {
      this.note('pcs locateupload')
      if (loose) {
        // The host asked, over plain HTTP and over HTTPS.
        const host = header(request.headers, 'host') || url.host
        return json(200, { error_code: 0, servers: [{ server: `http://${host}/` }, { server: `https://${host}//` }], request_id: 1 })
      }
      return json(200, { error_code: 0, servers: [{ server: `${this.apiOrigin}/` }], request_id: 1 })
    }
    if (url.pathname === '/rest/2.0/pcs/superfile2' && method === 'upload') {
      const upload = this.baidu.get(url.searchParams.get('uploadid') ?? '')
      if (!loose && (!upload || upload.path !== url.searchParams.get('path'))) return json(200, { error_code: 31299, error_msg: 'no such upload' })
      const form = parseForm(header(request.headers, 'content-type'), Buffer.from(request.body))
      if (!form || form.length !== 1 || form[0].name !== 'file') return json(400, { error_code: 31208, error_msg: 'form data format invalid' })
      const partseq = Number(url.searchParams.get('partseq'))
      if (upload) upload.slices.set(partseq, form[0].content)
      else this.looseParts.set(`pcs:${url.searchParams.get('uploadid') ?? ''}#${partseq}`, form[0].content)
      this.note(`pcs upload ${partseq}`)
      return json(200, { md5: md5Hex(form[0].content), partseq: String(partseq), request_id: 2 })
    }
    return json(400, { error_code: 31023, error_msg: 'param error' })
  }

  // ---- remote sources -----------------------------------------------------------

  private source(request: RawRequest, url: URL): RawReply {
    const content = this.sources.get(decodeURIComponent(url.pathname.slice('/source/'.length)))
    if (!content) return json(404, { error: 'no source' })
    const range = /^bytes=(\d+)-(\d+)$/.exec(header(request.headers, 'range'))
    if (!range) return json(416, { error: 'range required' })
    const from = Number(range[1])
    const to = Number(range[2])
    if (to >= content.length || from > to) return json(416, { error: 'range not satisfiable' })
    this.note(`source ${from}-${to}`)
    return { status: 206, headers: { 'content-range': `bytes ${from}-${to}/${content.length}` }, body: content.subarray(from, to + 1) }
  }
}
