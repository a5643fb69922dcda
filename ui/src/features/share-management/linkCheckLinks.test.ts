import { describe, expect, it } from 'vitest'
import { findShareLinks } from './linkCheckLinks'

describe('finding share links', () => {
  it.each([
    ['https://pan.baidu.com/s/1ab-c_d 提取码：wxyz', 'baidu', 'wxyz'],
    ['https://pan.baidu.com/s/1abc wxyz', 'baidu', 'wxyz'],
    ['【https://pan.quark.cn/s/abc】 Ab12，其他', 'quark', 'Ab12'],
    ['https://pan.baidu.com/s/1abc?pwd=Q1w2e3', 'baidu', 'Q1w2e3'],
    ['链接 https://drive.uc.cn/s/x9 密码 = 12345', 'uc', '1234'],
    ['https://pan.xunlei.com/s/VN_x-1 abcdef', 'xunlei', ''],
    ['https://pan.quark.cn/s/abc', 'quark', ''],
  ])('%s → %s with code "%s"', (line, disk, code) => {
    const [link] = findShareLinks(line)
    expect(link).toMatchObject({ diskType: disk, password: code })
  })

  it('takes a link pasted on two lines once, and every link of a line', () => {
    const found = findShareLinks('https://pan.quark.cn/s/a1\n  https://pan.quark.cn/s/a1  \nhttps://pan.baidu.com/s/1b https://pan.quark.cn/s/c3')
    expect(found.map((link) => [link.url, link.raw])).toEqual([
      ['https://pan.quark.cn/s/a1', 'https://pan.quark.cn/s/a1'],
      ['https://pan.quark.cn/s/c3', 'https://pan.baidu.com/s/1b https://pan.quark.cn/s/c3'],
      ['https://pan.baidu.com/s/1b', 'https://pan.baidu.com/s/1b https://pan.quark.cn/s/c3'],
    ])
  })
})

describe('the order within a line', () => {
  it('looks for Quark, UC, Baidu, then Xunlei links', () => {
    const line = 'https://pan.xunlei.com/s/x1 https://pan.baidu.com/s/1b https://drive.uc.cn/s/u2 https://pan.quark.cn/s/q3'
    expect(findShareLinks(line).map((link) => link.diskType)).toEqual(['quark', 'uc', 'baidu', 'xunlei'])
  })
})
