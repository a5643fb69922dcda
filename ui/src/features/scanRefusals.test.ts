// A listing Baidu refuses ends every scanning page's scan as a failure in the
// drive's own words, never as an empty folder: each page's processor, taken
// from the processor factory as the page takes it, on the fake drive.
import { afterEach, beforeEach, expect, it } from 'vitest'
import { DiskServiceFactory } from '../drives/serviceFactory'
import { installConfigService } from '../config/access'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../drives/testing/fakeDrive'
import { getUnifiedService } from '../tasks/processors/unifiedServiceFactory'
import type { StreamItem } from '../tasks/processors/types'
import { handInProcessorBuilders } from '../app/processorBuilders'

let s: FakeDriveSession

beforeEach(() => {
  s = startFakeDrives()
  const config = new MemoryConfig({ document: batchPageDocument() })
  config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
  config.document.cleanKeywords = [{ id: 'k0', keyword: '广告', enabled: true, createdAt: '', updatedAt: '' }]
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  handInProcessorBuilders()
  config.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
  s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'B资料', children: [{ name: '广告.txt', size: 3 }, { name: '子', children: [{ name: 'ep.mp4', size: 4 }] }] }])
})
afterEach(() => {
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
})

const OPTIONS = {
  rules: [{ type: 'keyword', pattern: 'ep', replacement: 'EP', enabled: true }],
  recursive: true,
  sourceFiles: [{ id: '/素材/ad.txt', fs_id: 1, name: 'ad.txt', path: '/素材/ad.txt', isDirectory: false, size: 1 }],
}

it.each([
  ['rename', 'errno -6', { errno: -6 }, '授权已过期，请在「账户管理」重新完成「开放平台授权」'],
  ['cleaner', 'errno -6', { errno: -6 }, '授权已过期，请在「账户管理」重新完成「开放平台授权」'],
  ['randomInsert', 'errno -6', { errno: -6 }, '登录授权已失效，请在「账户管理」重新完成「开放平台授权」'],
  ['share', 'errno -6', { errno: -6 }, '登录授权已失效，请在「账户管理」重新完成「开放平台授权」'],
  ['rename', 'errno 31034', { errno: 31034 }, '操作过于频繁，请稍后再试'],
  ['randomInsert', 'errno 31034', { errno: 31034 }, '操作过于频繁，请稍后再试'],
])('the %s scan of a folder whose listing Baidu refuses with %s fails in the drive words', async (type, _case, reply, words) => {
  s.baidu.failNext('/rest/2.0/xpan/file#list', 1000, 200, reply)
  const processor = await getUnifiedService(type, 'baidu')
  expect(processor, type).not.toBeNull()
  const seen: StreamItem[] = []
  for await (const entry of processor!.scanTargets('/B资料', OPTIONS)) seen.push(entry)
  const scanned = seen.flatMap((entry) => (entry.type === 'scanned' ? entry.items : []))
  const errors = seen.flatMap((entry) => (entry.type === 'error' ? [entry.error] : []))
  expect(scanned, type).toEqual([])
  expect(errors.join('\n'), type).toContain(words)
})
