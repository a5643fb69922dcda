import { afterEach, describe, expect, it } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import { normaliseBaiduLink } from '../../drives/baidu/linkConvert'
import { convertLinkType, shareOptionValues, withMissingSchemes } from './linkForms'

afterEach(resetEndpoints)

describe('share option values', () => {
  it.each([
    // drive, options, override, sent
    ['quark', {}, undefined, { passcodeMode: 'random', period: 1 }],
    ['quark', { pwd_type: 'none' }, undefined, { passcodeMode: 'none', period: 1 }],
    ['quark', { passcodeMode: 'custom', sharePassword: ' ab12 ' }, undefined, { passcodeMode: 'custom', password: 'ab12', period: 1 }],
    ['quark', { pwd_type: 'custom', custom_pwd: 'abcde' }, undefined, { passcodeMode: 'random', period: 1 }],
    ['quark', { custom_pwd: 'k9z2' }, undefined, { passcodeMode: 'custom', password: 'k9z2', period: 1 }],
    ['quark', { sharePassword: 'abcde' }, undefined, { passcodeMode: 'random', period: 1 }],
    ['quark', { pwd_type: 'random', custom_pwd: 'k9z2' }, undefined, { passcodeMode: 'random', period: 1 }],
    ['quark', { pwd_type: 'random' }, 'none', { passcodeMode: 'none', period: 1 }],
    ['quark', { expire_days: 3 }, undefined, { passcodeMode: 'random', period: 3 }],
    ['quark', { expire_days: 7 }, undefined, { passcodeMode: 'random', period: 1 }],
    ['quark', { shareExpiry: 2, expire_days: 7 }, undefined, { passcodeMode: 'random', period: 2 }],
    ['quark', { expire_days: 0 }, undefined, { passcodeMode: 'random', period: 1 }],
    ['baidu', { pwd_type: 'random', custom_pwd: 'k9z2', expire_days: 7 }, undefined, { password: 'k9z2', period: 7 }],
    ['baidu', { sharePassword: 'abcde', expire_days: 0 }, undefined, { password: undefined, period: 0 }],
    ['baidu', {}, 'none', { password: undefined, period: undefined }],
    ['xunlei', { custom_pwd: 'x1y2', shareExpiry: 1 }, undefined, { password: 'x1y2', period: 1 }],
  ] as const)('%s with %o (override %s) sends %o', (drive, options, override, sent) => {
    expect(shareOptionValues(drive, options, override)).toEqual(sent)
  })
})

describe('link type from the endpoints table', () => {
  it('reads the Quark host from the endpoints table', () => {
    overrideEndpoints({ roles: { quark_pan: 'http://127.0.0.1:4100' } })
    expect(convertLinkType('http://127.0.0.1:4100/s/abc123')).toBe('quark')
  })
})

describe('link type', () => {
  it.each([
    ['https://pan.quark.cn/s/abc', 'quark'],
    ['https://pan.xunlei.com/s/VNabc?pwd=x1y2#', 'xunlei'],
    ['https://pan.baidu.com/s/1abc', 'baidu'],
    ['https://example.com/s/abc', 'baidu'],
  ])('%s is %s', (link, type) => {
    expect(convertLinkType(link)).toBe(type)
  })
})

describe('Baidu link normalisation', () => {
  it.each([
    ['https://pan.baidu.com/share/init?surl=abC-_9', 'https://pan.baidu.com/s/1abC-_9', ''],
    ['https://pan.baidu.com/share/init?surl=abC9&pwd=k9z2', 'https://pan.baidu.com/s/1abC9?pwd=k9z2', 'k9z2'],
    ['http://pan.baidu.com/share/init?surl=abC9&pwd=k9z2', 'https://pan.baidu.com/s/1abC9?pwd=k9z2', 'k9z2'],
    ['https://pan.baidu.com/s/1abC9', 'https://pan.baidu.com/s/1abC9', ''],
    ['https://pan.baidu.com/s/1abC9?pwd=k9z2', 'https://pan.baidu.com/s/1abC9?pwd=k9z2', 'k9z2'],
    ['https://pan.baidu.com/s/abC9?from=x&pwd=k9z2', 'https://pan.baidu.com/s/1abC9?pwd=k9z2', 'k9z2'],
    ['https://pan.baidu.com/s/11abC9', 'https://pan.baidu.com/s/11abC9', ''],
    ['https://pan.baidu.com/s/1abC9 k9z2', 'https://pan.baidu.com/s/1abC9', 'k9z2'],
    ['https://pan.baidu.com/s/1abC9 提取码: k9z2', 'https://pan.baidu.com/s/1abC9', 'k9z2'],
  ])('%s → %s (code %s)', (link, url, password) => {
    expect(normaliseBaiduLink(link)).toEqual({ url, password })
  })

  it('refuses a link of no known form', () => {
    expect(() => normaliseBaiduLink('https://pan.baidu.com/disk/main')).toThrow('无效的百度网盘分享链接: https://pan.baidu.com/disk/main')
  })

  it('builds the canonical link on the configured host', () => {
    overrideEndpoints({ roles: { baidu_pan: 'http://127.0.0.1:4200' } })
    expect(normaliseBaiduLink('http://127.0.0.1:4200/share/init?surl=xy&pwd=ab12').url).toBe('http://127.0.0.1:4200/s/1xy?pwd=ab12')
  })
})

describe('share links written without a scheme', () => {
  it.each([
    ['a Quark link', 'pan.quark.cn/s/abc123 提取码: ab12', 'https://pan.quark.cn/s/abc123 提取码: ab12', 1],
    ['links of two drives among words', '看 pan.baidu.com/s/1x-y_z?pwd=ab12，再看 pan.xunlei.com/s/VNq1', '看 https://pan.baidu.com/s/1x-y_z?pwd=ab12，再看 https://pan.xunlei.com/s/VNq1', 2],
    ['a link with its scheme', 'https://pan.quark.cn/s/abc123', 'https://pan.quark.cn/s/abc123', 0],
    ['an http link', 'http://pan.quark.cn/s/abc123', 'http://pan.quark.cn/s/abc123', 0],
    ['another site', 'example.com/s/abc123 www.pan.quark.cn.example/s/x', 'example.com/s/abc123 www.pan.quark.cn.example/s/x', 0],
    ['a path that ends like a host', 'https://example.com/pan.quark.cn/s/abc', 'https://example.com/pan.quark.cn/s/abc', 0],
  ])('%s', (_case, text, fixed, added) => {
    expect(withMissingSchemes(text)).toEqual({ text: fixed, added })
  })

  it('finds a fake drive host with its port', () => {
    overrideEndpoints({ roles: { quark_pan: 'http://127.0.0.1:4567' } })
    expect(withMissingSchemes('127.0.0.1:4567/s/abc')).toEqual({ text: 'https://127.0.0.1:4567/s/abc', added: 1 })
  })
})
