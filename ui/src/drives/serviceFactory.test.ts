import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { FileBrowserService } from './contract'
import { QuarkFileBrowserService } from './quark/client'
import { QuarkExportTree } from './quark/exportTree'
import { DiskServiceFactory, hasCapability } from './serviceFactory'
import { MemoryConfig } from '../config/testing/memoryConfig'
import { startFakeDrives, stopFakeDrives, type FakeDriveSession } from './testing/fakeDrive'
import { UcFileBrowserService } from './uc/client'
import { installConfigService } from '../config/access'
import { installNativeDownloads } from './testing/nativeDownloads'
import { getUnifiedService } from '../tasks/processors/unifiedServiceFactory'

let s: FakeDriveSession
let config: MemoryConfig
let factory: DiskServiceFactory

beforeEach(() => {
  s = startFakeDrives()
  s.quark.addUser('u2')
  s.quark.addNodes('u1', '0', [{ name: 'one.txt' }])
  s.quark.addNodes('u2', '0', [{ name: 'two.txt' }])
  config = new MemoryConfig()
  factory = new DiskServiceFactory(() => config)
})
afterEach(stopFakeDrives)

async function rootNames(service: FileBrowserService | null) {
  return (await service!.getFolderContent('0')).files.map((entry) => entry.name)
}

describe('DiskServiceFactory', () => {
  it('builds one client per slot from that slot’s cookie and keeps it there when the active slot moves', async () => {
    config.signIn('quark', 1, '__pus=u1')
    config.signIn('quark', 2, '__pus=u2')
    const second = await factory.getService('quark', 'fileBrowser', false, { slotId: 2 })
    const active = await factory.getService('quark', 'fileBrowser')
    expect(second).toBeInstanceOf(QuarkFileBrowserService)
    expect(second).not.toBe(active)
    expect(await rootNames(second)).toEqual(['two.txt'])

    config.switchSlot('quark', 2)
    config.signIn('quark', 1, '__pus=u1; renewed=1')
    await Promise.resolve()
    // Slot 2's client still speaks for slot 2, and is the one handed out for it.
    expect(await rootNames(second)).toEqual(['two.txt'])
    expect(await factory.getService('quark', 'fileBrowser', false, { slotId: 2 })).toBe(second)
    expect(await factory.getService('quark', 'fileBrowser')).toBe(second)
    const first = await factory.getService('quark', 'fileBrowser', false, { slotId: 1 })
    expect((first as QuarkFileBrowserService).getCookie()).toBe('__pus=u1; renewed=1')
  })

  it('a client that reads its slot’s stored tokens reads the slot it was built for, not the active one', async () => {
    installConfigService(config)
    const native = installNativeDownloads(s.ipc)
    const [file] = s.baidu.addNodes(s.baiduUser.uk, '/', [{ name: 'a.bin', size: 10 }])
    config.signIn('baidu', 1, 'BDUSS=other', { credentials: { accessToken: 'not-this-one', refreshToken: '' } })
    config.signIn('baidu', 2, s.baiduUser.cookie, { credentials: { accessToken: s.baiduUser.accessToken, refreshToken: s.baiduUser.refreshToken } })
    const download = await factory.getService('baidu', 'download', false, { slotId: 2 })
    await expect(download!.downloadFile(String(file.fs_id), '/dl')).resolves.toBe(true)
    expect(String(native.calls[0].url)).toContain(`access_token=${s.baiduUser.accessToken}`)
  })

  it('answers null for a slot that is not signed in or has no cookie, and for a kind without a class', async () => {
    expect(await factory.getService('quark', 'fileBrowser')).toBeNull()
    config.signIn('quark', 1, '')
    expect(await factory.getService('quark', 'fileBrowser')).toBeNull()
    config.signIn('quark', 1, '__pus=u1')
    expect(await factory.getService('quark', 'exportTree')).toBeInstanceOf(QuarkExportTree)
    config.signIn('uc', 1, '__pus=u1')
    expect(await factory.getService('uc', 'exportTree')).toBeNull()
  })

  it('rebuilds only the kinds a slot had after a credential update, and drops instances on logout', async () => {
    config.signIn('quark', 2, '__pus=u1')
    config.signIn('quark', 3, '__pus=u1')
    const browser = await factory.getService('quark', 'fileBrowser', false, { slotId: 2 })
    const third = await factory.getService('quark', 'fileBrowser', false, { slotId: 3 })
    config.signIn('quark', 2, '__pus=u2')
    await new Promise((done) => setTimeout(done, 0))
    const rebuilt = await factory.getService('quark', 'fileBrowser', false, { slotId: 2 })
    expect(rebuilt).not.toBe(browser)
    expect(await rootNames(rebuilt)).toEqual(['two.txt'])
    expect(factory.getServiceStats().quark).toEqual({ total: 1, active: 1, services: ['fileBrowser'] })

    config.logoutFromSlot('quark', 2)
    config.signIn('quark', 2, '__pus=u2')
    expect(await factory.getService('quark', 'fileBrowser', false, { slotId: 3 })).toBe(third)
    config.logoutDrive('quark')
    config.signIn('quark', 3, '__pus=u1')
    expect(await factory.getService('quark', 'fileBrowser', false, { slotId: 3 })).not.toBe(third)
  })

  it.each([
    ['signing out', (c: MemoryConfig) => c.logoutFromSlot('quark', 2)],
    ['a credential change', (c: MemoryConfig) => c.signIn('quark', 2, '__pus=u2; renewed=1')],
  ])('keeps slot 1’s clients and processors on %s of slot 2, and builds slot 2’s anew', async (_change, change) => {
    installConfigService(config)
    DiskServiceFactory.resetInstanceForTests()
    const page = DiskServiceFactory.getInstance()
    config.signIn('quark', 1, '__pus=u1')
    config.signIn('quark', 2, '__pus=u2')
    const held = async (slotId: number) => [
      await page.getService('quark', 'fileBrowser', false, { slotId }),
      await getUnifiedService('rename', 'quark', { slotId }),
    ]
    const [browser1, rename1] = await held(1)
    const [browser2, rename2] = await held(2)
    expect(rename1).not.toBe(rename2)

    change(config)
    config.signIn('quark', 2, '__pus=u2; renewed=2')
    const [after1, afterRename1] = await held(1)
    expect(after1).toBe(browser1)
    expect(afterRename1).toBe(rename1)
    const [after2, afterRename2] = await held(2)
    expect(after2).not.toBe(browser2)
    expect(afterRename2).not.toBe(rename2)
    DiskServiceFactory.resetInstanceForTests()
  })

  it('builds anew on forceNew and attaches its handlers once', async () => {
    config.signIn('uc', 1, '__pus=u1')
    const [a, b] = await Promise.all([factory.getService('uc', 'fileBrowser', true), factory.getService('uc', 'fileBrowser', true)])
    expect(a).toBeInstanceOf(UcFileBrowserService)
    expect(a).not.toBe(b)
    expect(await factory.getService('uc', 'fileBrowser')).toBe(b)
    expect(config.listenerCount('disk:login')).toBe(1)
    expect(factory.healthCheck().factory).toEqual({ initialized: true, servicesRegistered: 25 })
  })

  it('names capabilities per drive and hands out the instance that has one', async () => {
    expect(hasCapability('uc', 'fileOps')).toBe(true)
    expect(hasCapability('quark', 'fileOps')).toBe(false)
    expect(hasCapability(undefined, 'search')).toBe(false)
    config.signIn('quark', 1, '__pus=u1')
    config.signIn('uc', 1, '__pus=u1')
    expect(await factory.getCapability('quark', 'fileOps')).toBeNull()
    const ops = await factory.getCapability('uc', 'fileOps')
    expect(await ops!.createFolder('0', '新')).toMatchObject({ success: true })
    expect(s.uc.find('u1', '/新')?.dir).toBe(true)
    expect(typeof (await factory.getService('quark', 'share'))!.createShareLink).toBe('function')
  })
})
