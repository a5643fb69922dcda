// The insertion processors on the fake drives: a random plan and its
// copies, keyword targeting, copy tasks that never answer, and Baidu's
// copies by path.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { DiskServiceFactory } from '../../drives/serviceFactory'
import { BaiduFileBrowserService } from '../../drives/baidu/webBrowser'
import { copyUnconfirmedText } from '../../drives/common/fid/browser'
import { QuarkFileBrowserService } from '../../drives/quark/client'
import type { FakeDrive } from '../../../fakes/quark/model'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../../drives/testing/fakeDrive'
import { UcFileBrowserService } from '../../drives/uc/client'
import { installConfigService } from '../../config/access'
import type { ResultStreamItem, ScanOptions, StreamItem, TargetItem } from '../../tasks/processors/types'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import { seededRandom } from '../../tasks/testing/memoryDrive'
import { unifiedServiceFactory } from '../../tasks/processors/unifiedServiceFactory'
import { fidInsertDrive, pathInsertDrive } from '../../drives/insertion'
import { INSERT_PROBABILITY, InsertionService, createInsertionWrapper } from './insertProcessor'
import { handInProcessorBuilders } from '../../app/processorBuilders'

let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  config.document = { globalSettings: { randomDelay: { min: 0, max: 0 } } }
  installConfigService(config)
})
afterEach(stopFakeDrives)

const fast = { pageGapMs: 0, copyPollGapMs: 1 }

function quarkService(drive: FakeDrive, random?: () => number, Browser: typeof QuarkFileBrowserService | typeof UcFileBrowserService = QuarkFileBrowserService) {
  const browser = new Browser(s.cookie, fast)
  const disk = drive === s.quark ? 'quark' : 'uc'
  return new InsertionService(disk, s.cookie, { ...fidInsertDrive(browser), folderDelayMs: 0 }, random)
}

async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const all: StreamItem[] = []
  for await (const item of stream) all.push(item)
  return all
}

async function scanned(service: InsertionService, root: string, options: ScanOptions): Promise<TargetItem[]> {
  const items = await collect(service.scanTargets(root, options))
  return items.flatMap((entry) => (entry.type === 'scanned' ? entry.items : []))
}

function results(items: StreamItem[]): ResultStreamItem[] {
  return items.filter((entry): entry is ResultStreamItem => entry.type === 'result')
}

/** A source folder with advertising files and a target tree of folders; answers their fids. */
function quarkTree(drive: FakeDrive, folders: number) {
  const [ads, target] = drive.addNodes('u1', '0', [
    { name: '广告', children: [{ name: 'ad-1.txt', size: 1 }, { name: 'ad-2.txt', size: 1 }, { name: 'ad-3.txt', size: 1 }] },
    { name: '目标', children: Array.from({ length: folders }, (_, i) => ({ name: `第${i + 1}集`, children: [] })) },
  ])
  const sources: TargetItem[] = drive.children('u1', ads).map((node) => ({ id: node.fid, name: node.file_name, isDirectory: false }))
  return { target, sources }
}

function fileNames(drive: FakeDrive, fid: string): string[] {
  return drive.children('u1', fid).filter((node) => !node.dir).map((node) => node.file_name)
}

describe('random insertion', () => {
  it('plans each source file per folder with probability 0.3 and copies exactly the plan', async () => {
    const { target, sources } = quarkTree(s.quark, 10)
    // The processor and the test draw the same sequence.
    const service = quarkService(s.quark, seededRandom(7))
    const expected = seededRandom(7)
    const options: ScanOptions = { insertMode: 'random', sourceFiles: sources, recursive: true }
    const folders = await scanned(service, target, options)
    expect(folders).toHaveLength(10)

    service.generatePlan(options)
    const planned = new Map<string, string[]>()
    for (const folder of folders) {
      const names = sources.filter(() => expected() < INSERT_PROBABILITY).map((source) => source.name)
      planned.set(folder.id, names)
      expect(service.getStatsInfo(folder.id)).toBe(`${names.length}个`)
      expect(service.getDisplayInfo(folder.id)).toBe(names.length > 0 ? names.at(-1) : '跳过（无广告）')
    }
    // Some folders get none, some get several.
    expect(new Set([...planned.values()].map((names) => names.length)).size).toBeGreaterThan(1)

    const done = results(await collect(service.executeTargets(target, options, folders)))
    for (const result of done) {
      const names = planned.get(result.fileId)!
      expect(result.result?.message).toBe(names.length > 0 ? `插入完成: ${names.length} 个文件` : '跳过（不在插入计划中）')
      expect(fileNames(s.quark, result.fileId).sort()).toEqual([...names].sort())
    }
  })

  it('without source files plans nothing and skips every folder', async () => {
    const { target } = quarkTree(s.quark, 3)
    const wrapper = createInsertionWrapper('randomInsert', quarkService(s.quark))
    const options: ScanOptions = { insertMode: 'random', sourceFiles: [] }
    const folders = (await collect(wrapper.scanTargets(target, options))).flatMap((e) => (e.type === 'scanned' ? e.items : []))
    await wrapper.generateCompleteInsertPlan!(options)
    const done = results(await collect(wrapper.executeTargets(target, options, folders)))
    expect(done.map((r) => r.result?.message)).toEqual(Array(3).fill('跳过（不在插入计划中）'))
    expect(done.map((r) => wrapper.getDisplayInfo!(r.fileId))).toEqual(Array(3).fill('跳过（无广告）'))
  })
})

describe('targeted insertion', () => {
  it.each([
    ['keywords match names ignoring case', { keywords: ['EP'] }, ['ep01', 'Ep02']],
    ['every folder with full traversal', { keywords: [], fullTraverseMode: true }, ['ep01', 'Ep02', '花絮']],
    ['no folder without keywords or full traversal', { keywords: [] }, []],
  ])('picks %s', async (_case, picked, expected) => {
    const [target] = s.quark.addNodes('u1', '0', [
      { name: '剧集', children: [{ name: 'ep01', children: [] }, { name: 'Ep02', children: [] }, { name: '花絮', children: [] }] },
    ])
    const folders = await scanned(quarkService(s.quark), target, { insertMode: 'targeted', ...picked })
    expect(folders.map((folder) => folder.name)).toEqual(expected)
  })

  it('copies every source into each target folder; one failed copy leaves the folder done', async () => {
    const { target, sources } = quarkTree(s.quark, 2)
    const service = quarkService(s.quark)
    const options: ScanOptions = { insertMode: 'targeted', fullTraverseMode: true, sourceFiles: [sources[0], { id: 'gone', name: 'x', isDirectory: false }] }
    const folders = await scanned(service, target, options)
    const done = results(await collect(service.executeTargets(target, options, folders)))
    expect(done.map((r) => [r.success, r.result?.message])).toEqual([
      [true, '插入完成: 1 成功, 1 失败'],
      [true, '插入完成: 1 成功, 1 失败'],
    ])
    for (const folder of folders) {
      expect(fileNames(s.quark, folder.id)).toEqual(['ad-1.txt'])
      expect(service.getDisplayInfo(folder.id)).toBe('插入1个')
    }
  })

  it('resolves a root given as a path and fails the scan for one that does not exist', async () => {
    quarkTree(s.quark, 2)
    const service = quarkService(s.quark)
    expect(await scanned(service, '/目标', { insertMode: 'targeted', fullTraverseMode: true })).toHaveLength(2)
    const failed = await collect(service.scanTargets('/没有/这个', { insertMode: 'targeted', fullTraverseMode: true }))
    expect(failed).toEqual([{ type: 'error', error: '找不到文件夹: 没有' }])
  })
})

describe('copy tasks', () => {
  it.each([
    ['Quark', () => s.quark, QuarkFileBrowserService],
    ['UC', () => s.uc, UcFileBrowserService],
  ])('%s: a copy task that never answers within the polls is unconfirmed, not done', async (_name, drive, Browser) => {
    const { target, sources } = quarkTree(drive(), 1)
    drive().taskPolls = 1000
    const service = quarkService(drive(), () => 0, Browser)
    const options: ScanOptions = { insertMode: 'random', sourceFiles: [sources[0]] }
    const folders = await scanned(service, target, options)
    service.generatePlan(options)
    const [result] = results(await collect(service.executeTargets(target, options, folders)))
    expect(result).toMatchObject({ success: false, error: copyUnconfirmedText(10) })
    expect(drive().calls('/1/clouddrive/task')).toHaveLength(10)
    expect(drive().calls('/1/clouddrive/file/copy')[0]).toMatchObject({
      query: { pr: drive().config.pr, fr: 'pc', sys: 'win32', ve: '3.19.0' },
      body: { to_pdir_fid: folders[0].id, filelist: [sources[0].id], action_type: 2, copy_source: 1 },
    })
  })

  it('a copy task that reports failure fails the folder with its text', async () => {
    const { target, sources } = quarkTree(s.quark, 1)
    s.quark.failNext('/1/clouddrive/task', 1, 200, { status: 200, code: 0, data: { status: 3 } })
    const service = quarkService(s.quark, () => 0)
    const options: ScanOptions = { insertMode: 'random', sourceFiles: [sources[0]] }
    const folders = await scanned(service, target, options)
    service.generatePlan(options)
    const [result] = results(await collect(service.executeTargets(target, options, folders)))
    expect(result).toMatchObject({ success: false, error: '复制任务失败' })
  })
})

describe('Baidu insertion', () => {
  it('copies by path into every matching folder', async () => {
    const uk = s.baiduUser.uk
    s.baidu.addNodes(uk, '/', [
      { name: '广告', children: [{ name: 'ad.txt', size: 2 }] },
      { name: '资源', children: [{ name: 'A合集', children: [{ name: 'A子集', children: [] }] }, { name: 'B', children: [] }] },
    ])
    config.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
    const service = new InsertionService('baidu', s.baiduUser.cookie, pathInsertDrive(new BaiduFileBrowserService(s.baiduUser.cookie)))
    const source = { id: String(s.baidu.find(uk, '/广告/ad.txt')!.fs_id), path: '/广告/ad.txt', name: 'ad.txt', isDirectory: false }
    const options: ScanOptions = { insertMode: 'targeted', keywords: ['a'], sourceFiles: [source] }
    const folders = await scanned(service, '/资源', options)
    expect(folders.map((folder) => folder.path)).toEqual(['/资源/A合集', '/资源/A合集/A子集'])
    const done = results(await collect(service.executeTargets('/资源', options, folders)))
    expect(done.every((r) => r.success)).toBe(true)
    expect(s.baidu.names(uk, '/资源/A合集')).toContain('ad.txt')
    expect(s.baidu.names(uk, '/资源/A合集/A子集')).toEqual(['ad.txt'])
    expect(s.baidu.names(uk, '/资源/B')).toEqual([])
  })
})

describe('registration', () => {
  it('builds both insertion kinds for the drives that copy, Xunlei included', async () => {
    handInProcessorBuilders()
    config.signIn('quark', 1, s.cookie)
    const random = await unifiedServiceFactory.getService('randomInsert', 'quark')
    const targeted = await unifiedServiceFactory.getService('targetedInsert', 'quark')
    expect([random?.type, targeted?.type]).toEqual(['randomInsert', 'targetedInsert'])
    expect(unifiedServiceFactory.hasConstructor('randomInsert', 'xunlei')).toBe(true)
    DiskServiceFactory.resetInstanceForTests()
  })
})
