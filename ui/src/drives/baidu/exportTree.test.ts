import { afterEach, beforeEach, describe, expect, it } from 'vitest'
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

  it('creates the export folder once', async () => {
    const tree = selector()
    expect(await tree.prepareDriveSaveFolder()).toBe('/Lumdra目录树')
    expect(await tree.prepareDriveSaveFolder()).toBe('/Lumdra目录树')
    expect(s.baidu.calls('/api/create')).toHaveLength(1)
    expect(s.baidu.find(s.baiduUser.uk, '/Lumdra目录树')?.isdir).toBe(1)
  })
})
