// The cleaner and rename processors of each drive, taken from the processor
// factory as the batch pages take them, on the fake drives.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { DiskServiceFactory } from './serviceFactory'
import { installConfigService } from '../config/access'
import { getUnifiedService } from '../tasks/processors/unifiedServiceFactory'
import type { BatchProcessor, ScanOptions, StreamItem, TargetItem } from '../tasks/processors/types'
import { MemoryConfig, batchPageDocument } from '../config/testing/memoryConfig'
import type { DiskType } from '../config/driveIds'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from './testing/fakeDrive'

const MB = 1024 * 1024
let s: FakeDriveSession
let config: MemoryConfig

beforeEach(() => {
  s = startFakeDrives()
  config = new MemoryConfig({ document: batchPageDocument() })
  config.document.globalSettings = { randomDelay: { min: 0, max: 0 } }
  installConfigService(config)
  DiskServiceFactory.resetInstanceForTests()
  config.signIn('quark', 1, s.cookie)
  config.signIn('uc', 1, s.cookie)
  config.signIn('baidu', 1, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
})
afterEach(() => {
  DiskServiceFactory.resetInstanceForTests()
  stopFakeDrives()
})

function keywords(...list: { keyword: string; fileSize?: number; fileSizeUnit?: string; fileType?: string }[]): void {
  config.document.cleanKeywords = list.map((entry, index) => ({ id: `k${index}`, enabled: true, createdAt: '', updatedAt: '', ...entry }))
}

async function processor(type: string, disk: DiskType): Promise<BatchProcessor> {
  const made = await getUnifiedService(type, disk)
  expect(made, `${type}_${disk}`).not.toBeNull()
  return made!
}

async function collect(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const out: StreamItem[] = []
  for await (const entry of stream) out.push(entry)
  return out
}

const scannedNames = (items: StreamItem[]) =>
  items.flatMap((entry) => (entry.type === 'scanned' ? entry.items.map((item: TargetItem) => item.name) : [])).sort()
const errors = (items: StreamItem[]) => items.flatMap((entry) => (entry.type === 'error' ? [entry.error] : []))

async function run(type: string, disk: DiskType, root: string, options: ScanOptions) {
  const proc = await processor(type, disk)
  const scanned = await collect(proc.scanTargets(root, options))
  const targets = scanned.flatMap((entry) => (entry.type === 'scanned' ? entry.items : []))
  const results = targets.length > 0 ? await collect(proc.executeTargets(root, options, targets)) : []
  return { scanned, results }
}

describe.each(['quark', 'uc'] as const)('%s cleaner', (disk) => {
  const drive = () => (disk === 'quark' ? s.quark : s.uc)

  it('resolves a path root, deletes the advertising files and keeps the rest and the folders', async () => {
    drive().addNodes('u1', '0', [
      {
        name: '资源',
        children: [
          {
            name: '合集',
            children: [
              { name: '电影.mp4', size: 700 * MB },
              { name: '【广告】关注公众号.txt', size: 10 },
              { name: '广告', children: [{ name: '推广图.png', size: 2 * MB }] },
              { name: 'AD-banner.jpg', size: 5 },
            ],
          },
        ],
      },
    ])
    keywords({ keyword: '广告' }, { keyword: 'ad' }, { keyword: '推广', fileType: 'png', fileSize: 1, fileSizeUnit: 'MB' })
    const { scanned, results } = await run('cleaner', disk, '/资源/合集', {})
    expect(errors(scanned)).toEqual([])
    expect(scannedNames(scanned)).toEqual(['AD-banner.jpg', '推广图.png', '【广告】关注公众号.txt'].sort())
    expect(results.map((entry) => entry.type === 'result' && entry.success)).toEqual([true, true, true])
    expect(drive().find('u1', '/资源/合集/【广告】关注公众号.txt')).toBeUndefined()
    expect(drive().find('u1', '/资源/合集/广告/推广图.png')).toBeUndefined()
    expect(drive().find('u1', '/资源/合集/电影.mp4')).toBeDefined()
    expect(drive().find('u1', '/资源/合集/广告')).toBeDefined()

    const listing = drive().calls('/1/clouddrive/file/sort').at(-1)!
    expect(listing.query).toMatchObject({ pr: drive().config.pr, fr: 'pc', _size: '30', _fetch_total: '1', _fetch_sub_dirs: '0', _sort: 'file_name:asc' })
    const deleted = drive().calls('/1/clouddrive/file/delete')[0]
    expect(deleted.body).toMatchObject({ action_type: 2, exclude_fids: [] })
    expect(deleted.headers['Content-Type']).toBe('application/json;charset=UTF-8')
    expect(deleted.headers['User-Agent']).toContain(disk === 'quark' ? 'quark-cloud-drive/3.18.0' : 'Chrome/120.0.0.0')
  })

  it('takes folders only when asked, and an exact size and type when given', async () => {
    drive().addNodes('u1', '0', [
      { name: '广告合集', children: [{ name: 'readme.txt', size: 1 }] },
      { name: '广告a.mp4', size: 10 * MB },
      { name: '广告b.mp4', size: 10 * MB + 1 },
      { name: '广告c.mkv', size: 10 * MB },
    ])
    keywords({ keyword: '广告' })
    const exact = await run('cleaner', disk, '/', { recursive: false, fileSize: 10, fileSizeUnit: 'MB', fileType: 'MP4' })
    expect(scannedNames(exact.scanned)).toEqual(['广告a.mp4'])
    const withFolders = await run('cleaner', disk, '/', { includeFolders: true, recursive: false })
    expect(scannedNames(withFolders.scanned)).toEqual(['广告b.mp4', '广告c.mkv', '广告合集'])
    expect(drive().children('u1', '0')).toEqual([])
  })

  it('ends the scan with the unresolved path', async () => {
    drive().addNodes('u1', '0', [{ name: '资源', children: [] }])
    keywords({ keyword: '广告' })
    const { scanned } = await run('cleaner', disk, '/资源/没有', {})
    expect(errors(scanned)).toEqual(['找不到文件夹: /资源/没有'])
  })
})

describe.each(['quark', 'uc'] as const)('%s rename', (disk) => {
  const drive = () => (disk === 'quark' ? s.quark : s.uc)
  const rules = [
    { type: 'keyword', pattern: '[高清]', replacement: '', enabled: true },
    { type: 'remove', pattern: 'www.ad.com', enabled: true },
    { type: 'suffix', pattern: ':1080p', enabled: true },
  ]

  it('walks a path, renames by the rules in order and cleans the characters the drive refuses', async () => {
    drive().addNodes('u1', '0', [
      {
        name: '剧集',
        children: [
          { name: '[高清]第01集www.ad.com.mkv', size: 1 },
          { name: 'notes.txt', size: 1 },
          { name: '[高清]花絮', children: [{ name: '[高清]片段.mp4', size: 1 }] },
        ],
      },
    ])
    const { scanned, results } = await run('rename', disk, '/剧集', { rules })
    expect(errors(scanned)).toEqual([])
    // notes.txt changes only by the suffix rule, which alone renames it too.
    expect(scannedNames(scanned)).toEqual(['[高清]片段.mp4', '[高清]第01集www.ad.com.mkv', '[高清]花絮', 'notes.txt'].sort())
    expect(results.every((entry) => entry.type === 'result' && entry.success)).toBe(true)
    expect(drive().children('u1', drive().find('u1', '/剧集')!.fid).map((node) => node.file_name).sort()).toEqual(
      ['第01集1080p.mkv', 'notes1080p.txt', '花絮1080p'].sort(),
    )
    const sent = drive().calls('/1/clouddrive/file/rename')
    // Quark requests always carry the desktop identity (the HTTP client's request identity).
    expect(sent[0].headers['User-Agent']).toContain(disk === 'quark' ? 'quark-cloud-drive/3.18.0' : 'Chrome/120.0.0.0')
    expect(sent.length).toBe(4)
  })

  it('skips folders as targets when excluded but still walks into them', async () => {
    drive().addNodes('u1', '0', [{ name: '[高清]目录', children: [{ name: '[高清]a.mp4', size: 1 }] }])
    const { scanned } = await run('rename', disk, '/', { rules: rules.slice(0, 1), includeFolders: false })
    expect(scannedNames(scanned)).toEqual(['[高清]a.mp4'])
  })

  it('fails a name the rules empty, and an unknown path, with their texts', async () => {
    drive().addNodes('u1', '0', [{ name: 'gone.txt', size: 1 }])
    const { results } = await run('rename', disk, '/', { rules: [{ type: 'regex', pattern: '^.*$', replacement: '', enabled: true }] })
    expect(results).toEqual([
      expect.objectContaining({ success: false, error: 'EMPTY_FILENAME', result: expect.objectContaining({ message: '重命名失败：结果文件名为空' }) }),
    ])
    expect(drive().find('u1', '/gone.txt')).toBeDefined()
    const lost = await run('rename', disk, '/a/b', { rules })
    expect(errors(lost.scanned)).toEqual(['无法找到文件夹: /a/b'])
    const none = await run('rename', disk, '/', { rules: rules.map((rule) => ({ ...rule, enabled: false })) })
    expect(none.scanned).toEqual([])
  })
})

describe('Baidu processors', () => {
  const uk = () => s.baiduUser.uk

  it('the cleaner deletes by path through the open platform', async () => {
    s.baidu.addNodes(uk(), '/', [{ name: '资源', children: [{ name: '广告.txt', size: 3 }, { name: '正片.mp4', size: 9 }] }])
    keywords({ keyword: '广告' })
    const { scanned, results } = await run('cleaner', 'baidu', '/资源', {})
    expect(scannedNames(scanned)).toEqual(['广告.txt'])
    expect(results).toEqual([expect.objectContaining({ success: true, filePath: '/资源/广告.txt' })])
    expect(s.baidu.find(uk(), '/资源/广告.txt')).toBeUndefined()
    expect(s.baidu.find(uk(), '/资源/正片.mp4')).toBeDefined()
  })

  it('the rename processor renames by path and strips what Baidu refuses', async () => {
    s.baidu.addNodes(uk(), '/', [{ name: 'a', children: [{ name: 'x-广告.txt', size: 3 }] }])
    const { results } = await run('rename', 'baidu', '/', { rules: [{ type: 'keyword', pattern: '广告', replacement: '?|%', enabled: true }] })
    expect(results.map((entry) => entry.type === 'result' && entry.result?.message)).toEqual(['重命名成功'])
    expect(s.baidu.find(uk(), '/a/x-%.txt')).toBeDefined()
  })

  it.each([
    ['rename', -6, '授权已过期，请在「账户管理」重新完成「开放平台授权」'],
    ['cleaner', -6, '授权已过期，请在「账户管理」重新完成「开放平台授权」'],
    ['rename', 31034, '操作过于频繁，请稍后再试'],
  ])('a %s scan whose listing Baidu refuses with errno %d fails in the drive words, never as an empty folder', async (type, errno, words) => {
    s.baidu.addNodes(uk(), '/', [{ name: '资源', children: [{ name: '广告.txt', size: 3 }] }])
    keywords({ keyword: '广告' })
    s.baidu.failNext('/rest/2.0/xpan/file#list', 100, 200, { errno })
    const { scanned, results } = await run(type, 'baidu', '/资源', { rules: [{ type: 'keyword', pattern: '广告', replacement: '', enabled: true }] })
    expect(scannedNames(scanned)).toEqual([])
    expect(results).toEqual([])
    expect(errors(scanned).join('\n')).toContain(words)
  })

  it('a failed delete carries the Baidu text', async () => {
    keywords({ keyword: '广告' })
    const proc = await processor('cleaner', 'baidu')
    const [result] = await collect(proc.executeTargets('/', {}, [{ id: '/没有/广告.txt', name: '广告.txt', isDirectory: false, path: '/没有/广告.txt', size: 1 }]))
    expect(result).toMatchObject({ success: false, error: 'errno:-9' })
    expect(result.type === 'result' && result.result?.message).toContain('删除失败')
  })
})

// Every kind of cut, on the chosen folder or on a sub-folder: the scan fails
// with the cut in the drive's words and nothing is handed on for deleting or
// renaming. The Baidu listing says no "more" nor a total: an empty page is
// its end, so it has no empty-page case.
describe('a folder not listed whole', () => {
  const kinds = [
    ['repeats its pages', 'repeat', /^列表已截断: 服务重复返回同一页$/],
    ['answers an empty page that promises more', 'empty', /^列表已截断: 服务返回空页，却说还有后续$/],
    ['fails on a later page', 'fail', /^列表已截断: 第 2 页读取失败: ./],
    ['fails on a sub-folder\'s later page', 'fail-sub', /^扫描文件夹失败: 子: 列表已截断: 第 2 页读取失败: ./],
  ] as const
  const cases = (['quark', 'uc', 'baidu'] as const).flatMap((disk) =>
    (['cleaner', 'rename'] as const).flatMap((type) => kinds.filter(([, kind]) => disk !== 'baidu' || kind !== 'empty').map(([what, kind, words]) => [type, disk, what, kind, words] as const)),
  )

  it.each(cases)('%s on %s: a folder that %s fails the scan as cut', async (type, disk, _what, kind, words) => {
    keywords({ keyword: '广告' })
    const files = Array.from({ length: 150 }, (_, i) => ({ name: `广告-${String(i).padStart(3, '0')}.txt`, size: 3 }))
    const seeds = [{ name: '满', children: kind === 'fail-sub' ? [{ name: '广告.txt', size: 3 }, { name: '子', children: files }] : files }]
    const cut = kind === 'repeat' ? { repeatPages: true } : { laterPages: kind === 'empty' ? ('empty' as const) : ('fail' as const) }
    if (disk === 'baidu') {
      s.baidu.addNodes(s.baiduUser.uk, '/', seeds)
      Object.assign(s.baidu, cut)
    } else {
      const drive = disk === 'quark' ? s.quark : s.uc
      drive.addNodes('u1', '0', seeds)
      Object.assign(drive, cut)
    }
    const proc = await processor(type, disk)
    const scanned = await collect(proc.scanTargets('/满', type === 'rename' ? { rules: [{ type: 'keyword', pattern: '广告', replacement: '', enabled: true }] } : {}))
    expect(scanned.at(-1)).toEqual({ type: 'error', error: expect.stringMatching(words), cut: true })
  })
})
