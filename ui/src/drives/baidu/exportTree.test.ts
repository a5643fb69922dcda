import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { FakeRequest } from '../../../fakes/common/wire'
import { yieldOnce } from '../common/exportTree'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduExportTreeSelector, BaiduOfficialExportTree } from './exportTree'

let s: FakeDriveSession

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

const fast = { sleep: () => yieldOnce(), estimateGapMs: 0 }

function selector() {
  return new BaiduExportTreeSelector(s.baiduUser.cookie, fast)
}

const chain = (depth: number): { name: string; children?: unknown[] }[] =>
  depth === 0 ? [{ name: 'leaf.txt' }] : [{ name: `L${depth}`, children: chain(depth - 1) as never }]

describe('Baidu directory-tree export', () => {
  it.each([
    [4, 'custom'],
    [3, 'official'],
  ])('a folder %i levels deep goes to the %s export', async (levels, method) => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: '根', children: chain(levels) as never }, { name: 'Lumdra目录树', children: [] }])
    const progress: string[] = []
    const result = await selector().exportTree('/根', '根_文件目录', '/Lumdra目录树', (message) => progress.push(message))
    expect(result.method).toBe(method)
    expect(progress[0]).toBe('正在分析目录结构...')
    if (method === 'custom') {
      expect(progress).toContain('目录深度为4层，超过官方API限制(3层)，使用自定义爬虫模式...')
      expect(result.content).toBe(
        ['根', '└── L4/', '    └── L3/', '        └── L2/', '            └── L1/', '                └── leaf.txt'].join('\n'),
      )
      expect(result).toMatchObject({ itemCount: 5, folderCount: 4, filePath: '根/根_文件目录' })
    } else {
      expect(progress).toContain('目录深度3层，符合官方API限制，使用快速导出模式...')
      const file = s.baidu.find(s.baiduUser.uk, '/Lumdra目录树/根_文件目录.txt')!
      expect(result).toEqual({ filePath: file.path, size: file.size, content: s.baidu.exports.textOf(file.fs_id), method: 'official' })
      expect(result.content).toBe(['根', 'L3/', '  L2/', '    L1/'].join('\n'))
    }
  })

  it('crawls in the drive’s order with a depth limit and names the root "根目录"', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'b', children: [{ name: 'deep.txt' }] }, { name: 'a.txt' }, { name: 'a', children: [] }])
    const result = await selector().exportTree('/', '根目录_文件目录', '', undefined, { forceCustomCrawler: true, maxDepth: 1 })
    expect(result.content).toBe(['根目录', '├── a/', '├── b/', '└── a.txt'].join('\n'))
  })

  it('keeps each entry of a folder whose pages repeat once and notes the folder as cut', async () => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: '根', children: Array.from({ length: 150 }, (_, i) => ({ name: `f${String(i).padStart(3, '0')}.txt` })) }])
    s.baidu.repeatPages = true
    const result = await selector().exportTree('/根', '根', '', undefined, { forceCustomCrawler: true })
    const lines = result.content!.split('\n')
    const entries = lines.filter((line) => /f\d{3}\.txt$/.test(line))
    expect(new Set(entries).size).toBe(entries.length)
    expect(entries).toHaveLength(100)
    expect(lines.at(-1)).toMatch(/\(获取失败: 列表已截断: 服务重复返回同一页\)$/)
  })

  it.each([31034, -6])('counts a listing refused with errno %i as rate limiting', async (errno) => {
    s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: '根', children: [{ name: 'a', children: [{ name: 'x.txt' }] }, { name: 'b.txt' }] }])
    let refusals = 1
    s.ipc.reply('http_request', (args) => {
      const request = args.request as FakeRequest
      if (new URL(request.url).searchParams.get('dir') === '/根/a' && refusals-- > 0) {
        return { status: 200, headers: {}, body: JSON.stringify({ errno, errmsg: 'busy' }), set_cookies: [] }
      }
      return s.baidu.handle(request)
    })
    let clock = 0
    const tree = new BaiduExportTreeSelector(s.baiduUser.cookie, { ...fast, now: () => clock, sleep: (ms) => ((clock += ms), yieldOnce()) })
    const result = await tree.exportTree('/根', '根', '', undefined, { forceCustomCrawler: true })
    expect(result.content).toBe(['根', '├── a/', '│   └── (获取失败: ratelimit)', '└── b.txt'].join('\n'))
  })

  it('creates the export folder once', async () => {
    const tree = selector()
    expect(await tree.prepareDriveSaveFolder()).toBe('/Lumdra目录树')
    expect(await tree.prepareDriveSaveFolder()).toBe('/Lumdra目录树')
    expect(s.baidu.calls('/api/create')).toHaveLength(1)
    expect(s.baidu.find(s.baiduUser.uk, '/Lumdra目录树')?.isdir).toBe(1)
  })
})

describe('the drive’s own export on the fake drive', () => {
  const NOW = 1_700_000_000_123
  const official = (cookie = s.baiduUser.cookie) => new BaiduOfficialExportTree(cookie, { ...fast, now: () => NOW })
  const arrangeTree = () =>
    s.baidu.addNodes(s.baiduUser.uk, '/', [
      { name: '资料', children: [{ name: 'a', children: [{ name: 'x.txt', size: 3 }] }, { name: 'b.txt' }] },
      { name: 'Lumdra目录树', children: [] },
    ])

  /** Runs an export of "/资料" and records its progress. */
  async function run(tree = official(), signal?: AbortSignal, heard: (message: string) => void = () => {}) {
    const progress: [string, number | undefined][] = []
    const onProgress = (message: string, percent?: number) => {
      progress.push([message, percent])
      heard(message)
    }
    const outcome = await tree
      .exportTree('资料/', '报表', '/Lumdra目录树', onProgress, { signal })
      .then((result) => ({ result, error: '' }))
      .catch((error: Error) => ({ result: undefined, error: error.message }))
    return { ...outcome, progress, messages: progress.map(([message]) => message) }
  }

  it('exports, waits for the file, reads its text and sends what the drive expects', async () => {
    arrangeTree()
    s.baidu.exports.control.polls = 2
    const progress: [string, number | undefined][] = []
    const saveName = '第一季度 销售/数据 '.repeat(5)
    const result = await official().exportTree('资料/', saveName, '/Lumdra目录树', (message, percent) => progress.push([message, percent]))

    const cleaned = `${'第一季度销售_数据'.repeat(4)}第一季度.txt`
    const file = s.baidu.find(s.baiduUser.uk, `/Lumdra目录树/${cleaned}`)!
    expect(file.isdir).toBe(0)
    expect(result).toEqual({ filePath: file.path, size: file.size, content: ['资料', 'a/', '  x.txt', 'b.txt'].join('\n'), method: 'official' })
    expect(file.size).toBe(new TextEncoder().encode(result.content).length)
    expect(progress).toEqual([
      ['检查任务状态...', 0],
      ['开始导出目录树...', 0],
      ['正在生成目录树文件...', 0],
      ['正在导出中... (33%)', 33],
      ['正在导出中... (66%)', 66],
      ['正在获取文件内容...', 100],
      ['文件内容获取成功', 100],
    ])

    const sent = s.baidu.requests.map((request) => [request.method, request.path, request.headers.Referer])
    expect(sent).toEqual([
      ['POST', '/aisearch/conversation/tasklist', `${s.baidu.config.web}/aipan/search?from=knowledge`],
      ['POST', '/api/exportdir', `${s.baidu.config.web}/embed/exportdirectory`],
      ...Array(3).fill(['GET', '/api/exportstatus', `${s.baidu.config.web}/disk/main?_at_=1694654780804`]),
      ['GET', '/api/filemetas', undefined],
      ['GET', `/__fake/preview/${file.fs_id}`, `${s.baidu.config.web}/`],
    ])
    expect(s.baidu.calls('/api/exportdir')[0].form).toEqual({ path: '/资料', save_name: cleaned, save_path: '/Lumdra目录树', type: '1' })
    expect(s.baidu.calls('/api/exportstatus')[0].query['dp-logid']).toBe('69467800335664240123')
    expect(s.baidu.calls('/api/filemetas')[0].query.target).toBe(JSON.stringify([file.path]))
    const preview = s.baidu.requests.at(-1)!.headers
    expect([preview.Accept, preview.Origin, preview['Sec-Fetch-Site']]).toEqual(['text/plain', s.baidu.config.web, 'same-site'])
  })

  it('reports the drive’s own progress message and keeps a same-named file', async () => {
    arrangeTree()
    s.baidu.addNodes(s.baiduUser.uk, '/Lumdra目录树', [{ name: '报表.txt', size: 1 }])
    Object.assign(s.baidu.exports.control, { polls: 1, message: '正在整理目录' })
    const { result, progress } = await run()
    expect(progress).toContainEqual(['正在整理目录', 50])
    expect(result?.filePath).toBe('/Lumdra目录树/报表(1).txt')
    expect(s.baidu.find(s.baiduUser.uk, '/Lumdra目录树/报表.txt')?.size).toBe(1)
  })

  const refusal = (errmsg?: string) => ({ errno: 31, ...(errmsg ? { errmsg } : {}) })
  it.each<[string, () => void, string, number]>([
    ['a refused task check', () => s.baidu.failNext('/aisearch/conversation/tasklist', 1, 200, refusal('服务繁忙')), '任务检查失败: 服务繁忙', 0],
    ['a task check refused without a reason', () => s.baidu.failNext('/aisearch/conversation/tasklist', 1, 200, refusal()), '任务检查失败: 未知错误', 0],
    ['a refused export', () => s.baidu.failNext('/api/exportdir', 1, 200, refusal('导出数量超限')), '导出请求失败: 导出数量超限', 0],
    ['an export stuck at 0 %', () => (s.baidu.exports.control.stuck = true), '导出进程可能卡住，请重试', 11],
    ['an export that outlasts 30 polls', () => (s.baidu.exports.control.polls = 30), '导出超时，请检查网络连接后重试', 30],
    ['30 refused polls', () => s.baidu.failNext('/api/exportstatus', 30, 200, refusal('任务不存在')), '状态检查失败: 任务不存在', 30],
    ['a finished export naming no file', () => (s.baidu.exports.control.fileInfo = false), '导出完成但未获取到文件信息', 1],
  ])('%s fails the export', async (_case, arrange, message, polls) => {
    arrangeTree()
    arrange()
    const { error, messages } = await run()
    expect(error).toBe(message)
    expect(s.baidu.calls('/api/exportstatus')).toHaveLength(polls)
    expect(s.baidu.calls('/api/filemetas')).toHaveLength(0)
    if (polls === 11) expect(messages.filter((text) => text === '正在导出中... (0%)')).toHaveLength(11)
  })

  it('fails without a signed-in cookie, as the drive refuses it', async () => {
    arrangeTree()
    expect((await run(official('BDUSS=nobody'))).error).toBe('任务检查失败: 请先登录')
  })

  it('retries refused polls until the 30th', async () => {
    arrangeTree()
    s.baidu.failNext('/api/exportstatus', 29, 200, refusal('任务不存在'))
    const { result, error } = await run()
    expect(error).toBe('')
    expect(result?.content).toContain('资料')
    expect(s.baidu.calls('/api/exportstatus')).toHaveLength(30)
  })

  it.each<[string, () => void]>([
    ['without a preview address', () => (s.baidu.exports.control.preview = 'none')],
    ['when the metadata is refused', () => s.baidu.failNext('/api/filemetas', 1, 200, refusal('文件不存在'))],
    ['when the preview is refused', () => (s.baidu.exports.control.preview = 'refused')],
  ])('still succeeds %s, with no content', async (_case, arrange) => {
    arrangeTree()
    arrange()
    const { result, messages } = await run()
    const file = s.baidu.find(s.baiduUser.uk, '/Lumdra目录树/报表.txt')!
    expect(result).toEqual({ filePath: file.path, size: file.size, content: '', method: 'official' })
    expect(messages.slice(-2)).toEqual(['正在获取文件内容...', '文件内容获取失败，但导出成功'])
  })

  it.each<[string, string | null, string[]]>([
    ['before the start', null, []],
    ['after the first status poll', '正在导出中... (16%)', ['/aisearch/conversation/tasklist', '/api/exportdir', '/api/exportstatus']],
  ])('stops with "已取消" once the signal is aborted %s', async (_case, abortOn, paths) => {
    arrangeTree()
    s.baidu.exports.control.polls = 5
    const stop = new AbortController()
    if (abortOn === null) stop.abort()
    const { error } = await run(official(), stop.signal, (message) => {
      if (message === abortOn) stop.abort()
    })
    expect(error).toBe('已取消')
    expect(s.baidu.requests.map((request) => request.path)).toEqual(paths)
    expect(s.baidu.children(s.baiduUser.uk, '/Lumdra目录树')).toHaveLength(0)
  })
})
