import { describe, expect, it } from 'vitest'
import { parseShareLinks as parseQuarkLinks } from '../quark/links'
import { countLinks, findPasscode, linkDetectionService as detector, shareLinksOf, typedLinks } from './linkDetection'

// Pasted texts as users bring them (the real hosts: no endpoint is overridden here).
const PASTED = [
  '【资源合集】第一季',
  'https://pan.quark.cn/s/abc123def456',
  '提取码：Ab12',
  '第二季 https://pan.quark.cn/s/0a1b2c3d4e?pwd=zz99 速存',
  'https://pan.baidu.com/s/1Xy_z-9Q 提取码: k3m9',
  'https://pan.baidu.com/share/init?surl=Pq7r&pwd=w1w2',
  'http://pan.xunlei.com/s/VN_abc-1 密码：x7y8',
  'https://drive.uc.cn/s/uc0011aa22',
  '提取码 qq11',
].join('\n')

const CSV = [
  'name,link,code',
  '"电影","https://pan.quark.cn/s/feed1234beef","c0d3"',
  "'剧集',https://pan.baidu.com/s/1AbCdEf,e4f5",
].join('\n')

const JSON_DOC = JSON.stringify({
  items: [
    { title: '甲', link: 'https://pan.quark.cn/s/aaaa1111bbbb 提取码 a1b2' },
    { title: '乙', nested: { links: ['https://pan.xunlei.com/s/VNxyz?pwd=p0p0', 42] } },
  ],
})

describe('link lists of pasted text', () => {
  it.each([
    ['quark', PASTED, ['https://pan.quark.cn/s/abc123def456?pwd=Ab12', 'https://pan.quark.cn/s/0a1b2c3d4e?pwd=zz99']],
    [
      'baidu',
      PASTED,
      ['https://pan.baidu.com/s/1Xy_z-9Q k3m9', 'https://pan.baidu.com/s/1Pq7r?pwd=w1w2'],
    ],
    ['xunlei', PASTED, ['http://pan.xunlei.com/s/VN_abc-1']],
    // The UC link's own line has no code; the next line's is taken.
    ['uc', PASTED, ['https://drive.uc.cn/s/uc0011aa22?pwd=qq11']],
    ['quark', 'https://pan.quark.cn/s/abc123de\n提取码：wxyz', ['https://pan.quark.cn/s/abc123de?pwd=wxyz']],
    // A code on the next line belongs to that line's own link, not the one above.
    ['quark', 'https://pan.quark.cn/s/first0001\nhttps://pan.quark.cn/s/second002?pwd=ab12', ['https://pan.quark.cn/s/first0001', 'https://pan.quark.cn/s/second002?pwd=ab12']],
    ['quark', 'https://pan.quark.cn/s/dup00001\nagain https://pan.quark.cn/s/dup00001', ['https://pan.quark.cn/s/dup00001']],
    ['baidu', 'https://pan.baidu.com/s/1abcd efgh', ['https://pan.baidu.com/s/1abcd efgh']],
    ['baidu', 'https://pan.baidu.com/s/1abcd 链接', ['https://pan.baidu.com/s/1abcd']],
    ['xunlei', 'https://pan.xunlei.com/s/VNq pwd: 8u8u', ['https://pan.xunlei.com/s/VNq?pwd=8u8u']],
    // A code written right after the link, as the Baidu list takes it.
    ['xunlei', 'https://pan.xunlei.com/s/VNq x7y8', ['https://pan.xunlei.com/s/VNq?pwd=x7y8']],
    ['xunlei', 'https://pan.xunlei.com/s/VNq 链接', ['https://pan.xunlei.com/s/VNq']],
  ] as const)('%s list', (disk, text, expected) => {
    expect(shareLinksOf(disk, text)).toEqual(expected)
  })

  it('counts per drive and types the links in drive order', () => {
    expect(countLinks(PASTED)).toEqual({ total: 6, quark: 2, baidu: 2, xunlei: 1, uc: 1 })
    expect(countLinks('   \n ')).toEqual({ total: 0, quark: 0, baidu: 0, xunlei: 0, uc: 0 })
    expect(typedLinks(PASTED).map((entry) => entry.type)).toEqual(['quark', 'quark', 'baidu', 'baidu', 'xunlei', 'uc'])
  })

  it.each([
    ['https://x/s/a?pwd=AbCd12', 'AbCd12'],
    ['链接 &PWD=abcd', 'abcd'],
    ['提取码： 9z9z', '9z9z'],
    ['密码:1234567', '1234567'],
    ['  wxyz  ', 'wxyz'],
    ['abc', undefined],
    ['提取码 123456789', undefined],
  ])('pass code of %j', (text, code) => {
    expect(findPasscode(text)).toBe(code)
  })
})

describe('the detector', () => {
  it('analyses pasted text: the strict Quark reading, codes after a blank, the drives counted', () => {
    const analysis = detector.analyzeLinks(PASTED)
    expect(analysis.quarkLinks).toEqual(['https://pan.quark.cn/s/abc123def456 Ab12', 'https://pan.quark.cn/s/0a1b2c3d4e zz99'])
    expect(analysis.xunleiLinks).toEqual(['https://pan.xunlei.com/s/VN_abc-1?pwd=x7y8'])
    expect(analysis.ucLinks).toEqual(['https://drive.uc.cn/s/uc0011aa22?pwd=qq11'])
    // The long "share/init" form with its code is read as the short link with that code.
    expect(analysis.baiduLinks).toEqual(['https://pan.baidu.com/s/1Xy_z-9Q?pwd=k3m9', 'https://pan.baidu.com/s/1Pq7r?pwd=w1w2'])
    expect(analysis.totalCount).toBe(analysis.quarkCount + analysis.baiduCount + analysis.xunleiCount + analysis.ucCount)
    expect(analysis.cleanedText.split('\n')).toHaveLength(analysis.totalCount)
    expect(analysis.hasConflicts).toBe(false)
    expect('duplicates' in analysis).toBe(false)
    expect(detector.cleanText(PASTED)).toBe(analysis.cleanedText)
  })

  it('reports the same Baidu share written two ways once as a duplicate', () => {
    const analysis = detector.analyzeLinks('https://pan.baidu.com/s/1abcXYZ?pwd=1234\nhttps://pan.baidu.com/s/1abcXYZ 1234\n')
    expect(analysis.baiduCount).toBe(2)
    expect(analysis.duplicates).toEqual(['https://pan.baidu.com/s/1abcXYZ?pwd=1234'])
    expect(detector.getStatsText(analysis)).toBe('已识别 2个百度链接 (发现1个重复链接)')
  })

  it('marks a Quark share id of the wrong length invalid yet lists the link', () => {
    const text = 'https://pan.quark.cn/s/abc123'
    expect(parseQuarkLinks(text)).toEqual([{ url: text, passcode: '', isValid: false, error: '分享ID长度不正确' }])
    expect(shareLinksOf('quark', text)).toEqual([text])
    expect(detector.analyzeLinks(text).quarkCount).toBe(0)
  })

  it.each([
    ['csv', CSV, { quark: ['https://pan.quark.cn/s/feed1234beef c0d3'], baidu: ['https://pan.baidu.com/s/1AbCdEf?pwd=e4f5'] }],
    ['json', JSON_DOC, { quark: ['https://pan.quark.cn/s/aaaa1111bbbb a1b2'], xunlei: ['https://pan.xunlei.com/s/VNxyz?pwd=p0p0'] }],
    ['json', '{not json https://pan.quark.cn/s/broken0001', { quark: ['https://pan.quark.cn/s/broken0001'] }],
    ['txt', PASTED, { quark: ['https://pan.quark.cn/s/abc123def456 Ab12', 'https://pan.quark.cn/s/0a1b2c3d4e zz99'] }],
  ] as const)('reads %s files', (type, content, expected) => {
    const analysis = detector.extractLinksFromFile(content, type)
    for (const [disk, links] of Object.entries(expected)) expect(analysis[`${disk as 'quark'}Links`]).toEqual(links)
  })

  it.each([
    ['https://pan.quark.cn/s/abc', 'quark'],
    ['https://pan.baidu.com/s/1abc', 'baidu'],
    ['https://pan.quark.cn/s/abc https://pan.baidu.com/s/1abc', 'mixed'],
    ['https://pan.xunlei.com/s/abc https://drive.uc.cn/s/abc', 'none'],
  ])('text link type of %j', (text, type) => {
    expect(detector.detectLinkType(text)).toBe(type)
  })

  it.each([
    ['https://pan.quark.cn/s/ab12?pwd=x', 'https://pan.quark.cn/s/ab12'],
    ['https://pan.xunlei.com/s/VN_a-b?pwd=x', 'https://pan.xunlei.com/s/VN_a-b'],
    ['https://drive.uc.cn/s/u1 code', 'https://drive.uc.cn/s/u1'],
    ['no link', 'no link'],
  ])('normalises %j', (link, key) => {
    expect(detector.normalizeLink(link)).toBe(key)
  })

  it('states what it found', () => {
    expect(detector.getStatsText(detector.analyzeLinks('nothing here'))).toBe('未识别到有效链接')
    expect(detector.getStatsText(detector.analyzeLinks(PASTED))).toBe('已识别 2个夸克链接，2个百度链接，1个迅雷链接，1个UC链接')
  })
})
