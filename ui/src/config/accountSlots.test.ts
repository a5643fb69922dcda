import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { ConfigService } from './ConfigService'
import { CONFIG_PATH, installMemoryFs, type MemoryFs } from './testing/memoryFs'
import { refreshAllBaiduStoken, refreshBaiduOfficialToken, getBaiduOfficialToken } from '../drives/baidu'
import { registerUserLookup } from '../drives/registry'
import { refreshAllXunleiToken } from '../drives/xunlei'
import { NativeHttpClient } from '../bridge/http'
import { useAuthStore } from '../drives/authStore'
import { createPinia, setActivePinia } from 'pinia'
import { installConfigService, resetConfigServiceForTests } from './access'
import { emptyMultiAccounts, holdsSecrets, type ConfigAccountSlot, type SensitiveData } from './accountSlots'
import { seal, unseal } from './files'

let ipc: RecordingIpc
let fs: MemoryFs
let config: ConfigService
let events: [string, unknown][]

const EVENTS = ['disk:switch', 'disk:login', 'disk:logout', 'disk:slot_login', 'disk:credential_updated', 'disk:slot_logout', 'disk:slot_switch']

async function start(file?: unknown): Promise<ConfigService> {
  if (file) fs.files.set(CONFIG_PATH, JSON.stringify(file))
  const service = new ConfigService({ storage: localStorage })
  await service.waitForInitialization()
  events = []
  for (const name of EVENTS) service.on(name, (payload) => events.push([name, payload]))
  return service
}

beforeEach(async () => {
  localStorage.clear()
  ipc = installRecordingIpc()
  fs = installMemoryFs(ipc)
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  config = await start()
})

afterEach(() => {
  config.dispose()
  for (const disk of ['quark', 'baidu', 'uc'] as const) registerUserLookup(disk, null)
  resetConfigServiceForTests()
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

const signedIn = (disk: 'quark' | 'baidu' | 'xunlei' | 'uc') =>
  config.getAllSlots(disk).filter((s) => s.isLoggedIn).map((s) => s.slotId)

describe('signing in and out', () => {
  it('announces a first sign-in as a login and a second as an update', async () => {
    await config.saveSlotCredentials('uc', 4, 'a=1', { name: 'u' }, { accessToken: 't', deviceId: 'd' })
    await config.saveSlotCredentials('uc', 4, 'a=2')
    expect(events).toEqual([
      ['disk:slot_login', { diskType: 'uc', slotId: 4 }],
      ['disk:credential_updated', { diskType: 'uc', slotId: 4 }],
    ])
    expect(config.getSlotCredentials('uc', 4)).toMatchObject({ cookie: 'a=2', userInfo: null, credentials: { accessToken: 't', deviceId: 'd' } })
    expect(config.getSlotCredentials('uc', 4)?.lastLoginTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
  })

  it('fails for a slot that does not exist', async () => {
    await expect(config.saveSlotCredentials('quark', 9, 'x')).rejects.toThrow('账号9不存在')
    await expect(config.setActiveSlot('quark', 2)).rejects.toThrow('账号2未登录')
  })

  it('hands the active slot to the first other signed-in slot on sign-out', async () => {
    for (const slot of [1, 3, 5]) await config.saveSlotCredentials('quark', slot, `__pus=${slot}`)
    await config.switchActiveSlot('quark', 3)
    expect([config.getActiveSlotId('quark'), config.isDiskLoggedIn('quark'), config.hasLoggedInAccounts('baidu')]).toEqual([3, true, false])
    events.length = 0
    await config.logoutFromSlot('quark', 3)
    expect(events).toEqual([
      ['disk:slot_logout', { diskType: 'quark', slotId: 3 }],
      ['disk:slot_switch', { diskType: 'quark', slotId: 1 }],
    ])
    expect(config.getActiveSlotId('quark')).toBe(1)
    expect(config.getSlotCredentials('quark', 3)).toEqual({ slotId: 3, isLoggedIn: false, userInfo: null, cookie: null })
  })

  it('falls back to slot 1 silently after the last sign-out and drops the older record', async () => {
    await config.saveDiskCredentials('baidu', 'BDUSS=legacy', null)
    await config.saveSlotCredentials('baidu', 6, 'BDUSS=6')
    await config.setActiveSlot('baidu', 6)
    events.length = 0
    await config.logoutFromSlot('baidu', 6)
    expect(events).toEqual([['disk:slot_logout', { diskType: 'baidu', slotId: 6 }]])
    expect(config.getActiveSlotId('baidu')).toBe(1)
    expect(config.getDiskCredentials('baidu')).toBeNull()
  })

  it('saves but announces nothing when the active slot is chosen again', async () => {
    await config.saveSlotCredentials('xunlei', 1, '{}')
    events.length = 0
    const writes = fs.writes.length
    await config.setActiveSlot('xunlei', 1)
    expect(events).toEqual([])
    expect(fs.writes.length).toBeGreaterThan(writes)
  })

  it('adds accounts into the first free slot until all eight are taken', async () => {
    registerUserLookup('quark', async (cookie: string) => (cookie === '__pus=bad' ? Promise.reject(new Error('401')) : { name: '' }))
    const first = await config.addAccount('quark', '__pus=a')
    expect(first).toEqual({ success: true, slotId: 1 })
    expect(config.getSlotCredentials('quark', 1)?.userInfo).toEqual({ name: '夸克用户' })
    expect(await config.addAccount('quark', '__pus=bad')).toEqual({ success: false, error: 'Cookie无效或已过期' })
    for (let i = 2; i <= 8; i++) await config.addAccount('quark', `__pus=${i}`)
    expect(config.getActiveSlotId('quark')).toBe(8)
    const writes = fs.writes.length
    expect(await config.addAccount('quark', '__pus=9')).toEqual({ success: false, error: '没有空闲账号位，请先退出一个账号' })
    expect(fs.writes.length).toBe(writes)
  })

  it.each<[string, 'quark' | 'baidu' | 'uc', string, string | null]>([
    ['a Quark cookie without __pus', 'quark', 'sid=1; __puus=x', 'Cookie无效：缺少 __pus，无法识别账号'],
    ['a Baidu cookie without BDUSS', 'baidu', 'STOKEN=s', 'Cookie无效：缺少 BDUSS，无法识别账号'],
    ['a UC cookie with an empty __pus', 'uc', '__pus=; a=1', 'Cookie无效：缺少 __pus，无法识别账号'],
    ['a Quark cookie with __pus', 'quark', 'sid=1; __pus=p', null],
  ])('refuses %s, even when the lookup finds its user, and takes one that names its account', async (_, disk, cookie, error) => {
    const lookup = vi.fn(async () => null)
    registerUserLookup(disk, lookup)
    const result = await config.addAccount(disk, cookie)
    if (error === null) {
      expect(result).toEqual({ success: true, slotId: 1 })
      expect(config.getSlotCredentials(disk, 1)).toMatchObject({ isLoggedIn: true, cookie, userInfo: null })
    } else {
      expect(result).toEqual({ success: false, error })
      expect(lookup).not.toHaveBeenCalled()
      expect(signedIn(disk)).toEqual([])
      expect(events).toEqual([])
    }
  })

  it('keeps the Baidu uk as text', async () => {
    registerUserLookup('baidu', async () => ({ name: 'b', uk: 12345 }))
    await config.addAccount('baidu', 'BDUSS=x')
    expect(config.getSlotCredentials('baidu', 1)?.userInfo).toEqual({ name: 'b', uk: '12345' })
  })
})

describe('the older one-account records', () => {
  it('load into slot 1 and stay for rollback', async () => {
    const legacy = { cookie: '__pus=old', userInfo: { name: 'q' }, lastLoginTime: '2024-01-01T00:00:00.000Z', accessToken: 'at' }
    fs.files.set(CONFIG_PATH, JSON.stringify({ sensitiveData: { diskCredentials: { quark: legacy } } }))
    config.dispose()
    config = await start()
    expect(config.getActiveSlotCredentials('quark')).toMatchObject({ slotId: 1, isLoggedIn: true, cookie: '__pus=old', credentials: { accessToken: 'at' } })
    const { accessToken, ...kept } = legacy
    expect(config.getDiskCredentials('quark')).toEqual({ ...kept, credentials: { accessToken } })
    expect(console.log).toHaveBeenCalledWith('[ConfigService] legacy credential snapshot retained for rollback')
  })

  it('keeps only the BDUSS pairs of a Baidu login', async () => {
    await config.login('baidu', ' STOKEN=s; BDUSS_BFESS=bf ;BDUSS=b; PTOKEN=p')
    expect(config.getDiskCredentials('baidu')?.cookie).toBe('BDUSS=b; BDUSS_BFESS=bf')
    expect(events).toEqual([['disk:login', { diskType: 'baidu', slotId: 1 }]])
    await config.logout()
    expect(events.slice(1).map(([name]) => name)).toEqual(['disk:logout', 'disk:logout', 'disk:logout', 'disk:logout'])
    expect(config.getDiskCredentials('baidu')).toBeNull()
  })
})

describe('renewals', () => {
  it('takes a renewed cookie into the slot it belongs to, Quark first, and saves only on change', async () => {
    await config.saveSlotCredentials('quark', 1, '__pus=one')
    await config.saveSlotCredentials('quark', 2, 'x=1; __pus=two')
    await config.saveSlotCredentials('baidu', 3, 'BDUSS=bd; STOKEN=s')
    events.length = 0
    await config.absorbRefreshedCookie('x=2; __pus=two')
    expect(config.getSlotCredentials('quark', 2)?.cookie).toBe('x=2; __pus=two')
    await config.absorbRefreshedCookie('__pus=nobody; BDUSS=bd; STOKEN=t')
    expect(config.getSlotCredentials('baidu', 3)?.cookie).toBe('__pus=nobody; BDUSS=bd; STOKEN=t')
    const writes = fs.writes.length
    await config.absorbRefreshedCookie('__pus=nobody; BDUSS=bd; STOKEN=t')
    expect(fs.writes.length).toBe(writes)
    expect(events).toEqual([])
  })

  it('takes a renewed UC cookie into its UC slot', async () => {
    await config.saveSlotCredentials('uc', 2, '__pus=u2; a=1')
    await config.absorbRefreshedCookie('__pus=u2; a=2')
    expect(config.getSlotCredentials('uc', 2)?.cookie).toBe('__pus=u2; a=2')
  })

  it("prefers the renewing client's own slot while it holds the same account", async () => {
    await config.saveSlotCredentials('quark', 1, '__pus=same; v=1')
    await config.saveSlotCredentials('uc', 3, '__pus=same; v=1')
    await config.absorbRefreshedCookie('__pus=same; v=2', { disk: 'uc', slotId: 3 })
    expect(config.getSlotCredentials('uc', 3)?.cookie).toBe('__pus=same; v=2')
    expect(config.getSlotCredentials('quark', 1)?.cookie).toBe('__pus=same; v=1')
    // A slot signed in to another account since: the cookie finds its own slot.
    await config.saveSlotCredentials('uc', 3, '__pus=other')
    await config.absorbRefreshedCookie('__pus=same; v=3', { disk: 'uc', slotId: 3 })
    expect(config.getSlotCredentials('uc', 3)?.cookie).toBe('__pus=other')
    expect(config.getSlotCredentials('quark', 1)?.cookie).toBe('__pus=same; v=3')
  })

  it('reaches the sign-in view when a reply renews the cookie', async () => {
    await config.saveSlotCredentials('quark', 1, '__pus=p; __puus=old')
    installConfigService(config)
    setActivePinia(createPinia())
    const auth = useAuthStore()
    expect(auth.userInfo.quark?.cookie).toBe('__pus=p; __puus=old')
    const writes = fs.writes.length
    ipc.reply('http_request', () => ({ status: 200, headers: {}, body: '{}', set_cookies: ['__puus=new; Path=/'] }))
    await new NativeHttpClient({ Cookie: '__pus=p; __puus=old' }, { owner: { disk: 'quark', slotId: 1 } }).get('https://example.test/')
    await vi.waitFor(() => expect(fs.writes.length).toBeGreaterThan(writes))
    expect(auth.userInfo.quark?.cookie).toBe('__pus=p; __puus=new')
    expect(auth.cookieOf('quark')).toBe('__pus=p; __puus=new')
    expect(auth.cookies.quark).toBe('__pus=p; __puus=new')
  })

  it('refreshes Baidu STOKEN from BDUSS and keeps the tokens', async () => {
    await config.saveSlotCredentials('baidu', 2, 'BDUSS= v2 ;x=1', { name: 'b' }, { accessToken: 'at', refreshToken: 'rt' })
    await config.saveSlotCredentials('baidu', 4, 'PSTM=1')
    ipc.reply('baidu_complete_cookie_from_bduss', ({ bduss }) => `BDUSS=${bduss}; STOKEN=new`)
    events.length = 0
    await refreshAllBaiduStoken(config)
    expect(ipc.argsOf('baidu_complete_cookie_from_bduss')).toEqual([{ bduss: 'v2' }])
    expect(config.getSlotCredentials('baidu', 2)).toMatchObject({ cookie: 'BDUSS=v2; STOKEN=new', userInfo: { name: 'b' }, credentials: { accessToken: 'at', refreshToken: 'rt' } })
    expect(events).toEqual([['disk:credential_updated', { diskType: 'baidu', slotId: 2 }]])
  })

  it('refreshes the Baidu open-platform token and keeps the old refresh token when none comes', async () => {
    await config.saveSlotCredentials('baidu', 1, 'BDUSS=a', null, { accessToken: 'old', refreshToken: 'r1' })
    ipc.reply('baidu_oauth_refresh_token', () => ({ success: true, access_token: 'new' }))
    expect(await refreshBaiduOfficialToken(config)).toBe('new')
    expect(getBaiduOfficialToken(config, 1)).toEqual({ accessToken: 'new', refreshToken: 'r1' })
    ipc.refuse('baidu_oauth_refresh_token', '网络错误')
    expect(await refreshBaiduOfficialToken(config)).toBeNull()
  })

  it('refreshes Xunlei tokens into a new credential', async () => {
    await config.saveSlotCredentials('xunlei', 1, JSON.stringify({ accessToken: 'a', refreshToken: 'r', userId: 'u' }), null, { deviceId: 'dev' })
    ipc.reply('xunlei_refresh_token', () => JSON.stringify({ access_token: 'A', refresh_token: 'R', expires_in: 1 }))
    await refreshAllXunleiToken(config)
    const slot = config.getSlotCredentials('xunlei', 1)!
    expect(JSON.parse(slot.cookie ?? "")).toEqual({ accessToken: 'A', refreshToken: 'R', deviceId: 'dev', userId: 'u' })
    expect(slot).toMatchObject({ credentials: { accessToken: 'A', refreshToken: 'R', deviceId: 'dev' } })
  })
})

describe('views', () => {
  it('counts and reports the slots', async () => {
    await config.saveSlotCredentials('uc', 2, 'u=2')
    await config.setActiveSlot('uc', 2)
    expect(config.getLoggedInSlotCount('uc')).toBe(1)
    expect(config.isAnyDiskLoggedIn()).toBe(true)
    expect(config.getStats().uc).toEqual({ loggedIn: true, slotCount: 8, activeSlotId: 2 })
    expect(config.getDiskState('uc')).toMatchObject({ isLoggedIn: true, cookie: 'u=2' })
    expect(config.getDiskState('quark')).toMatchObject({ isLoggedIn: false, cookie: null, userInfo: null })
    expect(signedIn('uc')).toEqual([2])
    await config.clearAllSlots('uc')
    expect(signedIn('uc')).toEqual([])
    expect(config.getActiveSlotId('uc')).toBe(1)
  })
})

describe('the stored slots', () => {
  const AT = '2025-03-01T08:00:00.000Z'

  /** Slots and an older record with tokens, as the store writes them. */
  function storedSecrets(): SensitiveData {
    const accounts = emptyMultiAccounts()
    accounts.baidu.slots[0] = { slotId: 1, isLoggedIn: true, userInfo: { name: 'b', uk: '42' }, cookie: 'BDUSS=b', lastLoginTime: AT, accessToken: 'at-b', refreshToken: 'rt-b' }
    accounts.xunlei.slots[1] = {
      slotId: 2, isLoggedIn: true, userInfo: { name: 'x', userId: 'u' }, cookie: '{"accessToken":"at-x"}', lastLoginTime: AT,
      accessToken: 'at-x', refreshToken: 'rt-x', deviceId: 'dev-x',
    }
    accounts.xunlei.slots[2] = { slotId: 3, isLoggedIn: false, userInfo: null, cookie: null, deviceId: 'dev-old' }
    accounts.xunlei.activeSlotId = 2
    const legacy = { cookie: 'BDUSS=old', userInfo: { name: 'b' }, lastLoginTime: AT, accessToken: 'at-old', refreshToken: 'rt-old' }
    return { multiAccounts: accounts, diskCredentials: { baidu: legacy } }
  }

  async function startSealed(data: SensitiveData): Promise<ConfigService> {
    config.dispose()
    return start({ sensitiveDataEnc: await seal(JSON.stringify(data)) })
  }

  async function written(): Promise<SensitiveData> {
    return JSON.parse(await unseal(fs.json(CONFIG_PATH).sensitiveDataEnc as string)) as SensitiveData
  }

  it('shows the tokens as the drive\'s credentials and writes them back as they were stored', async () => {
    const stored = storedSecrets()
    config = await startSealed(stored)
    expect(config.getSlotCredentials('baidu', 1)).toEqual({
      slotId: 1, isLoggedIn: true, userInfo: { name: 'b', uk: '42' }, cookie: 'BDUSS=b', lastLoginTime: AT,
      credentials: { accessToken: 'at-b', refreshToken: 'rt-b' },
    })
    expect(config.getSlotCredentials('xunlei', 3)).toEqual({ slotId: 3, isLoggedIn: false, userInfo: null, cookie: null, credentials: { deviceId: 'dev-old' } })
    expect(config.getDiskCredentials('baidu')?.credentials).toEqual({ accessToken: 'at-old', refreshToken: 'rt-old' })
    expect(getBaiduOfficialToken(config, 1)).toEqual({ accessToken: 'at-b', refreshToken: 'rt-b' })

    await config.saveConfig()
    const back = await written()
    expect(JSON.stringify(back.multiAccounts)).toBe(JSON.stringify(stored.multiAccounts))
    expect(JSON.stringify(back.diskCredentials)).toBe(JSON.stringify(stored.diskCredentials))
  })

  it('drops the account tokens on sign-out, keeps the device id, and writes new ones after the slot\'s own fields', async () => {
    config = await startSealed(storedSecrets())
    await config.logoutFromSlot('xunlei', 2)
    await config.saveSlotCredentials('xunlei', 3, '{"accessToken":"a3"}', { name: 'three' }, { accessToken: 'a3', refreshToken: 'r3', deviceId: 'd3' })
    const slots = (await written()).multiAccounts!.xunlei!.slots
    const fields = (slot: ConfigAccountSlot) => Object.entries(slot)
    expect(fields(slots[1])).toEqual([['slotId', 2], ['isLoggedIn', false], ['userInfo', null], ['cookie', null], ['deviceId', 'dev-x']])
    expect(fields(slots[2])).toEqual([
      ['slotId', 3], ['isLoggedIn', true], ['userInfo', { name: 'three' }], ['cookie', '{"accessToken":"a3"}'], ['deviceId', 'd3'],
      ['lastLoginTime', expect.any(String)], ['accessToken', 'a3'], ['refreshToken', 'r3'],
    ])
  })

  it('seals slots for their account tokens, not for a device id a sign-out kept', () => {
    const cases: [Record<string, string>, boolean][] = [
      [{}, false],
      [{ deviceId: 'd' }, false],
      [{ deviceId: 'd', refreshToken: 'r' }, true],
      [{ accessToken: 'a' }, true],
    ]
    for (const [credentials, sealed] of cases) {
      const accounts = emptyMultiAccounts()
      Object.assign(accounts.xunlei.slots[4], credentials)
      expect(holdsSecrets({ multiAccounts: accounts }), JSON.stringify(credentials)).toBe(sealed)
    }
  })
})
