/// <reference types="node" />
// The WordPress fake on loopback. The site is one the user names, not an
// endpoint role: its address is printed under "sites". Control:
//   GET /__fake/media  → the stored media (bytes as Base64)
//   GET /__fake/posts  → the stored posts
import { createServer, type IncomingMessage } from 'node:http'
import type { AddressInfo } from 'node:net'
import type { ServedFakeRow } from '../registry'
import { FakeWordPress } from './model'

export interface ServedWordPress {
  fake: FakeWordPress
  address: string
  roles: Record<string, string>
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

export async function serveFakeWordPress(fake = new FakeWordPress()): Promise<ServedWordPress> {
  const server = createServer(async (request, response) => {
    try {
      const body = await readBody(request)
      const url = request.url ?? '/'
      if (url === '/__fake/media' || url === '/__fake/posts') {
        const value =
          url === '/__fake/media' ? fake.media.map((m) => ({ ...m, bytes: m.bytes.toString('base64') })) : fake.posts
        response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(value))
        return
      }
      // Node reads header bytes as Latin-1; the site reads them as UTF-8.
      const headers = Object.fromEntries(Object.entries(request.headers).map(([key, value]) => [key, Buffer.from(String(value), 'latin1').toString('utf8')]))
      const reply = fake.handle({ method: request.method ?? 'GET', url, headers, body })
      response.writeHead(reply.status, reply.headers).end(reply.body)
    } catch (error) {
      response.writeHead(500).end(String(error))
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const address = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  fake.origin = address
  return {
    fake,
    address,
    roles: {},
    sites: { wordpress: address },
    stop: () => new Promise<void>((done) => server.close(() => done())),
  }
}

// `node fakes/serve-main.mjs wordpress`: a WordPress site.
export const served: ServedFakeRow = { start: () => [serveFakeWordPress()] }

declare module '../registry' {
  interface ServedFakeNames {
    wordpress: true
  }
}
