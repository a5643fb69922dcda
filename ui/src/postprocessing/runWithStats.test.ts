import { afterEach, describe, expect, it } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../bridge/endpoints'
import { buildPostProcessingSummary, detectLinkDiskType, joinDrivePath, registerPostProcessing, runPostProcessingWithStats, type PostProcessingLog, type PostProcessingRunner } from './runWithStats'

afterEach(() => resetEndpoints())

describe('post-processing with statistics', () => {
  type Run = Parameters<PostProcessingRunner['executePostProcessing']>[0]
  const counts = (renamedCount: number, cleanedCount = 0, adInsertedCount = 0) => ({ renamedCount, cleanedCount, adInsertedCount })

  it('answers the counts the run returns and forwards its lines at their level', async () => {
    const forwarded: [string, string][] = []
    const stats = await runPostProcessingWithStats(['/a', '/b'], 'quark', {
      enableRename: true,
      addLog: (message, level) => forwarded.push([message, level]),
      postProcessing: (addLog: PostProcessingLog) => ({
        executePostProcessing: async ({ paths }: Run) => {
          for (const path of paths) addLog(`重命名完成: 4 个文件 ${path}`, 'success')
          addLog('oops', 'debug')
          return counts(1, 2, 3)
        },
      }),
    })
    expect(stats).toEqual(counts(1, 2, 3))
    expect(forwarded).toEqual([
      ['重命名完成: 4 个文件 /a', 'success'],
      ['重命名完成: 4 个文件 /b', 'success'],
      ['oops', 'info'],
    ])
  })

  it('keeps the counts its run last reported when post-processing throws, and runs nothing without one', async () => {
    const failing = () => ({
      executePostProcessing: async ({ runId, onProgress }: Run) => {
        onProgress?.({ runId, counts: counts(2) })
        onProgress?.({ runId: `${runId}-other`, counts: counts(9, 9, 9) })
        throw new Error('boom')
      },
    })
    expect(await runPostProcessingWithStats(['/a'], 'baidu', { postProcessing: failing })).toEqual(counts(2))
    registerPostProcessing(null)
    expect(await runPostProcessingWithStats(['/a'], 'baidu')).toEqual(counts(0))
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
