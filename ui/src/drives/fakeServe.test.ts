// @vitest-environment node
// The fake drive served on loopback: a share link is read and saved through
// real HTTP, and the control route sets fixtures and reads back the result.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { serveFakeDrive, type ServedDrive } from '../../fakes/quark/serve'
import { overrideEndpoints, resetEndpoints } from '../bridge/endpoints'
import type { HttpRequest } from '../bridge/http'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { QuarkTransferService } from './quark/client'
import { FAST, files } from './testing/fakeDrive'
import { fakeControl, sendOverLoopback as send } from './testing/loopbackHttp'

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
  await fakeControl(served.roles.quark_api, { op: 'addUser', pus: 'u9' })
  const { shareUrl } = await fakeControl(served.roles.quark_api, { op: 'addShare', title: '合集', items: files(120) })
  const client = new QuarkTransferService('__pus=u9', FAST)
  const target = await client.createFolderPath('/收藏')
  const result = await client.transferFile(await client.getShareInfo(shareUrl), target)
  expect(result).toMatchObject({ success: true, fileName: '120个文件 - file-001.txt' })
  const folder = await fakeControl(served.roles.quark_api, { op: 'find', pus: 'u9', path: '/收藏' })
  expect(await fakeControl(served.roles.quark_api, { op: 'children', pus: 'u9', fid: folder.fid })).toHaveLength(120)
  // The share page was read on its own port, the save on the API port.
  const requests = served.drive.requests
  expect(requests.find((entry) => entry.path.endsWith('/sharepage/detail'))!.host).toBe(new URL(served.roles.quark_share_api).host)
  expect(requests.find((entry) => entry.path.endsWith('/sharepage/save'))!.host).toBe(new URL(served.roles.quark_api).host)
})
