/// <reference types="node" />
// The fake drives on loopback: each role of a drive listens on its own
// ephemeral port of 127.0.0.1, so requests reach the model exactly as the
// real hosts would be reached. A control route on the API port lets another
// process (a native test, the browser harness) set fixtures up:
//
//   POST /__fake/control {"op": "addUser", "pus": "u1"}
//   POST /__fake/control {"op": "addShare", "title": "…", "items": [...]}   → {shareUrl, pwd_id}
//   POST /__fake/control {"op": "find", "pus": "u1", "path": "/a/b"}        → the node or null
//   POST /__fake/control {"op": "failNext", "path": "/1/…", "times": 1, "status": 200, "body": {…}, "raw": "…"}
//   POST /__fake/control {"op": "clearFailures"}                              (drops the failNext answers still waiting)
//   POST /__fake/control {"op": "clearRequests"}
//   POST /__fake/control {"op": "names"}                                     → {fid: file_name} of every node
//   POST /__fake/control {"op": "saveByHand", "pus": "u1", "pwd_id": "…", "parent": "<fid>"} → {fids}
//   POST /__fake/control {"op": "addToShare", "pwd_id": "…", "parent": "<fid>", "items": [...]} → {fids}
//   GET  /__fake/requests                                                    → the recorded requests
//   GET  /__fake/held                                                        → paths of the requests held in their latency now
//
// Recorded requests carry the raw query, the header names in the order they
// arrived and the raw body, so a test can check order as well as content.
//   GET  /__fake/dl/<fid> (HEAD, Range)                                      → the file's bytes (the owner's cookie)
import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import type { ServedFakeRow } from '../registry'
import { groupControl } from './groups'
import { FakeDrive, QUARK_FAKE, UC_FAKE, type FakeDriveConfig, type NodeSeed } from './model'

export interface ServedDrive {
  drive: FakeDrive
  /** Endpoint roles → base addresses, as an endpoints file or `overrideEndpoints` takes them. */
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

async function listen(server: Server): Promise<string> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`
}

/** How long each drive's API answers take (set by the `set` control's `latencyMs`). */
const latencyMs = new WeakMap<FakeDrive, number>()
/** The paths of the requests each drive holds in its latency now, not yet handled (`GET /__fake/held`). */
const held = new WeakMap<FakeDrive, string[]>()

function control(drive: FakeDrive, command: Record<string, unknown>): unknown {
  switch (command.op) {
    case 'addUser':
      return { root: drive.addUser(String(command.pus)) }
    case 'addNodes':
      return { fids: drive.addNodes(String(command.pus), String(command.parent ?? '0'), command.items as NodeSeed[]) }
    case 'addShare': {
      const share = drive.addShare({ title: String(command.title), items: command.items as NodeSeed[], passcode: command.passcode as string | undefined })
      return { shareUrl: drive.shareUrl(share), pwd_id: share.pwd_id, topFids: share.topFids }
    }
    case 'addOwnShare': {
      const share = drive.addOwnShare(String(command.pus), { title: String(command.title), items: command.items as NodeSeed[] })
      return { shareUrl: drive.shareUrl(share) }
    }
    case 'addToShare': {
      const share = drive.shares.get(String(command.pwd_id))
      if (!share) throw new Error(`no share ${String(command.pwd_id)}`)
      return { fids: drive.addToShare(share, String(command.parent ?? '0'), command.items as NodeSeed[]) }
    }
    case 'saveByHand': {
      const share = drive.shares.get(String(command.pwd_id))
      if (!share) throw new Error(`no share ${String(command.pwd_id)}`)
      return { fids: drive.saveByHand(String(command.pus), share, String(command.parent ?? '0')) }
    }
    case 'find':
      return drive.find(String(command.pus), String(command.path)) ?? null
    case 'children':
      return drive.children(String(command.pus), String(command.fid ?? '0'))
    case 'failNext':
      drive.failNext(String(command.path), Number(command.times ?? 1), Number(command.status ?? 200),
        (command.body as Record<string, unknown>) ?? {}, command.raw as string | undefined)
      return {}
    case 'names':
      return Object.fromEntries([...drive.nodes.values()].map((node) => [node.fid, node.file_name]))
    case 'clearFailures':
      drive.clearFailures()
      return {}
    case 'clearRequests':
      drive.requests.length = 0
      return {}
    case 'settleTasks':
      return { settled: drive.settleTasks() }
    case 'set':
      if (typeof command.latencyMs === 'number') latencyMs.set(drive, command.latencyMs)
      for (const key of ['saveLimit', 'shareLimit', 'taskPolls', 'tqGap'] as const) {
        if (typeof command[key] === 'number') drive[key] = command[key] as number
      }
      if (command.exportFormat === 'json' || command.exportFormat === 'text') drive.exportFormat = command.exportFormat
      if (typeof command.repeatPages === 'boolean') drive.repeatPages = command.repeatPages
      if (command.laterPages === '' || command.laterPages === 'empty' || command.laterPages === 'fail') drive.laterPages = command.laterPages
      return {}
    default:
      return groupControl(drive.groups, command)
  }
}

/** Serves one fake drive ("quark" or "uc") on fresh loopback ports. */
export async function serveFakeDrive(name: 'quark' | 'uc'): Promise<ServedDrive> {
  const template = name === 'quark' ? QUARK_FAKE : UC_FAKE
  let drive: FakeDrive | null = null
  const servers: Server[] = []
  const serve = async (own: () => string) => {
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
        if (path === '/__fake/held') return send(200, held.get(drive!) ?? [])
        const headers = Object.fromEntries(Object.entries(request.headers).map(([key, value]) => [key, String(value)]))
        if (path.startsWith('/__fake/dl/')) {
          const file = drive!.serveDownload(request.method ?? 'GET', `${own()}${path}`, headers)
          response.writeHead(file.status, file.headers)
          return response.end(Buffer.from(file.body))
        }
        const headerNames = request.rawHeaders.filter((_, index) => index % 2 === 0)
        const latency = latencyMs.get(drive!) ?? 0
        if (latency > 0) {
          const waiting = held.get(drive!) ?? []
          held.set(drive!, waiting)
          const entry = path.split('?')[0]
          waiting.push(entry)
          await new Promise((done) => setTimeout(done, latency))
          waiting.splice(waiting.indexOf(entry), 1)
        }
        const reply = drive!.handle({ method: request.method ?? 'GET', url: `${own()}${path}`, headers, headerNames, body })
        response.writeHead(reply.status, reply.headers)
        response.end(reply.body)
      } catch (error) {
        response.writeHead(500, { 'content-type': 'text/plain' })
        response.end(error instanceof Error ? error.message : String(error))
      }
    })
    servers.push(server)
    return server
  }
  const bases: Record<'api' | 'shareApi' | 'web', string> = { api: '', shareApi: '', web: '' }
  bases.api = await listen(await serve(() => bases.api))
  bases.shareApi = name === 'quark' ? await listen(await serve(() => bases.shareApi)) : bases.api
  bases.web = await listen(await serve(() => bases.web))
  const config: FakeDriveConfig = { ...template, ...bases }
  drive = new FakeDrive(config)
  const roles: Record<string, string> =
    name === 'quark'
      ? { quark_api: bases.api, quark_share_api: bases.shareApi, quark_pan: bases.web }
      : { uc_api: bases.api, uc_pan: bases.web }
  return {
    drive,
    roles,
    stop: async () => {
      await Promise.all(servers.map((server) => new Promise((done) => server.close(done))))
    },
  }
}

// `node fakes/serve-main.mjs quark`: the Quark and the UC drive.
export const served: ServedFakeRow = { start: () => [serveFakeDrive('quark'), serveFakeDrive('uc')] }

declare module '../registry' {
  interface ServedFakeNames {
    quark: true
  }
}
