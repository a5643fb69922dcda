/// <reference types="node" />
// The fake Baidu drive on loopback: the web host (web API, share pages and
// open platform) listens on an ephemeral port of 127.0.0.1. A control route
// lets another process (a native test, the browser harness) set fixtures up:
//
//   POST /__fake/control {"op": "addUser", "name": "u1"}                 → the user (cookie, tokens)
//   POST /__fake/control {"op": "addShare", "items": [...], "pwd": "ab12"} → {shareUrl, surl, pwd}
//   POST /__fake/control {"op": "children", "uk": 1000, "dir": "/a"}       → the entries
//   POST /__fake/control {"op": "set", "saveLimit": 5, "taskPolls": 1}
//   POST /__fake/control {"op": "export", "polls": 3, "stuck": false, "preview": "none"}
//   POST /__fake/control {"op": "failNext", "route": "/api/exportdir", "times": 1, "body": {"errno": 31}}
//   POST /__fake/control {"op": "updateShare", "surl": "…", "folder": "/来源1001/a", "items": [...]} → the new nodes
//   GET  /__fake/requests                                                  → the recorded requests
//   GET  /__fake/dl/<fs_id>?access_token=… (HEAD, Range)                    → the file's bytes
import { createServer, type IncomingMessage } from 'node:http'
import type { AddressInfo } from 'node:net'
import { DEFAULT_EXPORT_CONTROL } from './exportDir'
import { BAIDU_FAKE, FakeBaidu, type NodeSpec, type TaskOutcome } from './model'

export interface ServedBaidu {
  drive: FakeBaidu
  /** Endpoint roles → base addresses. */
  roles: Record<string, string>
  stop(): Promise<void>
}

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((done, failed) => {
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => done(Buffer.concat(chunks).toString('utf8')))
    request.on('error', failed)
  })
}

function pick(fields: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).filter(([key]) => keys.includes(key)))
}

function control(drive: FakeBaidu, command: Record<string, unknown>): unknown {
  switch (command.op) {
    case 'addUser':
      return drive.addUser(String(command.name))
    case 'addNodes':
      return drive.addNodes(Number(command.uk), String(command.dir ?? '/'), command.items as NodeSpec[])
    case 'addShare': {
      const share = drive.addShare({
        items: command.items as NodeSpec[],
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
      return {}
    case 'export': {
      const { op: _op, ...fields } = command
      Object.assign(drive.exports.control, pick(fields, Object.keys(DEFAULT_EXPORT_CONTROL)))
      return drive.exports.control
    }
    case 'updateShare': {
      const share = drive.shares.get(String(command.surl))
      if (!share) throw new Error(`no share ${String(command.surl)}`)
      return drive.updateShare(share, String(command.folder ?? drive.sharedPath(share)), command.items as NodeSpec[])
    }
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
  const server = createServer(async (request, response) => {
    try {
      const body = await readBody(request)
      const path = request.url ?? '/'
      const send = (status: number, value: unknown) => {
        response.writeHead(status, { 'content-type': 'application/json;charset=UTF-8' })
        response.end(JSON.stringify(value))
      }
      if (path === '/__fake/control' && request.method === 'POST') return send(200, control(drive!, JSON.parse(body)))
      if (path === '/__fake/requests') return send(200, drive!.requests)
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
