import { describe, expect, it } from 'vitest'
import { HttpError, failureText, httpFailureBody, httpStatus, messageOf } from './errors'

describe('messageOf', () => {
  it.each([
    ['an Error', new Error('读取失败'), '读取失败'],
    ['a TypeError', new TypeError('bad'), 'bad'],
    ['the core’s error text', '路径不存在', '路径不存在'],
    ['an error-like object', { message: '请求失败: 500' }, '请求失败: 500'],
    ['an object whose message is no text', { message: 42 }, ''],
    ['null', null, ''],
    ['a number', 7, ''],
  ])('%s', (_name, error, text) => {
    expect(messageOf(error, '')).toBe(text)
  })
})

describe('failureText', () => {
  it.each([
    ['a JSON body', new HttpError(500, '{"code":50001,"message":"server busy"}'), 'server busy'],
    ['a JSON body with an OAuth description', new HttpError(401, '{"error":"unauthenticated","error_description":"Unauthenticated"}'), 'Unauthenticated'],
    ['an HTML error page', new HttpError(502, '<html>bad gateway</html>'), '网盘服务器暂时出错（HTTP 502，bad gateway），请稍后重试'],
    ['a page with a title and a script', new HttpError(403, '<!DOCTYPE html><html><head><title>Forbidden</title><script>x()</script></head><body>no</body></html>'), '网盘服务器拒绝了请求（HTTP 403，Forbidden），请稍后重试'],
    ['an empty page', new HttpError(503, '<html> </html>'), '网盘服务器暂时出错（HTTP 503），请稍后重试'],
    ['plain text', new Error('列目录失败: 超时'), '列目录失败: 超时'],
  ])('%s', (_name, error, text) => {
    expect(failureText(error)).toBe(text)
  })
})

describe('HTTP failures', () => {
  it('carry their status and body as fields; a text that only reads like one carries neither', () => {
    const failure = new HttpError(404, '{"message":"gone"}')
    expect([failure.message, httpStatus(failure), httpFailureBody(failure)]).toEqual(['HTTP 404: {"message":"gone"}', 404, { message: 'gone' }])
    const lookalike = new Error('HTTP 404: {"message":"gone"}')
    expect([httpStatus(lookalike), httpFailureBody(lookalike), failureText(lookalike)]).toEqual([null, null, 'HTTP 404: {"message":"gone"}'])
  })
})
