import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../testing'
import { DefaultConfigService, bdussOf } from './config'

let ipc: RecordingIpc

beforeEach(() => {
  localStorage.clear()
  ipc = installRecordingIpc()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('the stand-in configuration store', () => {
  it('asks for the application folder first and finishes also when that fails', async () => {
    ipc.refuse('get_app_directory', '获取应用目录失败')
    const config = new DefaultConfigService()
    expect(ipc.calls).toEqual([{ cmd: 'get_app_directory', args: {} }])
    await expect(config.waitForInitialization()).resolves.toBeUndefined()
  })

  it.each([
    [null, 'quark'],
    ['baidu', 'baidu'],
    ['onedrive', 'quark'],
  ])('reads the current drive from "selectedDisk" = %s as %s', (stored, disk) => {
    if (stored) localStorage.setItem('selectedDisk', stored)
    expect(new DefaultConfigService().getCurrentDiskType()).toBe(disk)
  })
})

describe('bdussOf', () => {
  it.each([
    ['BDUSS=abc; STOKEN=x', 'abc'],
    ['PTOKEN=1; BDUSS=abc', 'abc'],
    ['STOKEN=x', ''],
  ])('%s gives %s', (cookie, bduss) => expect(bdussOf(cookie)).toBe(bduss))
})

describe('refreshAllBaiduStoken', () => {
  it('renews signed-in slots with a BDUSS, one after another, and goes on after a failure', async () => {
    const config = new DefaultConfigService()
    config.signIn('baidu', 1, 'BDUSS= one ;PSTM=1', { name: 'a' })
    config.signIn('baidu', 2, 'PSTM=2')
    config.signIn('baidu', 3, 'BDUSS=three')
    config.signIn('baidu', 5, 'BDUSS=five')
    ipc.reply('baidu_complete_cookie_from_bduss', ({ bduss }) => {
      if (bduss === 'three') throw '补全 Cookie 失败: timeout'
      return bduss === 'five' ? 'BDUSS=five' : `BDUSS=${bduss}; STOKEN=s-${bduss}`
    })

    await config.refreshAllBaiduStoken()

    expect(ipc.argsOf('baidu_complete_cookie_from_bduss')).toEqual([{ bduss: 'one' }, { bduss: 'three' }, { bduss: 'five' }])
    expect(config.getSlotCredentials('baidu', 1)).toMatchObject({ cookie: 'BDUSS=one; STOKEN=s-one', userInfo: { name: 'a' } })
    expect(config.getSlotCredentials('baidu', 3)?.cookie).toBe('BDUSS=three')
    // A reply without STOKEN is not stored.
    expect(config.getSlotCredentials('baidu', 5)?.cookie).toBe('BDUSS=five')
    expect(console.log).toHaveBeenCalledWith('[ConfigService] 百度账号1 STOKEN 已用 BDUSS 刷新')
    expect(console.warn).toHaveBeenCalledWith('[ConfigService] 百度账号3 STOKEN 刷新失败:', '补全 Cookie 失败: timeout')
  })
})

describe('refreshAllXunleiToken', () => {
  it('renews each credential from its refresh token and keeps what the reply leaves out', async () => {
    const config = new DefaultConfigService()
    config.signIn('xunlei', 1, JSON.stringify({ accessToken: 'a1', refreshToken: 'r1', deviceId: 'd1', userId: 'u1' }))
    config.signIn('xunlei', 2, 'not json')
    config.signIn('xunlei', 3, JSON.stringify({ accessToken: 'a3' }))
    config.signIn('xunlei', 4, JSON.stringify({ refreshToken: 'r4' }))
    ipc.reply('xunlei_refresh_token', ({ refreshToken }) =>
      refreshToken === 'r1' ? JSON.stringify({ access_token: 'A1', refresh_token: 'R1', expires_in: 7200 }) : '{"error":"invalid_grant"}',
    )

    await config.refreshAllXunleiToken()

    expect(ipc.argsOf('xunlei_refresh_token')).toEqual([{ refreshToken: 'r1' }, { refreshToken: 'r4' }])
    const slot = config.getSlotCredentials('xunlei', 1)!
    expect(JSON.parse(slot.cookie)).toEqual({ accessToken: 'A1', refreshToken: 'R1', deviceId: 'd1', userId: 'u1' })
    expect(slot).toMatchObject({ accessToken: 'A1', refreshToken: 'R1', deviceId: 'd1' })
    expect(JSON.parse(config.getSlotCredentials('xunlei', 4)!.cookie)).toEqual({ refreshToken: 'r4' })
    expect(console.log).toHaveBeenCalledWith('[ConfigService] 迅雷账号1 token 已用 refresh_token 刷新')
  })
})
