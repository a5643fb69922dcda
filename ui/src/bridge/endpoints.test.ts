import { afterEach, describe, expect, it } from 'vitest'
import {
  endpoint,
  endpointHost,
  endpointHostPort,
  overrideEndpoints,
  pageMayConnect,
  resetEndpoints,
  serviceDomain,
  type EndpointOverrides,
} from './endpoints'

afterEach(() => resetEndpoints())

describe('endpoints table', () => {
  it('defaults to the real services', () => {
    expect(endpoint('quark_api')).toBe('https://drive-pc.quark.cn')
    expect(endpointHost('quark_pan')).toBe('pan.quark.cn')
    expect(endpointHostPort('baidu_pan')).toBe('pan.baidu.com')
    expect(serviceDomain('quark_service')).toBe('quark.cn')
    expect(serviceDomain('baidu_service')).toBe('baidu.com')
  })

  it('points roles at a loopback fake and back again', () => {
    overrideEndpoints({ roles: { quark_api: 'http://127.0.0.1:8080/' }, domains: { quark_service: '127.0.0.1' } })
    overrideEndpoints({ roles: { quark_pan: 'http://127.0.0.1:8081' } })

    expect(endpoint('quark_api')).toBe('http://127.0.0.1:8080')
    expect(endpointHost('quark_api')).toBe('127.0.0.1')
    expect(endpointHostPort('quark_api')).toBe('127.0.0.1:8080')
    expect(endpoint('quark_pan')).toBe('http://127.0.0.1:8081')
    expect(serviceDomain('quark_service')).toBe('127.0.0.1')
    expect(endpoint('baidu_pan')).toBe('https://pan.baidu.com')

    resetEndpoints()
    expect(endpoint('quark_api')).toBe('https://drive-pc.quark.cn')
    expect(serviceDomain('quark_service')).toBe('quark.cn')
  })

  it.each<[string, EndpointOverrides, RegExp]>([
    ['an unknown role', { roles: { nowhere: 'http://127.0.0.1:1' } as never }, /unknown endpoint role "nowhere"/],
    ['a value that is no URL', { roles: { quark_api: '127.0.0.1:1' } }, /must be scheme:\/\/host|not a URL/],
    ['a value with a path', { roles: { quark_api: 'http://127.0.0.1:1/api' } }, /must be scheme:\/\/host\[:port\]/],
    ['a value with a query', { roles: { quark_api: 'http://127.0.0.1:1?x=1' } }, /must be scheme:\/\/host\[:port\]/],
    ['an unknown domain', { domains: { elsewhere: 'x' } as never }, /unknown service domain "elsewhere"/],
    ['an empty domain', { domains: { baidu_service: '' } }, /must be a non-empty text/],
  ])('refuses %s and changes nothing', (_, overrides, message) => {
    const before = { roles: { quark_pan: 'http://127.0.0.1:9' } }
    expect(() => overrideEndpoints({ ...before, ...overrides, roles: { ...before.roles, ...overrides.roles } })).toThrow(message)
    expect(endpoint('quark_pan')).toBe('https://pan.quark.cn')
    expect(endpoint('quark_api')).toBe('https://drive-pc.quark.cn')
    expect(serviceDomain('baidu_service')).toBe('baidu.com')
  })
})

describe("the page's own connections", () => {
  it.each([
    ['the page itself', 'http://127.0.0.1:4000/__lumdra/invoke', true],
    ['a listed host', 'https://pan.quark.cn/s/abc', true],
    ['a subdomain of a listed wildcard', 'https://drive-pc.quark.cn/1/clouddrive', true],
    ['the bare domain of a wildcard', 'https://quark.cn/', false],
    ['a listed host on another scheme', 'http://pan.quark.cn/', false],
    ['a listed host on another port', 'https://pan.quark.cn:8443/', false],
    ['a site the user names', 'https://blog.example.com/wp-json/wp/v2/media', false],
    ['another loopback port', 'http://127.0.0.1:4001/wp-json/wp/v2/media', false],
    ['no address', 'not a url', false],
  ])('%s: %s → %s', (_case, url, allowed) => {
    expect(pageMayConnect(url, 'http://127.0.0.1:4000')).toBe(allowed)
  })
})
