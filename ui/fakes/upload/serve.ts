/// <reference types="node" />
// The upload fake on loopback: one port per drive role, and one for the
// upload host, whose object store answers under "<bucket>.upload.localhost"
// (names under "localhost" reach 127.0.0.1 without a resolver). Control, on
// any port (and /__fake/recorded, /__fake/queue: ../common/recording.ts):
//   GET  /__fake/log       → the call order
//   GET  /__fake/files     → the files received (content as Base64)
//   GET  /__fake/refusals  → the object store's refusals
//   POST /__fake/control {"op": "openStore"}  → the object store takes unsigned writes (model.ts)
//   POST /__fake/control {"op": "clear"}      → forgets what was recorded, queued and stored loosely
//   POST /__fake/control {"op": "folderFigures", "fid", "items", "size"}
//                          → what Quark's dir/detail answers for that folder
//   GET  /__fake/object?key=K, /__fake/part?uploadId=U&partNumber=N,
//        /__fake/slice?uploadid=U&partseq=N (a PCS slice)
//                          → {"content": Base64} of what the open store keeps, or {"content": null}
// The line printed by the serve entry names the upload host as site "upload".
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { readBody, RequestRecorder } from '../common/recording'
import type { ServedFakeRow } from '../registry'
import { FakeUploadApi, type UploadFakeOptions } from './model'

export interface ServedUploads {
  fake: FakeUploadApi
  /** Endpoint roles → base addresses, as an endpoints file or `overrideEndpoints` takes them. */
  roles: Record<string, string>
  /** The upload host ("upload"), which no endpoint role names. */
  sites: Record<string, string>
  stop(): Promise<void>
}

const base64 = (bytes: Buffer | undefined) => (bytes === undefined ? null : bytes.toString('base64'))

export async function serveUploadFake(options: UploadFakeOptions = {}): Promise<ServedUploads> {
  const fake = new FakeUploadApi(options)
  const servers: Server[] = []
  const recorder = new RequestRecorder()
  const command = (body: Buffer): unknown => {
    const { op } = JSON.parse(body.toString('utf8')) as { op?: string }
    if (op === 'openStore') fake.openStore = true
    else if (op === 'clear') {
      recorder.clear()
      fake.clearLoose()
    } else if (op === 'folderFigures') {
      const { fid, items, size } = JSON.parse(body.toString('utf8')) as { fid: string; items: number; size: number }
      fake.folderFigures.set(fid, { items, size })
    } else throw new Error(`unknown op ${String(op)}`)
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
          ...recorder.routes(body),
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
        if (recorder.take(request, body, response)) return
        const headers = Object.fromEntries(Object.entries(request.headers).map(([key, value]) => [key, String(value)]))
        const host = headers.host ?? '127.0.0.1'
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

// `node fakes/serve-main.mjs upload`: the upload services.
export const served: ServedFakeRow = { start: () => [serveUploadFake()] }

declare module '../registry' {
  interface ServedFakeNames {
    upload: true
  }
}
