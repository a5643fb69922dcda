// @vitest-environment node
// The fake Baidu drive served on loopback: a pass-code share is verified and
// saved through real HTTP, and the control route sets fixtures and reads back.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { serveFakeBaidu, type ServedBaidu } from '../../../fakes/baidu/serve'
import { overrideEndpoints, resetEndpoints } from '../../shell/endpoints'
import type { HttpRequest } from '../../shell/http'
import { installRecordingIpc, uninstallRecordingIpc } from '../../shell/testing'
import { FAST, files } from '../testing/fakeDrive'
import { BaiduTransferService } from './shareTransfer'
import { fakeControl, sendOverLoopback as send } from '../testing/loopbackHttp'

let served: ServedBaidu
beforeEach(async () => {
  served = await serveFakeBaidu()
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

it('verifies and saves a pass-code share on the served fake', async () => {
  const user = await fakeControl(served.roles.baidu_pan, { op: 'addUser', name: 'u9' })
  await fakeControl(served.roles.baidu_pan, { op: 'addNodes', uk: user.uk, dir: '/收藏', items: [] })
  const { shareUrl, pwd } = await fakeControl(served.roles.baidu_pan, { op: 'addShare', items: files(30), pwd: 'zz99' })
  const client = new BaiduTransferService(user.cookie, FAST)
  const info = await client.verifyShareLink(shareUrl, pwd)
  expect(info.fileList).toHaveLength(30)
  expect(await client.transferFiles(info, '/收藏')).toMatchObject({ success: true, message: '转存成功' })
  expect(await fakeControl(served.roles.baidu_pan, { op: 'children', uk: user.uk, dir: '/收藏' })).toHaveLength(30)
})
