import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { createMemoryAccountSource, setAccountSource, type MemoryAccountSource } from '../config/accountSource'
import { useAuthStore } from './authStore'
import { enabledDisks, getDiskDisplayName, getDiskIconPath, getDiskShortName, getSmartDiskType } from './diskCatalog'
import type { DiskType } from '../config/driveIds'
import quarkIcon from './quark/icon.svg'
import ucIcon from './uc/icon.svg'
import xunleiIcon from './xunlei/icon.svg'

let accounts: MemoryAccountSource
let log: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  accounts = createMemoryAccountSource()
  setAccountSource(accounts)
  log = vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => log.mockRestore())

describe('drive catalogue', () => {
  it('lists the drives in display order', () => {
    expect(enabledDisks().map((d) => d.id)).toEqual(['quark', 'baidu', 'xunlei', 'uc'])
  })

  it.each([
    ['uc', 'UC网盘', 'UC', ucIcon],
    ['xunlei', '迅雷云盘', '迅雷', xunleiIcon],
    ['nope', '网盘', '网盘', quarkIcon],
    [undefined, '网盘', '网盘', quarkIcon],
  ])('%s: %s / %s', (id, name, short, icon) => {
    expect([getDiskDisplayName(id), getDiskShortName(id), getDiskIconPath(id)]).toEqual([name, short, icon])
  })
})

describe('getSmartDiskType', () => {
  it.each<[DiskType[], DiskType, DiskType]>([
    [[], 'uc', 'quark'],
    [['uc'], 'quark', 'uc'],
    [['baidu', 'xunlei'], 'xunlei', 'xunlei'],
    [['baidu', 'xunlei'], 'quark', 'baidu'],
    [['baidu', 'uc'], 'quark', 'baidu'],
    [['baidu', 'uc'], 'uc', 'uc'],
  ])('signed in %j, current %s: %s', (signedIn, current, expected) => {
    for (const disk of signedIn) accounts.signIn(disk, 2, 'c=1')
    accounts.setCurrentDiskType(current)
    expect(getSmartDiskType()).toBe(expected)
    expect(log).toHaveBeenCalledWith('[智能选择] 已登录网盘:', signedIn)
    if (signedIn.length === 0) expect(log).toHaveBeenCalledWith('[智能选择] 没有网盘登录，默认选择夸克网盘')
  })
})

describe('auth view', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('shows the active slot of each drive and follows account changes', async () => {
    const auth = useAuthStore()
    expect(auth.userInfo).toEqual({ quark: null, baidu: null, xunlei: null, uc: null })
    expect(auth.currentDiskStatusText).toBe('夸克网盘未连接')
    expect(auth.isLoggedIn).toBe(false)

    accounts.signIn('quark', 1, 'q=1', { name: '小明' })
    accounts.signIn('baidu', 3, 'BDUSS=x', { uk: 42 })
    await nextTick()
    expect(auth.userInfo.quark).toEqual({
      email: 'quark-user@lumdra.local',
      name: '小明',
      uk: undefined,
      cookie: 'q=1',
      isLoggedIn: true,
    })
    // Slot 3 is signed in but slot 1 is Baidu's active slot.
    expect(auth.userInfo.baidu).toBeNull()
    expect(auth.cookies.baidu).toBeNull()
    expect(auth.isLoggedIn).toBe(true)
    expect(auth.currentDiskStatusText).toBe('夸克网盘已连接')
    expect(auth.currentDiskCookie).toBe('q=1')

    accounts.setActiveSlot('baidu', 3)
    auth.switchDiskType('baidu')
    await nextTick()
    expect(auth.selectedDiskType).toBe('baidu')
    expect(auth.userInfo.baidu).toMatchObject({ name: '百度用户', uk: 42 })
    expect(auth.currentDiskCookie).toBe('BDUSS=x')

    await auth.logout('quark')
    expect(auth.userInfo.quark).toBeNull()
    expect(auth.cookieOf('quark')).toBeNull()
  })

  it('logout without a drive signs out every slot of every drive', async () => {
    const auth = useAuthStore()
    accounts.signIn('quark', 1, 'a')
    accounts.signIn('uc', 2, 'b')
    accounts.signIn('uc', 5, 'c')
    accounts.setActiveSlot('uc', 5)
    await auth.logout()
    expect(auth.isLoggedIn).toBe(false)
    expect(accounts.getActiveSlotCredentials('uc')!.slotId).toBe(1)
  })

  it('follows a replaced account source and a source outside Vue reactivity', async () => {
    const auth = useAuthStore()
    let signedIn = false
    const listeners = new Set<() => void>()
    const plain = {
      ...createMemoryAccountSource('uc'),
      hasAnySlotLoggedIn: () => signedIn,
      getActiveSlotCredentials: () => ({ slotId: 1, isLoggedIn: signedIn, userInfo: null, cookie: 'u' }),
      subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    }
    setAccountSource(plain)
    await nextTick()
    expect(auth.currentDiskStatusText).toBe('UC网盘未连接')
    signedIn = true
    for (const l of listeners) l()
    expect(auth.currentDiskStatusText).toBe('UC网盘已连接')
    expect([auth.cookies.uc, auth.ucCookie]).toEqual(['u', 'u'])
  })

  it('login waits for the configuration, then adds the account', async () => {
    const auth = useAuthStore()
    let ready!: () => void
    const gate = new Promise<void>((resolve) => (ready = resolve))
    accounts.waitForInitialization = () => gate
    const result = auth.login('xunlei', 'token')
    await Promise.resolve()
    expect(accounts.hasAnySlotLoggedIn('xunlei')).toBe(false)
    ready()
    expect(await result).toEqual({ success: true, slotId: 1 })
    expect(auth.userInfo.xunlei).toMatchObject({ name: '迅雷用户', cookie: 'token' })
  })
})
