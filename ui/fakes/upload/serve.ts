/// <reference types="node" />
// The upload fake on loopback: one port per drive role, and one for the
// upload host, whose object store answers under "<bucket>.upload.localhost"
// (names under "localhost" reach 127.0.0.1 without a resolver). Control, on
// any port:
//   GET  /__fake/log       → the call order
//   GET  /__fake/files     → the files received (content as Base64)
//   GET  /__fake/refusals  → the object store's refusals
//   GET  /__fake/recorded  → every other request byte for byte: method, host,
//                            target, headers in order as sent, body (Base64),
//                            the client's port
//   POST /__fake/queue {"path", "status", "headers": [[name, Base64 value]], "body": Base64}
//                          → the next request to that path (any port) gets this answer
//   POST /__fake/control {"op": "openStore"}  → the object store takes unsigned writes (model.ts)
//   POST /__fake/control {"op": "clear"}      → forgets what was recorded, queued and stored loosely
//   POST /__fake/control {"op": "folderFigures", "fid", "items", "size"}
//                          → what Quark's dir/detail answers for that folder
//   GET  /__fake/object?key=K, /__fake/part?uploadId=U&partNumber=N,
//        /__fake/slice?uploadid=U&partseq=N (a PCS slice)
//                          → {"content": Base64} of what the open store keeps, or {"content": null}
// The line printed by the serve entry names the upload host as site "upload".
import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { FakeUploadApi, type UploadFakeOptions } from './model'

export interface ServedUploads {
  fake: FakeUploadApi
  /** Endpoint roles → base addresses, as an endpoints file or `overrideEndpoints` takes them. */
  roles: Record<string, string>
  /** The upload host ("upload"), which no endpoint role names. */
  sites: Record<string, string>
  stop(): Promise<void>
}

function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((done, failed) => {
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => done(Buffer.concat(chunks)))
    request.on('error', failed)
  })
}

interface Recorded {
  method: string
  host: string
  target: string
  headers: [string, string][]
  body: string
  port: number
}

interface Queued {
  status: number
  headers: [string, string][]
  body: Buffer
}

const base64 = (bytes: Buffer | undefined) => (bytes === undefined ? null : bytes.toString('base64'))

export async function serveUploadFake(options: UploadFakeOptions = {}): Promise<ServedUploads> {
  const fake = new FakeUploadApi(options)
  const servers: Server[] = []
  const recorded: Recorded[] = []
  const queued = new Map<string, Queued[]>()
  const command = (body: Buffer): unknown => {
    const { op } = JSON.parse(body.toString('utf8')) as { op?: string }
    if (op === 'openStore') fake.openStore = true
    else if (op === 'clear') {
      recorded.length = 0
      queued.clear()
      fake.clearLoose()
    } else if (op === 'folderFigures') {
      const { fid, items, size } = JSON.parse(body.toString('utf8')) as { fid: string; items: number; size: number }
      fake.folderFigures.set(fid, { items, size })
    } else throw new Error(`unknown op ${String(op)}`)
    return {}
  }
  const enqueue = (body: Buffer): unknown => {
    const entry = JSON.parse(body.toString('utf8')) as { path: string; status?: number; headers?: [string, string][]; body?: string }
    // Header values go out as the bytes given (Node writes them as Latin-1).
    const headers = (entry.headers ?? []).map(([name, value]) => [name, Buffer.from(value, 'base64').toString('latin1')] as [string, string])
    queued.set(entry.path, [...(queued.get(entry.path) ?? []), { status: entry.status ?? 200, headers, body: Buffer.from(entry.body ?? '', 'base64') }])
    return {}
  }
  const listen = async (): Promise<number> => {
    const server = createServer(async (request, response) => {
      try {
        const body = await readBody(request)
        const path = request.url ?? '/'
        const url = new URL(path, 'http://fake.invalid')
        const control: Record<string, () => unknown> = {
          '/__fake/log': () => fake.log,
          '/__fake/refusals': () => fake.refusals,
          '/__fake/files': () => fake.files.map((file) => ({ ...file, content: file.content.toString('base64') })),
          '/__fake/recorded': () => recorded,
          '/__fake/queue': () => enqueue(body),
          '/__fake/control': () => command(body),
          '/__fake/object': () => ({ content: base64(fake.looseObject(url.searchParams.get('key') ?? '')) }),
          '/__fake/slice': () => ({
            content: base64(fake.looseSlice(url.searchParams.get('uploadid') ?? '', Number(url.searchParams.get('partseq')))),
          }),
          '/__fake/part': () => ({
            content: base64(fake.loosePart(url.searchParams.get('uploadId') ?? '', Number(url.searchParams.get('partNumber')))),
          }),
        }
        if (control[url.pathname]) {
          response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(control[url.pathname]()))
          return
        }
        const raw: [string, string][] = []
        for (let i = 0; i + 1 < request.rawHeaders.length; i += 2) raw.push([request.rawHeaders[i], request.rawHeaders[i + 1]])
        const headers = Object.fromEntries(Object.entries(request.headers).map(([key, value]) => [key, String(value)]))
        const host = headers.host ?? '127.0.0.1'
        recorded.push({ method: request.method ?? 'GET', host, target: path, headers: raw, body: body.toString('base64'), port: request.socket.remotePort ?? 0 })
        const next = queued.get(url.pathname)?.shift()
        if (next) {
          response.writeHead(next.status, next.headers).end(next.body)
          return
        }
        const reply = fake.handle({ method: request.method ?? 'GET', url: `http://${host}${path}`, headers, body })
        response.writeHead(reply.status, reply.headers).end(reply.body)
      } catch (error) {
        response.writeHead(500).end(String(error))
      }
    })
    servers.push(server)
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
    return (server.address() as AddressInfo).port
  }
  const [quark, uc, pan, pcs, pcsNode, upload] = [await listen(), await listen(), await listen(), await listen(), await listen(), await listen()]
  const local = (port: number) => `http://127.0.0.1:${port}`
  fake.apiOrigin = local(pcs)
  fake.uploadOrigin = `http://upload.localhost:${upload}`
  return {
    fake,
    roles: {
      quark_api: local(quark),
      uc_api: local(uc),
      baidu_pan: local(pan),
      baidu_pcs_upload: local(pcs),
      baidu_pcs_upload_node: local(pcsNode),
    },
    sites: { upload: fake.uploadOrigin },
    async stop() {
      await Promise.all(servers.map((server) => new Promise<void>((done) => server.close(() => done()))))
    },
  }
}
