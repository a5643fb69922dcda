import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installConfigService } from './access'
import { getSmartDiskType } from '../drives/diskCatalog'
import { useAuthStore } from '../drives/authStore'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { ConfigService } from './ConfigService'
import { installMemoryFs } from './testing/memoryFs'

let config: ConfigService

beforeEach(async () => {
  localStorage.clear()
  installMemoryFs(installRecordingIpc())
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  config = new ConfigService({ storage: localStorage })
  await config.waitForInitialization()
  installConfigService(config)
  setActivePinia(createPinia())
})

afterEach(() => {
  config.dispose()
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('the sign-in view over the store', () => {
  it('follows sign-ins and sign-outs of the current drive', async () => {
    const auth = useAuthStore()
    await config.saveSlotCredentials('quark', 2, '__pus=q', { name: 'Q' })
    await config.setActiveSlot('quark', 2)
    expect(auth.userInfo.quark).toMatchObject({ name: 'Q', cookie: '__pus=q', isLoggedIn: true })
    expect(auth.currentDiskStatusText).toBe('夸克网盘已连接')
    await config.logoutFromSlot('quark', 2)
    expect(auth.userInfo.quark).toBeNull()
    expect(auth.currentDiskStatusText).toBe('夸克网盘未连接')
  })

  it('signs every drive out and leaves the active slots at 1', async () => {
    await config.saveSlotCredentials('baidu', 4, 'BDUSS=b')
    await config.setActiveSlot('baidu', 4)
    await config.saveSlotCredentials('uc', 1, 'u=1')
    await useAuthStore().logout()
    expect(config.isAnyDiskLoggedIn()).toBe(false)
    expect(config.getActiveSlotId('baidu')).toBe(1)
  })

  it('prefers the current drive among several signed in', async () => {
    await config.saveSlotCredentials('baidu', 1, 'BDUSS=b')
    await config.saveSlotCredentials('uc', 1, 'u=1')
    expect(getSmartDiskType()).toBe('baidu')
    config.setCurrentDiskType('uc')
    expect(getSmartDiskType()).toBe('uc')
  })
})
