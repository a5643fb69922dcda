// The native `http_request` stood in by Node's HTTP client, for tests that
// talk to a fake served on loopback, and the fakes' control route.
import { request as httpRequest } from 'node:http'
import type { HttpRequest, HttpResponseRecord } from '../../bridge/http'

export function sendOverLoopback(request: HttpRequest): Promise<HttpResponseRecord> {
  return new Promise((done, failed) => {
    const outgoing = httpRequest(request.url, { method: request.method, headers: request.headers }, (response) => {
      const chunks: Buffer[] = []
      response.on('data', (chunk: Buffer) => chunks.push(chunk))
      response.on('end', () =>
        done({
          status: response.statusCode ?? 0,
          headers: Object.fromEntries(Object.entries(response.headers).map(([key, value]) => [key, String(value)])),
          body: Buffer.concat(chunks).toString('utf8'),
          set_cookies: [],
        }),
      )
    })
    outgoing.on('error', failed)
    outgoing.end(request.body)
  })
}

/** Sends a command to a served fake's "/__fake/control" route at `origin`; answers its JSON. */
export async function fakeControl(origin: string, command: Record<string, unknown>): Promise<any> {
  const reply = await sendOverLoopback({ method: 'POST', url: `${origin}/__fake/control`, headers: {}, body: JSON.stringify(command) })
  return JSON.parse(reply.body)
}
