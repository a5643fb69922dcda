/// <reference types="node" />
// The upload fake on loopback: one port per drive role, and one for the
// upload host, whose object store answers under "<bucket>.upload.localhost"
// (names under "localhost" reach 127.0.0.1 without a resolver). Control:
//   GET /__fake/log       → the call order
//   GET /__fake/files     → the files received (content as Base64)
//   GET /__fake/refusals  → the object store's refusals
import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { FakeUploadApi, type UploadFakeOptions } from './model'

export interface ServedUploads {
  fake: FakeUploadApi
  /** Endpoint roles → base addresses, as an endpoints file or `overrideEndpoints` takes them. */
  roles: Record<string, string>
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

export async function serveUploadFake(options: UploadFakeOptions = {}): Promise<ServedUploads> {
  const fake = new FakeUploadApi(options)
  const servers: Server[] = []
  const listen = async (): Promise<number> => {
    const server = createServer(async (request, response) => {
      try {
        const body = await readBody(request)
        const path = request.url ?? '/'
        const control: Record<string, () => unknown> = {
          '/__fake/log': () => fake.log,
          '/__fake/refusals': () => fake.refusals,
          '/__fake/files': () => fake.files.map((file) => ({ ...file, content: file.content.toString('base64') })),
        }
        if (control[path]) {
          response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(control[path]()))
          return
        }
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
  const [quark, uc, pan, pcs, upload] = [await listen(), await listen(), await listen(), await listen(), await listen()]
  const local = (port: number) => `http://127.0.0.1:${port}`
  fake.apiOrigin = local(pcs)
  fake.uploadOrigin = `http://upload.localhost:${upload}`
  return {
    fake,
    roles: { quark_api: local(quark), uc_api: local(uc), baidu_pan: local(pan), baidu_pcs_upload: local(pcs) },
    async stop() {
      await Promise.all(servers.map((server) => new Promise<void>((done) => server.close(() => done()))))
    },
  }
}
