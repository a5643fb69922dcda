import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { FakeRequest } from '../../../fakes/quark/model'
import { yieldOnce } from '../common/exportTree'
import { files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { QuarkExportTree } from './exportTree'
import type { ScanCounts } from '../contract'
import type { RunProgress } from '../../tasks/runReports'

let s: FakeDriveSession

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

/** The fake behind random latencies; `refuse` may fail a request instead. */
function answerWithLatency(maxMs: number, refuse: (request: FakeRequest, query: URLSearchParams) => string | null = () => null) {
  s.ipc.reply('http_request', async (args) => {
    const request = args.request as FakeRequest
    await new Promise((done) => setTimeout(done, Math.floor(Math.random() * (maxMs + 1))))
    const failure = refuse(request, new URL(request.url).searchParams)
    if (failure) throw new Error(failure)
    return s.quark.handle(request)
  })
}

// Pacing and cool-downs only yield: the test runs at the fake's pace.
const exporter = () => new QuarkExportTree(s.cookie, { sleep: () => yieldOnce() })

const listings = (fid: string) =>
  s.quark
    .calls('/1/clouddrive/file/sort')
    .filter((call) => call.query.pdir_fid === fid)
    .map((call) => `${call.query._page}@${call.query._size}`)

describe('QuarkExportTree', () => {
  it('exports a 4,500-entry folder of a drive refusing pages of 2000 with every entry exactly once', async () => {
    const big = [
      ...files(4480, 'f'),
      ...Array.from({ length: 20 }, (_, i) => ({ name: `子目录${String(i).padStart(2, '0')}`, children: files(150, `s${i}`) })),
    ]
    const [folder] = s.quark.addNodes('u1', '0', [{ name: '大目录', children: big }])
    s.quark.maxPageSize = 1000
    answerWithLatency(4)

    const lines: string[] = []
    const reports: RunProgress<ScanCounts>[] = []
    const records = await exporter().scan(folder, '大目录', (message, _percent, progress) => {
      lines.push(message)
      if (progress) reports.push(progress)
    })

    const below = (fid: string): string[] => s.quark.children('u1', fid).flatMap((node) => [node.fid, ...(node.dir ? below(node.fid) : [])])
    const expected = below(folder)
    expect(expected).toHaveLength(4500 + 20 * 150)
    expect(records.map((record) => record.fid).sort()).toEqual(expected.sort())
    expect(records.filter((record) => record.dir)).toHaveLength(20)
    expect(records.find((record) => record.fid === expected[0])?.path).toMatch(/^大目录\//)
    // The root was read at 1000 a page, each page once.
    expect(listings(folder).filter((entry) => entry.endsWith('@1000')).sort()).toEqual(['1@1000', '2@1000', '3@1000', '4@1000', '5@1000'])
    expect(lines.at(-1)).toMatch(/^\[qe-done#[0-9a-z]{6}\] r=\d+ ok=\d+ f=0 fo=20 it=7500 l=\d+ms p50=\d+ p90=\d+ p99=\d+ n=\d+$/)
    // The closing line carries the run's counts as data, under the id of every report of the run.
    expect(reports.at(-1)).toEqual({ runId: expect.stringMatching(/^[0-9a-z]{6}$/), counts: expect.objectContaining({ failures: 0, folders: 20, items: 7500 }) })
    expect(new Set(reports.map((report) => report.runId)).size).toBe(1)
  })

  it('reads a big folder at 2000 a page when the drive takes it, each page once', async () => {
    const [folder] = s.quark.addNodes('u1', '0', [{ name: 'd', children: files(4500) }])
    answerWithLatency(2)
    const result = await exporter().exportTree(folder, 'x', '/tmp')
    expect(listings(folder).sort()).toEqual(['1@2000', '2@2000', '3@2000'])
    expect(result.content!.split('\n')).toHaveLength(4501)
  })

  it('draws the golden tree: folders first, zh-CN order, a folder that fails as a file, the depth limit', async () => {
    const [, , broken] = s.quark.addNodes('u1', '0', [
      { name: '北京', children: [{ name: '朝阳.txt' }, { name: '海淀', children: [{ name: 'a.md' }] }] },
      { name: '阿里', children: [] },
      { name: '重庆', children: [{ name: 'x' }] },
      { name: 'b.txt' },
      { name: '张三.mp4' },
      { name: 'A.txt' },
    ])
    answerWithLatency(2, (_request, query) => (query.get('pdir_fid') === broken ? 'operation timed out' : null))
    const result = await exporter().exportTree('/', '根目录_文件目录', '/tmp')
    expect(result.content).toBe(
      [
        '根目录',
        '├── 阿里/',
        '├── 北京/',
        '│   ├── 海淀/',
        '│   │   └── a.md',
        '│   └── 朝阳.txt',
        '├── 重庆/',
        '│   └── (获取失败: timeout)',
        // The zh-CN collation puts Han names before Latin ones.
        '├── 张三.mp4',
        '├── A.txt',
        '└── b.txt',
      ].join('\n'),
    )
    const shallow = await exporter().exportTree('0', 'x', '/tmp', undefined, { maxDepth: 1 })
    expect(shallow.content!.split('\n')).toEqual(['根目录', '├── 阿里/', '├── 北京/', '├── 重庆/', '├── 张三.mp4', '├── A.txt', '└── b.txt'])
  })

  it('keeps the contents of two same-named sibling folders apart, a failing one included', async () => {
    const [, , third] = s.quark.addNodes('u1', '0', [
      { name: '第一季', children: [{ name: '一.mkv' }] },
      { name: '第一季', children: [{ name: '二.mkv' }, { name: '花絮', children: [{ name: '三.mkv' }] }] },
      { name: '第一季', children: [{ name: '四.mkv' }] },
    ])
    answerWithLatency(2, (_request, query) => (query.get('pdir_fid') === third ? 'operation timed out' : null))
    const result = await exporter().exportTree('/', 'x', '/tmp')
    expect(result.content).toBe(
      ['根目录', '├── 第一季/', '│   └── 一.mkv', '├── 第一季/', '│   ├── 花絮/', '│   │   └── 三.mkv', '│   └── 二.mkv', '└── 第一季/', '    └── (获取失败: timeout)'].join('\n'),
    )
  })

  it.each([
    ['by its id, with the caller\'s name for it', 'id', '资料'],
    ['by its id, without a name', 'id', undefined],
    ['by its path, whatever name is given', '/资料', '别名'],
  ])('heads the tree of a folder given %s', async (_case, root, rootName) => {
    const [folder] = s.quark.addNodes('u1', '0', [{ name: '资料', children: [{ name: 'a.txt' }] }])
    const result = await exporter().exportTree(root === 'id' ? folder : root, '资料_文件目录', '/tmp', undefined, { rootName })
    const head = root === 'id' ? (rootName ?? folder) : '资料'
    expect(result).toMatchObject({ content: `${head}\n└── a.txt`, filePath: `${head}/资料_文件目录` })
  })

  it('fails when the root itself cannot be listed instead of drawing a one-line tree', async () => {
    const [folder] = s.quark.addNodes('u1', '0', [{ name: '资料', children: [{ name: 'a.txt' }] }])
    answerWithLatency(0, (_request, query) => (query.get('pdir_fid') === folder ? 'folder is gone' : null))
    await expect(exporter().exportTree(folder, 'x', '/tmp')).rejects.toThrow('folder is gone')
  })

  it('stops with "已取消" when aborted', async () => {
    const stop = new AbortController()
    stop.abort()
    await expect(exporter().exportTree('0', 'x', '/tmp', undefined, { signal: stop.signal })).rejects.toThrow('已取消')
  })
})
