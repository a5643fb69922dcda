/// <reference types="node" />
// The fake Baidu drive on loopback: the web host (web API, share pages and
// open platform) listens on an ephemeral port of 127.0.0.1. A control route
// lets another process (a native test, the browser harness) set fixtures up
// (and /__fake/recorded, /__fake/queue: ../common/recording.ts):
//
//   POST /__fake/control {"op": "addUser", "name": "u1"}                 → the user (cookie, tokens)
//   POST /__fake/control {"op": "addUser", "name": "u2", "bduss": "b", "bdstoken": "t"} → the user signed in with them
//   POST /__fake/control {"op": "listing", "uk": 1000, "dir": "/a", "entries": [...]} → /api/list answers these
//   POST /__fake/control {"op": "dirsize", "polls": 1, "figures": {"filenum", "dirnum", "size"} | null}
//   POST /__fake/control {"op": "clear"}  → forgets what was recorded and queued, and the dirsize tasks
//   POST /__fake/control {"op": "addShare", "items": [...], "pwd": "ab12"} → {shareUrl, surl, pwd}
//   POST /__fake/control {"op": "children", "uk": 1000, "dir": "/a"}       → the entries
//   POST /__fake/control {"op": "set", "saveLimit": 5, "taskPolls": 1}
//   POST /__fake/control {"op": "export", "polls": 3, "stuck": false, "preview": "none"}
//   POST /__fake/control {"op": "failNext", "route": "/api/exportdir", "times": 1, "body": {"errno": 31}}
//   POST /__fake/control {"op": "clearFailures"}                        (drops the failNext answers still waiting)
//   POST /__fake/control {"op": "updateShare", "surl": "…", "folder": "/来源1001/a", "items": [...]} → the new nodes
//   GET  /__fake/requests                                                  → the recorded requests
//   GET  /__fake/dl/<fs_id>?access_token=… (HEAD, Range)                    → the file's bytes
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { readBody, RequestRecorder } from '../common/recording'
import type { ServedFakeRow } from '../registry'
import type { DirsizeFigures } from './dirsize'
import { DEFAULT_EXPORT_CONTROL } from './exportDir'
import { BAIDU_FAKE, FakeBaidu, type NodeSeed, type TaskOutcome } from './model'

export interface ServedBaidu {
  drive: FakeBaidu
  /** Endpoint roles → base addresses. */
  roles: Record<string, string>
  stop(): Promise<void>
}

function pick(fields: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).filter(([key]) => keys.includes(key)))
}

function control(drive: FakeBaidu, recorder: RequestRecorder, command: Record<string, unknown>): unknown {
  switch (command.op) {
    case 'addUser':
      return drive.addUser(String(command.name), pick(command, ['bduss', 'bdstoken']) as { bduss?: string; bdstoken?: string })
    case 'listing':
      drive.listings.set(`${Number(command.uk)}:${String(command.dir ?? '/')}`, command.entries as unknown[])
      return {}
    case 'dirsize':
      if (typeof command.polls === 'number') drive.dirsize.polls = command.polls
      if (command.figures !== undefined) drive.dirsize.figures = command.figures as DirsizeFigures | null
      return {}
    case 'clear':
      recorder.clear()
      drive.requests.length = 0
      drive.dirsize.reset()
      return {}
    case 'addNodes':
      return drive.addNodes(Number(command.uk), String(command.dir ?? '/'), command.items as NodeSeed[])
    case 'addShare': {
      const share = drive.addShare({
        items: command.items as NodeSeed[],
        pwd: command.pwd as string | undefined,
        title: command.title as string | undefined,
        captcha: command.captcha as number | undefined,
      })
      return { shareUrl: drive.shareUrl(share), surl: share.surl, pwd: share.pwd }
    }
    case 'children':
      return drive.children(Number(command.uk), String(command.dir ?? '/'))
    case 'set':
      for (const key of ['saveLimit', 'taskPolls', 'busyReplies'] as const) {
        if (typeof command[key] === 'number') drive[key] = command[key] as number
      }
      if (typeof command.taskOutcome === 'string') drive.taskOutcome = command.taskOutcome as TaskOutcome
      if (typeof command.repeatPages === 'boolean') drive.repeatPages = command.repeatPages
      if (command.laterPages === '' || command.laterPages === 'empty' || command.laterPages === 'fail') drive.laterPages = command.laterPages
      return {}
    case 'export': {
      const { op: _op, ...fields } = command
      Object.assign(drive.exports.control, pick(fields, Object.keys(DEFAULT_EXPORT_CONTROL)))
      return drive.exports.control
    }
    case 'updateShare': {
      const share = drive.shares.get(String(command.surl))
      if (!share) throw new Error(`no share ${String(command.surl)}`)
      return drive.updateShare(share, String(command.folder ?? drive.sharedPath(share)), command.items as NodeSeed[])
    }
    case 'clearFailures':
      drive.clearFailures()
      return {}
    case 'failNext':
      drive.failNext(String(command.route), Number(command.times ?? 1), Number(command.status ?? 200), command.body as Record<string, unknown>)
      return {}
    default:
      throw new Error(`unknown op ${String(command.op)}`)
  }
}

/** Serves a fresh fake Baidu drive on a loopback port. */
export async function serveFakeBaidu(): Promise<ServedBaidu> {
  let drive: FakeBaidu | null = null
  let base = ''
  const recorder = new RequestRecorder()
  const server = createServer(async (request, response) => {
    try {
      const bytes = await readBody(request)
      const body = bytes.toString('utf8')
      const path = request.url ?? '/'
      const send = (status: number, value: unknown) => {
        response.writeHead(status, { 'content-type': 'application/json;charset=UTF-8' })
        response.end(JSON.stringify(value))
      }
      if (path === '/__fake/control' && request.method === 'POST') return send(200, control(drive!, recorder, JSON.parse(body)))
      if (path === '/__fake/requests') return send(200, drive!.requests)
      const recording = recorder.routes(bytes)[new URL(path, base).pathname]
      if (recording) return send(200, recording())
      if (recorder.take(request, bytes, response)) return
      const headers = Object.fromEntries(Object.entries(request.headers).map(([key, value]) => [key, String(value)]))
      if (path.startsWith('/__fake/dl/')) {
        const file = drive!.serveDownload(request.method ?? 'GET', `${base}${path}`, headers)
        response.writeHead(file.status, file.headers)
        return response.end(Buffer.from(file.body))
      }
      const reply = drive!.handle({ method: request.method ?? 'GET', url: `${base}${path}`, headers, body })
      response.writeHead(reply.status, reply.headers)
      response.end(reply.body)
    } catch (error) {
      response.writeHead(500, { 'content-type': 'text/plain' })
      response.end(error instanceof Error ? error.message : String(error))
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  drive = new FakeBaidu({ ...BAIDU_FAKE, web: base })
  return {
    drive,
    roles: { baidu_pan: base },
    stop: () => new Promise((done) => server.close(() => done())),
  }
}

// `node fakes/serve-main.mjs baidu`: the Baidu drive.
export const served: ServedFakeRow = { start: () => [serveFakeBaidu()] }

declare module '../registry' {
  interface ServedFakeNames {
    baidu: true
  }
}
