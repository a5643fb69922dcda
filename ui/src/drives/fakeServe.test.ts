// @vitest-environment node
// The fake drive served on loopback: a share link is read and saved through
// real HTTP, and the control route sets fixtures and reads back the result.
import { request as httpRequest } from 'node:http'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { serveFakeDrive, type ServedDrive } from '../../fakes/quark/serve'
import { overrideEndpoints, resetEndpoints } from '../shell/endpoints'
import type { HttpRequest, HttpResponseRecord } from '../shell/http'
import { installRecordingIpc, uninstallRecordingIpc } from '../shell/testing'
import { QuarkTransferService } from './quark/client'
import { FAST, files } from './testing/fakeDrive'

function send(request: HttpRequest): Promise<HttpResponseRecord> {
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

async function control(served: ServedDrive, command: Record<string, unknown>): Promise<any> {
  const reply = await send({ method: 'POST', url: `${served.roles.quark_api}/__fake/control`, headers: {}, body: JSON.stringify(command) })
  return JSON.parse(reply.body)
}

let served: ServedDrive
beforeEach(async () => {
  served = await serveFakeDrive('quark')
  overrideEndpoints({ roles: served.roles })
  installRecordingIpc().reply('http_request', (args) => send(args.request as HttpRequest))
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(async () => {
  uninstallRecordingIpc()
  resetEndpoints()
  vi.restoreAllMocks()
  await served.stop()
})

it('saves a share into the served fake drive over loopback', async () => {
  await control(served, { op: 'addUser', pus: 'u9' })
  const { shareUrl } = await control(served, { op: 'addShare', title: '合集', items: files(120) })
  const client = new QuarkTransferService('__pus=u9', FAST)
  const target = await client.createFolderPath('/收藏')
  const result = await client.transferFile(await client.getShareInfo(shareUrl), target)
  expect(result).toMatchObject({ success: true, fileName: '120个文件 - file-001.txt' })
  const folder = await control(served, { op: 'find', pus: 'u9', path: '/收藏' })
  expect(await control(served, { op: 'children', pus: 'u9', fid: folder.fid })).toHaveLength(120)
  // The share page was read on its own port, the save on the API port.
  const requests = served.drive.requests
  expect(requests.find((entry) => entry.path.endsWith('/sharepage/detail'))!.host).toBe(new URL(served.roles.quark_share_api).host)
  expect(requests.find((entry) => entry.path.endsWith('/sharepage/save'))!.host).toBe(new URL(served.roles.quark_api).host)
})
