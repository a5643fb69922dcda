import { afterEach, describe, expect, it } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../bridge/endpoints'
import { buildPostProcessingSummary, detectLinkDiskType, joinDrivePath, runPostProcessingWithStats, type PostProcessingLog } from './workflow'

afterEach(() => resetEndpoints())

describe('post-processing with statistics', () => {
  // Stands in for the post-processing service: replays its log lines.
  const replaying = (lines: [string, string?][]) => (addLog: PostProcessingLog) => ({
    executePostProcessing: async ({ paths }: { paths: string[] }) => {
      for (const path of paths) for (const [message, level] of lines) addLog(message.replace('<p>', path), level)
    },
  })

  it('counts renames, cleans and per-path insertions, not the closing insertion total', async () => {
    const forwarded: [string, string][] = []
    const stats = await runPostProcessingWithStats(['/a', '/b', '/c'], 'quark', {
      enableRename: true,
      enableAdInsertion: true,
      addLog: (message, level) => forwarded.push([message, level]),
      postProcessing: replaying([
        ['广告插入路径: <p>'],
        ['插入完成: 2 个广告', 'success'],
        ['清理完成: 1 个文件', 'success'],
        ['重命名完成: 4 个文件', 'success'],
        ['广告插入完成，共插入 6 个广告', 'success'],
        ['oops', 'debug'],
      ]),
    })
    expect(stats).toEqual({ renamedCount: 12, cleanedCount: 3, adInsertedCount: 6 })
    expect(forwarded.slice(0, 2)).toEqual([
      ['广告插入路径: /a', 'info'],
      ['插入完成: 2 个广告', 'success'],
    ])
    expect(forwarded[5]).toEqual(['oops', 'info'])
  })

  it('keeps the counts so far when post-processing throws, and runs nothing without one', async () => {
    const failing = (addLog: PostProcessingLog) => ({
      executePostProcessing: async () => {
        addLog('重命名完成: 2 个文件', 'success')
        throw new Error('boom')
      },
    })
    expect(await runPostProcessingWithStats(['/a'], 'baidu', { postProcessing: failing })).toEqual({ renamedCount: 2, cleanedCount: 0, adInsertedCount: 0 })
  })

  it.each([
    [{ renamedCount: 2, cleanedCount: 1, adInsertedCount: 3 }, { enableRename: true, enableCleanAds: true, enableAdInsertion: true }, '共重命名2个，清理1个广告，插入3个广告'],
    [{ renamedCount: 0 }, { enableRename: true }, '重命名完成'],
    [{}, { enableCleanAds: true }, '广告清理完成'],
    [{}, {}, '转换完成'],
    [{}, { enableRename: true, enableAdInsertion: true }, '后处理完成'],
    [{ renamedCount: 5 }, { enableCleanAds: true }, '广告清理完成'],
  ])('summary of %o with %o is %s', (stats, options, text) => {
    expect(buildPostProcessingSummary(stats, options)).toBe(text)
  })
})

describe('paths and drives of links', () => {
  it.each([
    ['', 'a', '/a'],
    ['/', '/a/', '/a'],
    ['\\x\\\\y\\', 'b//c', '/x/y/b/c'],
    ['/x', '', '/x'],
  ])('joinDrivePath(%s, %s) = %s', (base, name, path) => {
    expect(joinDrivePath(base, name)).toBe(path)
  })

  it.each([
    ['https://pan.quark.cn/s/abc', 'quark'],
    ['https://pan.baidu.com/share/init?surl=x', 'baidu'],
    ['https://drive.uc.cn/s/abc', 'uc'],
    ['https://pan.xunlei.com/s/abc', null],
  ])('detectLinkDiskType(%s) = %s', (url, disk) => {
    expect(detectLinkDiskType(url)).toBe(disk)
  })

  it('follows the endpoints table', () => {
    overrideEndpoints({ roles: { quark_pan: 'http://127.0.0.1:47003' } })
    expect(detectLinkDiskType('http://127.0.0.1:47003/s/abc')).toBe('quark')
  })
})
