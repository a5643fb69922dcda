import { describe, expect, it } from 'vitest'
import { errorMessage } from './errors'

describe('errorMessage', () => {
  it.each([
    ['an Error', new Error('读取失败'), '读取失败'],
    ['a TypeError', new TypeError('bad'), 'bad'],
    ['the core’s error text', '路径不存在', '路径不存在'],
    ['an error-like object', { message: '请求失败: 500' }, '请求失败: 500'],
    ['an object whose message is no text', { message: 42 }, ''],
    ['null', null, ''],
    ['a number', 7, ''],
  ])('%s', (_name, error, text) => {
    expect(errorMessage(error)).toBe(text)
  })
})
