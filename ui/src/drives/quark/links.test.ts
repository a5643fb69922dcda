import { afterEach, describe, expect, it } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import { linkCarriesPassCode } from './links'

afterEach(resetEndpoints)

describe('pass code written with a link', () => {
  it.each([
    ['https://pan.quark.cn/s/abc123?pwd=Ab12', true],
    ['https://pan.baidu.com/s/1abc?x=1&pwd=ab12cd34', true],
    ['https://pan.quark.cn/s/abc123 提取码：ab12', true],
    ['https://pan.quark.cn/s/abc123 密码: ab12', true],
    ['https://pan.baidu.com/s/1abc PWD ab12', true],
    ['https://pan.quark.cn/s/abc123 ab12', true],
    ['  https://pan.quark.cn/s/abc123   ab12cd  ', true],
    ['https://pan.quark.cn/s/abc123', false],
    ['https://pan.quark.cn/s/abc123?pwd=ab', false],
    ['https://pan.quark.cn/s/abc123 提取码：ab', false],
    ['https://pan.baidu.com/s/1abc ab12', false],
  ])('%s → %s', (link, carries) => {
    expect(linkCarriesPassCode(link)).toBe(carries)
  })

  it('reads the Quark host from the endpoints table', () => {
    overrideEndpoints({ roles: { quark_pan: 'http://127.0.0.1:4100' } })
    expect(linkCarriesPassCode('http://127.0.0.1:4100/s/abc123 ab12')).toBe(true)
  })
})
