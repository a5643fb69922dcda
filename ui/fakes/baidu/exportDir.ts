// The fake Baidu drive's directory export: the task-list check, the export
// request, its status polls, the metadata of the written file and the
// preview address that serves its text. The export writes a text file into
// the user's tree under the save folder; its text is the folder's tree down
// to three folder levels, one entry a line, indented two blanks a level,
// folders ending in "/".
//
//   drive.exports.control.polls = 3        // three "running" polls first
//   drive.exports.control.stuck = true     // running at process 0 for ever
//   drive.exports.control.preview = 'none' // the file's metadata has no preview address
//   drive.failNext('/api/exportdir', 1, 200, { errno: 31, errmsg: '...' })
import type { BaiduNode, FakeUser, NodeSeed } from './records'
import { json, plainText, type FakeReply, type FakeRequest } from './wire'

export interface ExportControl {
  /** Status polls that answer "running" before the export is done. */
  polls: number
  /** Running polls answer process 0 and the export never ends. */
  stuck: boolean
  /** The running polls' `message` ("" sends none). */
  message: string
  /** The finished status names the written file in `data.file`. */
  fileInfo: boolean
  /** The preview: the file's text, no `picdocpreview` address at all, or an address that answers 403. */
  preview: 'text' | 'none' | 'refused'
}

export const DEFAULT_EXPORT_CONTROL: Readonly<ExportControl> = Object.freeze({ polls: 0, stuck: false, message: '', fileInfo: true, preview: 'text' })

/** What the export needs of the drive model. */
export interface ExportHost {
  web: string
  userOf(request: FakeRequest): FakeUser | undefined
  node(fsId: number): BaiduNode | undefined
  find(owner: number, path: string): BaiduNode | undefined
  children(owner: number, dir: string): BaiduNode[]
  addNodes(owner: number, parent: string, seeds: NodeSeed[]): BaiduNode[]
  freeName(owner: number, dir: string, name: string): string
}

interface ExportJob {
  id: number
  owner: number
  path: string
  saveName: string
  savePath: string
  polls: number
  file: BaiduNode | null
}

const LEVELS = 3
const APP_ID = '250528'
const PREVIEW_PATH = '/__fake/preview/'

const refused = (key: string) => json(200, { errno: 2, errmsg: `参数错误: ${key}` })

/** The first of `keys` whose value in `query` is not the expected one (a RegExp, or the exact text). */
function wrongKey(query: Record<string, string>, keys: Record<string, string | RegExp>): string | undefined {
  return Object.entries(keys).find(([key, want]) => {
    const value = query[key]
    return value === undefined || (typeof want === 'string' ? value !== want : !want.test(value))
  })?.[0]
}

const WEB_KEYS = { clienttype: '0', app_id: APP_ID, web: '1' }
const POST_KEYS = { ...WEB_KEYS, channel: 'chunlei', version: /^\d+$/ }
const LOGID_KEYS = { ...WEB_KEYS, 'dp-logid': /^69467800335664240\d{3}$/ }

export class FakeBaiduExports {
  control: ExportControl = { ...DEFAULT_EXPORT_CONTROL }
  private readonly jobs = new Map<number, ExportJob>()
  /** The text of each exported file, by fs_id. */
  private readonly texts = new Map<number, string>()
  private nextId = 1

  constructor(private readonly host: ExportHost) {}

  /** The text of an exported file; undefined for any other file. */
  textOf(fsId: number): string | undefined {
    return this.texts.get(fsId)
  }

  /** Answers the export's routes; undefined for any other route. */
  handle(request: FakeRequest, path: string, query: Record<string, string>, form: Record<string, string>): FakeReply | undefined {
    const route = `${request.method} ${path}`
    const known = ['POST /aisearch/conversation/tasklist', 'POST /api/exportdir', 'GET /api/exportstatus', 'GET /api/filemetas']
    if (!known.includes(route) && !(request.method === 'GET' && path.startsWith(PREVIEW_PATH))) return undefined
    const user = this.host.userOf(request)
    if (!user) return json(200, { errno: -6, errmsg: '请先登录' })
    if (path.startsWith(PREVIEW_PATH)) return this.preview(user, Number(path.slice(PREVIEW_PATH.length)), query)
    switch (route) {
      case 'POST /aisearch/conversation/tasklist': {
        const wrong = wrongKey(query, POST_KEYS)
        return wrong ? refused(wrong) : json(200, { errno: 0, data: { list: [] } })
      }
      case 'POST /api/exportdir':
        return this.start(user, query, form)
      case 'GET /api/exportstatus':
        return this.status(user, query)
      default:
        return this.metas(user, query)
    }
  }

  private start(user: FakeUser, query: Record<string, string>, form: Record<string, string>): FakeReply {
    const wrong = wrongKey(query, POST_KEYS) ?? wrongKey(form, { path: /^\//, save_name: /\S/, save_path: /^\//, type: '1' })
    if (wrong) return refused(wrong)
    for (const folder of [form.path, form.save_path]) {
      if (folder !== '/' && !this.host.find(user.uk, folder)?.isdir) return json(200, { errno: -9, errmsg: `目录不存在: ${folder}` })
    }
    const job: ExportJob = { id: this.nextId++, owner: user.uk, path: form.path, saveName: form.save_name, savePath: form.save_path, polls: 0, file: null }
    this.jobs.set(job.id, job)
    return json(200, { errno: 0, data: { export_id: job.id } })
  }

  private status(user: FakeUser, query: Record<string, string>): FakeReply {
    const wrong = wrongKey(query, { ...LOGID_KEYS, export_id: /\S/ })
    if (wrong) return refused(wrong)
    const job = this.jobs.get(Number(query.export_id))
    if (!job || job.owner !== user.uk) return json(200, { errno: 2, errmsg: '导出任务不存在' })
    job.polls++
    const { polls, stuck, message, fileInfo } = this.control
    if (stuck || job.polls <= polls) {
      const process = stuck ? 0 : Math.floor((100 * job.polls) / (polls + 1))
      return json(200, { errno: 0, data: { status: 0, process, ...(message ? { message } : {}) } })
    }
    const file = (job.file ??= this.write(job))
    const described = { fs_id: file.fs_id, path: file.path, server_filename: file.server_filename, size: file.size }
    return json(200, { errno: 0, data: { status: 1, process: 100, ...(fileInfo ? { file: described } : {}) } })
  }

  private write(job: ExportJob): BaiduNode {
    const root = job.path === '/' ? '根目录' : job.path.slice(job.path.lastIndexOf('/') + 1)
    const lines = [root]
    const walk = (dir: string, level: number) => {
      for (const node of this.host.children(job.owner, dir)) {
        lines.push(`${'  '.repeat(level - 1)}${node.server_filename}${node.isdir ? '/' : ''}`)
        if (node.isdir && level < LEVELS) walk(node.path, level + 1)
      }
    }
    walk(job.path, 1)
    const text = lines.join('\n')
    const name = this.host.freeName(job.owner, job.savePath, job.saveName)
    const [file] = this.host.addNodes(job.owner, job.savePath, [{ name, size: new TextEncoder().encode(text).length }])
    this.texts.set(file.fs_id, text)
    return file
  }

  private metas(user: FakeUser, query: Record<string, string>): FakeReply {
    const wrong = wrongKey(query, { ...LOGID_KEYS, dlink: '0', target: /^\[/, text: '1' })
    if (wrong) return refused(wrong)
    let targets: unknown
    try {
      targets = JSON.parse(query.target)
    } catch {
      return refused('target')
    }
    if (!Array.isArray(targets)) return refused('target')
    const info = targets
      .map((path) => this.host.find(user.uk, String(path)))
      .filter((node): node is BaiduNode => node !== undefined)
      .map((node) => ({
        fs_id: node.fs_id,
        path: node.path,
        server_filename: node.server_filename,
        size: node.size,
        isdir: node.isdir,
        ...(this.control.preview !== 'none' && this.texts.has(node.fs_id) ? { picdocpreview: `${this.host.web}${PREVIEW_PATH}${node.fs_id}?sign=pv${node.fs_id}` } : {}),
      }))
    return json(200, { errno: 0, info })
  }

  private preview(user: FakeUser, fsId: number, query: Record<string, string>): FakeReply {
    const text = this.texts.get(fsId)
    const node = this.host.node(fsId)
    if (this.control.preview === 'refused' || text === undefined || node?.owner !== user.uk || query.sign !== `pv${fsId}`) return plainText(403, 'forbidden')
    return plainText(200, text)
  }
}

