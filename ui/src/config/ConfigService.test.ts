import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getCookieRenewalHandler } from '../bridge/http'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import { ConfigService, HELD_SEALED_KEY } from './ConfigService'
import { BACKUP_PATH, CONFIG_PATH, installMemoryFs, type MemoryFs } from './testing/memoryFs'

let ipc: RecordingIpc
let fs: MemoryFs
const services: ConfigService[] = []

beforeEach(() => {
  localStorage.clear()
  ipc = installRecordingIpc()
  fs = installMemoryFs(ipc)
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  for (const service of services.splice(0)) service.dispose()
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function start(files: Record<string, unknown> = {}): Promise<ConfigService> {
  for (const [path, content] of Object.entries(files)) {
    fs.files.set(path, typeof content === 'string' ? content : JSON.stringify(content, null, 2))
  }
  const service = new ConfigService({ storage: localStorage })
  services.push(service)
  await service.waitForInitialization()
  return service
}

/** The sealed section of the written file, opened with this user's key. */
async function openSealed(path = CONFIG_PATH): Promise<Record<string, any>> {
  const enc = fs.json(path).sensitiveDataEnc
  const { invoke } = await import('../bridge/core')
  return JSON.parse(await invoke<string>('dpapi_decrypt', { ciphertext: enc }))
}

const SECRET_COOKIE = '__pus=SECRET-PUS-93f1; __kp=k'
const SECRET_KEY = 'sk-SECRET-KEY-77aa'
const SECRET_PASSWORD = 'wp-SECRET-PASS-12'

describe('first start and loading', () => {
  it('writes a default document with eight empty sealed slots per drive and no backup', async () => {
    const config = await start()
    expect(ipc.calls[0]).toEqual({ cmd: 'get_app_directory', args: {} })
    expect(fs.dirs.has('/app/config')).toBe(true)
    const written = fs.json(CONFIG_PATH)
    expect(written).toMatchObject({ version: '3.2.0', renameRules: [], globalSettings: { randomDelay: { min: 1000, max: 3000 } } })
    expect(written.sensitiveData).toBeUndefined()
    expect(fs.files.has(BACKUP_PATH)).toBe(false)
    const sealed = await openSealed()
    for (const disk of ['quark', 'baidu', 'xunlei', 'uc']) {
      expect(sealed.multiAccounts[disk].activeSlotId).toBe(1)
      expect(sealed.multiAccounts[disk].slots).toHaveLength(8)
      expect(sealed.multiAccounts[disk].slots[7]).toEqual({ slotId: 8, isLoggedIn: false, userInfo: null, cookie: null })
    }
    expect(config.getConfigFilePath()).toBe(CONFIG_PATH)
  })

  it('merges a partial file over the defaults and keeps what the defaults lack', async () => {
    const config = await start({
      [CONFIG_PATH]: { version: '2.9.1', userPreferences: { theme: 'dark' }, renameRules: 'not a list', extra: { a: 1 } },
    })
    const doc = config.getConfig() as any
    expect(doc.userPreferences).toMatchObject({ theme: 'dark', language: 'zh-CN', autoSave: true, maxLogEntries: 1000 })
    expect(doc.renameRules).toBe('not a list')
    expect(doc.featureSettings.adCleaner.fileSize).toBeUndefined()
    await config.saveConfig()
    const written = fs.json(CONFIG_PATH) as any
    expect(written).toMatchObject({ version: '2.9.1', extra: { a: 1 }, renameRules: 'not a list' })
    expect(written.featureSettings.rename.operationDelayMax).toBe(10000)
    expect(fs.text(CONFIG_PATH)).toContain('\n  "version"')
  })

  it('fills the browser settings from an older site record and rebuilds the site records', async () => {
    const config = await start({
      [CONFIG_PATH]: {
        featureSettings: {
          aiMaterial: {
            browserAutomation: { edgeExecutablePath: '', userDataDir: '' },
            twitterConfig: { enablePublish: 1, edgeExecutablePath: 'C:/edge.exe', contentBlocks: ['bogus'] },
            weiboConfig: { userDataDir: 'D:/profile', windowVisible: true, contentBlocks: ['image', 'x'], enableShareLink: true },
            bilibiliConfig: { tags: ['a', 2, 'b'] },
          },
        },
      },
    })
    const material = (config.getConfig() as any).featureSettings.aiMaterial
    expect(material.browserAutomation).toMatchObject({ edgeExecutablePath: 'C:/edge.exe', userDataDir: 'D:/profile', windowVisible: true })
    expect(material.twitterConfig).toEqual({ enablePublish: true, contentBlocks: ['aiContent', 'image'] })
    expect(material.weiboConfig).toEqual({ enablePublish: false, contentBlocks: ['image'] })
    expect(material.bilibiliConfig.tags).toEqual(['a', 'b'])
    expect(material.tiebaConfig.forumName).toBe('')
  })
})

describe('secrets', () => {
  it('moves plain secrets of an older file into the sealed section, leaving no plain copy', async () => {
    const config = await start({
      [CONFIG_PATH]: {
        sensitiveData: {
          multiAccounts: { quark: { activeSlotId: 1, slots: [{ slotId: 1, isLoggedIn: true, cookie: SECRET_COOKIE, userInfo: { name: 'q' } }] } },
        },
        featureSettings: { aiMaterial: { apiKeys: { 'gemini-3-flash-preview': SECRET_KEY }, wordpressConfig: { appPassword: SECRET_PASSWORD } } },
      },
    })
    for (const path of [CONFIG_PATH, BACKUP_PATH]) {
      const text = fs.text(path)!
      for (const secret of ['SECRET-PUS', SECRET_KEY, SECRET_PASSWORD]) expect(text, path).not.toContain(secret)
    }
    const written = fs.json(CONFIG_PATH) as any
    expect(written.sensitiveData).toBeUndefined()
    expect(written.featureSettings.aiMaterial.apiKeys).toEqual({})
    expect(written.featureSettings.aiMaterial.wordpressConfig.appPassword).toBe('')
    const sealed = await openSealed()
    expect(sealed.aiApiKeys).toEqual({ 'gemini-3-flash-preview': SECRET_KEY })
    expect(sealed.wordpressAppPassword).toBe(SECRET_PASSWORD)
    // The pages still read them where they always did.
    expect(config.getSlotCredentials('quark', 1)?.cookie).toBe(SECRET_COOKIE)
    expect(config.getAllSlots('quark')).toHaveLength(8)
    const material = (config.getConfig() as any).featureSettings.aiMaterial
    expect(material.apiKeys['gemini-3-flash-preview']).toBe(SECRET_KEY)
    expect(material.wordpressConfig.appPassword).toBe(SECRET_PASSWORD)
    // Nothing secret went to the log.
    const logged = JSON.stringify([vi.mocked(console.log).mock.calls, vi.mocked(console.warn).mock.calls, vi.mocked(console.error).mock.calls])
    expect(logged).not.toContain('SECRET')
  })

  it('lets the sealed values win over plain ones and opens them on the next start', async () => {
    const sealed = fs.seal(JSON.stringify({ aiApiKeys: { m: 'sealed-key' }, wordpressAppPassword: 'sealed-pass' }))
    const config = await start({
      [CONFIG_PATH]: { sensitiveDataEnc: sealed, featureSettings: { aiMaterial: { apiKeys: { m: 'plain-key' } } } },
    })
    expect((config.getConfig() as any).featureSettings.aiMaterial.apiKeys).toEqual({ m: 'sealed-key' })
    expect(fs.text(CONFIG_PATH)).not.toContain('plain-key')
    expect(fs.text(BACKUP_PATH)).not.toContain('plain-key')
  })

  it('keeps a sealed section it cannot open through saves, and recovers it when it opens again', async () => {
    const foreign = fs.sealAs(
      'other-user',
      JSON.stringify({ multiAccounts: { baidu: { activeSlotId: 2, slots: [{ slotId: 2, isLoggedIn: true, cookie: 'BDUSS=old' }] } } }),
    )
    const config = await start({ [CONFIG_PATH]: { userPreferences: { theme: 'green' }, sensitiveDataEnc: foreign } })
    expect(console.warn).toHaveBeenCalledWith('[ConfigService] DPAPI 解密失败，敏感数据按空处理（可能需要重新登录）:', 'CryptUnprotectData 调用失败')
    expect((config.getConfig() as any).userPreferences.theme).toBe('green')
    expect(config.hasAnySlotLoggedIn('baidu')).toBe(false)
    expect(config.hasUnopenedSecrets()).toBe(true)

    await config.saveConfig()
    await config.saveConfig()
    expect(fs.json(CONFIG_PATH).sensitiveDataEnc).toBe(foreign)
    expect(fs.json(BACKUP_PATH).sensitiveDataEnc).toBe(foreign)

    // A new sign-in is sealed afresh; the unopened section waits beside it.
    await config.saveSlotCredentials('quark', 1, '__pus=new')
    const written = fs.json(CONFIG_PATH)
    expect(written.sensitiveDataEnc).not.toBe(foreign)
    expect(written[HELD_SEALED_KEY]).toEqual([foreign])

    fs.acceptKey('other-user')
    const again = await start()
    expect(again.getSlotCredentials('quark', 1)?.cookie).toBe('__pus=new')
    expect(again.getSlotCredentials('baidu', 2)?.cookie).toBe('BDUSS=old')
    expect(again.getActiveSlotId('baidu')).toBe(2)
    expect(again.hasUnopenedSecrets()).toBe(false)
    await again.saveConfig()
    expect(fs.json(CONFIG_PATH)[HELD_SEALED_KEY]).toBeUndefined()
  })

  it('drops an unopened section only when asked to', async () => {
    const foreign = fs.sealAs('other-user', '{}')
    const config = await start({ [CONFIG_PATH]: { sensitiveDataEnc: foreign } })
    await config.discardUnopenedSecrets()
    expect(fs.json(CONFIG_PATH).sensitiveDataEnc).not.toBe(foreign)
    expect(config.hasUnopenedSecrets()).toBe(false)
  })

  it('fails a save whose sealing fails and leaves the file as it was', async () => {
    const config = await start()
    const before = fs.text(CONFIG_PATH)
    fs.failSealing()
    ;(config.getConfig() as any).userPreferences.theme = 'pink'
    await expect(config.saveConfig()).rejects.toThrow('配置保存失败')
    expect(fs.text(CONFIG_PATH)).toBe(before)
    expect(console.error).toHaveBeenCalledWith('[ConfigService] DPAPI 加密失败', 'CryptProtectData 调用失败')
    fs.failSealing(false)
    await config.saveConfig()
    expect((fs.json(CONFIG_PATH) as any).userPreferences.theme).toBe('pink')
  })
})

describe('an unreadable config.json', () => {
  const BROKEN = '{"userPreferences": {"theme": "dark"'

  it('loads the backup, keeps the broken text aside and never rotates it into the backup', async () => {
    const backup = { userPreferences: { theme: 'orange' } }
    const config = await start({ [CONFIG_PATH]: BROKEN, [BACKUP_PATH]: backup })
    expect((config.getConfig() as any).userPreferences.theme).toBe('orange')
    const aside = [...fs.files.keys()].filter((path) => path.startsWith(CONFIG_PATH + '.corrupt-'))
    expect(aside).toHaveLength(1)
    expect(fs.text(aside[0])).toBe(BROKEN)

    await config.saveConfig()
    expect(fs.text(BACKUP_PATH)).toBe(JSON.stringify(backup, null, 2))
    expect((fs.json(CONFIG_PATH) as any).userPreferences.theme).toBe('orange')
    // Once a sound file is written, saves rotate as usual.
    await config.saveConfig()
    expect((fs.json(BACKUP_PATH) as any).userPreferences.theme).toBe('orange')
    expect(fs.text(BACKUP_PATH)).not.toBe(JSON.stringify(backup, null, 2))
  })

  it('runs on the defaults without a usable backup and leaves no broken text in the backup', async () => {
    const config = await start({ [CONFIG_PATH]: BROKEN, [BACKUP_PATH]: 'also broken' })
    expect((config.getConfig() as any).userPreferences.theme).toBe('default')
    await config.saveConfig()
    expect(fs.text(BACKUP_PATH)).toBe('also broken')
    expect(fs.json(CONFIG_PATH).version).toBe('3.2.0')
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain('"theme')
  })

  it('refuses to write over the file until the broken text is kept', async () => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    fs.failWrites(`${CONFIG_PATH}.corrupt-1700000000000`, 2)
    const config = await start({ [CONFIG_PATH]: BROKEN })
    now.mockRestore()
    await expect(config.saveConfig()).rejects.toThrow('配置保存失败')
    expect(fs.text(CONFIG_PATH)).toBe(BROKEN)
    await config.saveConfig()
    expect(fs.text(`${CONFIG_PATH}.corrupt-1700000000000`)).toBe(BROKEN)
    expect(fs.json(CONFIG_PATH).version).toBe('3.2.0')
  })
})

describe('saving', () => {
  it('folds saves asked for during a running save into one more write', async () => {
    const config = await start()
    const writesBefore = fs.writes.filter((w) => w.path === CONFIG_PATH).length
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const original = ipc.invoke.bind(ipc)
    let held = true
    ipc.invoke = async (cmd, args) => {
      if (held && cmd === 'write_text_file' && (args as any).path === CONFIG_PATH) {
        held = false
        await gate
      }
      return original(cmd, args)
    }
    const first = config.saveConfig()
    await vi.waitFor(() => expect(held).toBe(false))
    ;(config.getConfig() as any).userPreferences.theme = 'purple'
    const second = config.saveConfig()
    const third = config.saveConfig()
    let settled = 0
    void second.then(() => settled++)
    void third.then(() => settled++)
    release()
    await Promise.all([first, second, third])
    expect(settled).toBe(2)
    const writes = fs.writes.filter((w) => w.path === CONFIG_PATH).slice(writesBefore)
    expect(writes).toHaveLength(2)
    expect(JSON.parse(writes[1].content).userPreferences.theme).toBe('purple')
  })

  it('autosaves one second after the last change, and not at all with autoSave off', async () => {
    const config = await start()
    vi.useFakeTimers()
    const count = () => fs.writes.filter((w) => w.path === CONFIG_PATH).length
    const before = count()
    const prefs = (config.getConfig() as any).userPreferences
    prefs.theme = 'green'
    await vi.advanceTimersByTimeAsync(600)
    prefs.logLevel = 'debug'
    await vi.advanceTimersByTimeAsync(999)
    expect(count()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(count()).toBe(before + 1))

    prefs.autoSave = false
    await vi.advanceTimersByTimeAsync(5000)
    prefs.theme = 'dark'
    await vi.advanceTimersByTimeAsync(5000)
    expect(count()).toBe(before + 1)
  })

  it('rejects with "配置保存失败" when the write fails and keeps the previous file', async () => {
    const config = await start()
    const before = fs.text(CONFIG_PATH)
    fs.failWrites(CONFIG_PATH, 1)
    ;(config.getConfig() as any).userPreferences.theme = 'pink'
    await expect(config.saveConfig()).rejects.toThrow('配置保存失败')
    expect(fs.text(CONFIG_PATH)).toBe(before)
  })
})

describe('export, import, reset, backup', () => {
  it('imports its own export without losing accounts or keys', async () => {
    const config = await start()
    await config.saveSlotCredentials('quark', 1, SECRET_COOKIE, { name: 'q' })
    ;(config.getConfig() as any).featureSettings.aiMaterial.apiKeys = { m: SECRET_KEY }
    ;(config.getConfig() as any).userPreferences.theme = 'orange'
    await config.saveConfig()

    const exported = config.export()
    for (const secret of ['SECRET-PUS', SECRET_KEY]) expect(exported).not.toContain(secret)
    expect(JSON.parse(exported).sensitiveDataEnc).toBeUndefined()

    ;(config.getConfig() as any).userPreferences.theme = 'pink'
    await config.import(exported)
    expect((config.getConfig() as any).userPreferences.theme).toBe('orange')
    expect(config.getSlotCredentials('quark', 1)?.cookie).toBe(SECRET_COOKIE)
    expect((config.getConfig() as any).featureSettings.aiMaterial.apiKeys).toEqual({ m: SECRET_KEY })
    expect((await openSealed()).aiApiKeys).toEqual({ m: SECRET_KEY })
  })

  it.each(['not json', '[1, 2]', '"text"'])('refuses %s with "配置格式无效" and changes nothing', async (text) => {
    const config = await start()
    const before = fs.text(CONFIG_PATH)
    await expect(config.import(text)).rejects.toThrow('配置格式无效')
    expect(fs.text(CONFIG_PATH)).toBe(before)
  })

  it('resets to the defaults but keeps the accounts and keys', async () => {
    const config = await start()
    await config.saveSlotCredentials('baidu', 3, 'BDUSS=b')
    ;(config.getConfig() as any).featureSettings.aiMaterial.apiKeys = { m: 'k' }
    ;(config.getConfig() as any).userPreferences.theme = 'dark'
    await config.reset()
    expect((config.getConfig() as any).userPreferences.theme).toBe('default')
    expect(config.getSlotCredentials('baidu', 3)?.cookie).toBe('BDUSS=b')
    expect((await openSealed()).aiApiKeys).toEqual({ m: 'k' })
  })

  it('restores the backup when there is one', async () => {
    const config = await start()
    expect(await config.restoreBackup()).toBe(false)
    await config.saveSlotCredentials('uc', 1, 'uc=1')
    fs.files.set(BACKUP_PATH, JSON.stringify({ userPreferences: { theme: 'purple' } }))
    expect(await config.restoreBackup()).toBe(true)
    expect((config.getConfig() as any).userPreferences.theme).toBe('purple')
    expect(config.getSlotCredentials('uc', 1)?.cookie).toBe('uc=1')
  })
})

describe('current drive and events', () => {
  it('remembers the drive under "selectedDisk" and announces the switch', async () => {
    const config = await start()
    const seen: unknown[] = []
    config.on('disk:switch', (payload) => seen.push(payload))
    config.on('disk:switch', () => {
      throw new Error('broken listener')
    })
    config.on('disk:switch', () => seen.push('after'))
    config.setCurrentDiskType('baidu')
    expect(localStorage.getItem('selectedDisk')).toBe('baidu')
    expect(seen).toEqual([{ diskType: 'baidu', oldType: 'quark' }, 'after'])
    expect(console.error).toHaveBeenCalledWith('[ConfigService] event listener failed: disk:switch', expect.any(Error))
    localStorage.setItem('selectedDisk', 'uc')
    expect(config.getCurrentDiskType()).toBe('uc')
  })

  it('registers the cookie-renewal handler', async () => {
    const config = await start()
    await config.saveSlotCredentials('quark', 2, '__pus=abc; a=1')
    getCookieRenewalHandler()!('__pus=abc; a=2', null)
    await vi.waitFor(() => expect(config.getSlotCredentials('quark', 2)?.cookie).toBe('__pus=abc; a=2'))
    await config.saveConfig()
    expect(fs.files.get(CONFIG_PATH)).not.toContain('a=2')
  })
})

