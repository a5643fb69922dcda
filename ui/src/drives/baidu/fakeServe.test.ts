// @vitest-environment node
// The fake Baidu drive served on loopback: a pass-code share is verified and
// saved through real HTTP, and the control route sets fixtures and reads back.
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { serveFakeBaidu, type ServedBaidu } from '../../../fakes/baidu/serve'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import type { HttpRequest } from '../../bridge/http'
import { installRecordingIpc, uninstallRecordingIpc } from '../../bridge/testing'
import { FAST, files } from '../testing/fakeDrive'
import { BaiduOfficialExportTree } from './exportTree'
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

it('runs the directory export on the served fake, shaped by the control route', async () => {
  const user = await fakeControl(served.roles.baidu_pan, { op: 'addUser', name: 'u8' })
  await fakeControl(served.roles.baidu_pan, { op: 'addNodes', uk: user.uk, dir: '/', items: [{ name: '图', children: [{ name: 'a.jpg' }] }, { name: '存', children: [] }] })
  expect(await fakeControl(served.roles.baidu_pan, { op: 'export', polls: 2, preview: 'none', bogus: 1 })).toEqual({ polls: 2, stuck: false, message: '', fileInfo: true, preview: 'none' })
  await fakeControl(served.roles.baidu_pan, { op: 'failNext', route: '/api/exportstatus', times: 1, body: { errno: 2, errmsg: 'busy' } })
  const progress: string[] = []
  const result = await new BaiduOfficialExportTree(user.cookie, { sleep: async () => {} }).exportTree('/图', '图', '/存', (message) => progress.push(message))
  expect(result).toMatchObject({ filePath: '/存/图.txt', content: '' })
  expect(progress.filter((message) => message.startsWith('正在导出中'))).toEqual(['正在导出中... (33%)', '正在导出中... (66%)'])
  expect(progress.at(-1)).toBe('文件内容获取失败，但导出成功')
  expect(await fakeControl(served.roles.baidu_pan, { op: 'children', uk: user.uk, dir: '/存' })).toMatchObject([{ server_filename: '图.txt', size: result.size }])
})
