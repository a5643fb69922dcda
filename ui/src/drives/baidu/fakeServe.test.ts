// @vitest-environment node
// The fake Baidu drive served on loopback: a pass-code share is verified and
// saved through real HTTP, and the control route sets fixtures and reads back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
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

describe('the folder statistics, raw listings and the recording routes of the served fake', () => {
  const web = () => served.roles.baidu_pan
  const post = (path: string, cookie: string, body = '') =>
    send({ method: 'POST', url: `${web()}${path}`, headers: { Cookie: cookie, 'Content-Type': 'application/x-www-form-urlencoded' }, body })
  const start = async (cookie: string, folder: string) =>
    JSON.parse((await post('/api/dirsize?app_id=250528', cookie, `async=2&list=${encodeURIComponent(JSON.stringify([{ path: folder }]))}`)).body)
  const poll = async (cookie: string, taskid: string) => JSON.parse((await post(`/api/taskquery?app_id=250528&taskid=${taskid}`, cookie)).body)

  it('counts a folder after the set number of running polls, or answers the fixed figures', async () => {
    const user = await fakeControl(web(), { op: 'addUser', name: 's', bduss: 'secret', bdstoken: 'bdstoken-1' })
    expect(user).toMatchObject({ cookie: 'BDUSS=secret; STOKEN=st-s', bdstoken: 'bdstoken-1' })
    await fakeControl(web(), { op: 'addNodes', uk: user.uk, dir: '/docs', items: [{ name: 'a', size: 5 }, { name: 'sub', children: [{ name: 'b', size: 7 }] }] })
    await fakeControl(web(), { op: 'dirsize', polls: 1 })
    const cases: { folder: string; polls: string[]; last: Record<string, unknown> }[] = [
      { folder: '/docs', polls: ['running'], last: { status: 'success', list: [{ path: '/docs', filenum: 2, dirnum: 1, size: 12 }] } },
      { folder: '/', polls: ['running'], last: { status: 'success', list: [{ path: '/', filenum: 2, dirnum: 2, size: 12 }] } },
      { folder: '/none', polls: ['running'], last: { status: 'failed', task_errno: -9 } },
    ]
    for (const c of cases) {
      const { taskid } = await start(user.cookie, c.folder)
      for (const status of c.polls) expect(await poll(user.cookie, taskid)).toEqual({ errno: 0, status })
      expect(await poll(user.cookie, taskid)).toEqual({ errno: 0, ...c.last })
    }
    await fakeControl(web(), { op: 'dirsize', polls: 0, figures: { filenum: 3, dirnum: 1, size: 4096 } })
    const { taskid } = await start(user.cookie, '/none')
    expect(await poll(user.cookie, taskid)).toEqual({ errno: 0, status: 'success', list: [{ path: '/none', filenum: 3, dirnum: 1, size: 4096 }] })
    expect(await poll('BDUSS=other', taskid)).toEqual({ errno: -6 })
    for (const body of ['async=2&list=%5B%5D', 'async=1&list=%5B%7B%22path%22%3A%22%2F%22%7D%5D', 'async=2&list=%7B']) {
      expect(JSON.parse((await post('/api/dirsize', user.cookie, body)).body)).toMatchObject({ errno: 2 })
    }
    await fakeControl(web(), { op: 'clear' })
    expect(await start(user.cookie, '/docs')).toEqual({ errno: 0, taskid: 'task-1' })
  })

  it('pages a raw listing and records every request byte for byte, answering queued replies first', async () => {
    const user = await fakeControl(web(), { op: 'addUser', name: 'l' })
    const entries = Array.from({ length: 1001 }, (_, i) => ({ server_filename: `f${i}`, isdir: 0 }))
    await fakeControl(web(), { op: 'listing', uk: user.uk, dir: '/many', entries })
    const list = async (page: number) =>
      JSON.parse((await send({ method: 'GET', url: `${web()}/api/list?dir=%2Fmany&num=1000&page=${page}`, headers: { Cookie: user.cookie } })).body)
    expect((await list(1)).list).toHaveLength(1000)
    expect(await list(2)).toEqual({ errno: 0, list: [{ server_filename: 'f1000', isdir: 0 }] })

    await fakeControl(web(), { op: 'clear' })
    const queued = { path: '/api/list', status: 403, headers: [['X-Why', Buffer.from('no').toString('base64')]], body: Buffer.from('denied').toString('base64') }
    await send({ method: 'POST', url: `${web()}/__fake/queue`, headers: {}, body: JSON.stringify(queued) })
    const denied = await send({ method: 'GET', url: `${web()}/api/list?dir=%2Fmany`, headers: { Cookie: user.cookie } })
    expect([denied.status, denied.headers['x-why'], denied.body]).toEqual([403, 'no', 'denied'])
    expect((await list(2)).list).toHaveLength(1)
    await post('/api/dirsize', user.cookie, 'a=%E4%B8%AD')
    const recorded = JSON.parse((await send({ method: 'GET', url: `${web()}/__fake/recorded`, headers: {} })).body)
    expect(recorded.map((r: { method: string; target: string }) => `${r.method} ${r.target}`)).toEqual([
      'GET /api/list?dir=%2Fmany',
      'GET /api/list?dir=%2Fmany&num=1000&page=2',
      'POST /api/dirsize',
    ])
    expect(recorded[2].headers).toContainEqual(['Cookie', user.cookie])
    expect(Buffer.from(recorded[2].body, 'base64').toString('utf8')).toBe('a=%E4%B8%AD')
  })
})
