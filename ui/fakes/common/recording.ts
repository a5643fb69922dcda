/// <reference types="node" />
// What a served fake keeps for callers in another process, on every port of
// the serve:
//   GET  /__fake/recorded  → every request but the control ones, byte for byte:
//                            method, host, target, headers in order as sent,
//                            body (Base64), the client's port
//   POST /__fake/queue {"path", "status", "headers": [[name, Base64 value]], "body": Base64}
//                          → the next request to that path gets this answer
//                            before the fake's own behaviour resumes
import type { IncomingMessage, ServerResponse } from 'node:http'

export interface Recorded {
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

export function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((done, failed) => {
    const chunks: Buffer[] = []
    request.on('data', (chunk: Buffer) => chunks.push(chunk))
    request.on('end', () => done(Buffer.concat(chunks)))
    request.on('error', failed)
  })
}

export class RequestRecorder {
  readonly recorded: Recorded[] = []
  private readonly queued = new Map<string, Queued[]>()

  /** The two control routes by path, each answering JSON; `body` is the request's. */
  routes(body: Buffer): Record<string, () => unknown> {
    return {
      '/__fake/recorded': () => this.recorded,
      '/__fake/queue': () => this.enqueue(body),
    }
  }

  private enqueue(body: Buffer): unknown {
    const entry = JSON.parse(body.toString('utf8')) as { path: string; status?: number; headers?: [string, string][]; body?: string }
    // Header values go out as the bytes given (Node writes them as Latin-1).
    const headers = (entry.headers ?? []).map(([name, value]) => [name, Buffer.from(value, 'base64').toString('latin1')] as [string, string])
    const next = { status: entry.status ?? 200, headers, body: Buffer.from(entry.body ?? '', 'base64') }
    this.queued.set(entry.path, [...(this.queued.get(entry.path) ?? []), next])
    return {}
  }

  /** Records the request; when an answer waits for its path, sends it and answers true. */
  take(request: IncomingMessage, body: Buffer, response: ServerResponse): boolean {
    const target = request.url ?? '/'
    const headers: [string, string][] = []
    for (let i = 0; i + 1 < request.rawHeaders.length; i += 2) headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]])
    this.recorded.push({
      method: request.method ?? 'GET',
      host: request.headers.host ?? '127.0.0.1',
      target,
      headers,
      body: body.toString('base64'),
      port: request.socket.remotePort ?? 0,
    })
    const next = this.queued.get(new URL(target, 'http://fake.invalid').pathname)?.shift()
    if (!next) return false
    response.writeHead(next.status, next.headers).end(next.body)
    return true
  }

  /** Forgets what was recorded and queued. */
  clear(): void {
    this.recorded.length = 0
    this.queued.clear()
  }
}
