import { describe, expect, it } from 'vitest'
import { linkDetectionService } from '../../drives/common/linkDetection'
import { analyseLinkText, insertPasteAsLines, pasteSummary } from './linkConvertText'

describe('pasting into the link box', () => {
  it.each([
    ['into an empty box', '', 0, 0, 'L1', 'L1', 2],
    ['at the end of a line', 'ab', 2, 2, 'L1', 'ab\nL1', 5],
    ['into the middle of a line', 'abcd', 2, 2, 'L1', 'ab\nL1\ncd', 6],
    ['over a selection', 'abXXcd', 2, 4, 'L1', 'ab\nL1\ncd', 6],
    ['after a line break', 'ab\n', 3, 3, 'L1', 'ab\nL1', 5],
    ['before a line break', 'ab\ncd', 2, 2, 'L1', 'ab\nL1\ncd', 5],
    ['a paste ending in a line break', 'abcd', 2, 2, 'L1\n', 'ab\nL1\ncd', 6],
  ])('puts a paste %s on its own lines', (_case, text, start, end, pasted, result, cursor) => {
    expect(insertPasteAsLines(text, start, end, pasted)).toEqual({ text: result, cursor })
  })
})

describe('link analysis', () => {
  it('counts links per drive and the repeated ones', () => {
    const text = [
      '电影 https://pan.quark.cn/s/aaa111bbb 提取码：ab12',
      'https://pan.baidu.com/s/1xyz?pwd=k9z2',
      'https://pan.baidu.com/s/1bbb 密码 q1w2',
      '又一次 https://pan.quark.cn/s/aaa111bbb',
      '（同上）',
      'https://pan.xunlei.com/s/VNc_1?pwd=x1y2#',
      'https://drive.uc.cn/s/uc1',
    ].join('\n')
    const links = linkDetectionService.analyzeLinks(text)
    expect(links).toMatchObject({
      quarkLinks: ['https://pan.quark.cn/s/aaa111bbb ab12', 'https://pan.quark.cn/s/aaa111bbb'],
      baiduLinks: ['https://pan.baidu.com/s/1xyz?pwd=k9z2', 'https://pan.baidu.com/s/1bbb?pwd=q1w2'],
      xunleiLinks: ['https://pan.xunlei.com/s/VNc_1?pwd=x1y2'],
      ucLinks: ['https://drive.uc.cn/s/uc1'],
    })
    const analysis = analyseLinkText(text, links)
    expect([analysis.total, analysis.quark, analysis.baidu, analysis.xunlei]).toEqual([5, 2, 2, 1])
    expect(analysis.duplicates).toBe(1)
    expect(pasteSummary(analysis)).toBe('识别到共5个链接 (夸克2个, 百度2个)，已保留原始文本格式')
  })
})
