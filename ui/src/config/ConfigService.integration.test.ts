// @vitest-environment node
/// <reference types="node" />
// The store against the real core (`lumdra-cmd --serve`) in an application
// folder of its own; the written files are read back from disk.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { setIpcForTests } from '../bridge/ipc'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../bridge/http/testing/serveTransport'
import { ConfigService } from './ConfigService'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

describe.skipIf(!present)('ConfigService through lumdra-cmd --serve', { timeout: 20_000 }, () => {
  let core: ServeCore
  let home: string
  let configDir: string
  const read = (name: string) => readFileSync(join(configDir, name), 'utf8')

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'lumdra-config-'))
    configDir = join(home, 'com.lumdra.app', 'config')
    mkdirSync(configDir, { recursive: true })
    writeFileSync(
      join(configDir, 'config.json'),
      JSON.stringify({
        userPreferences: { theme: 'dark' },
        sensitiveData: { diskCredentials: { baidu: { cookie: 'BDUSS=PLAIN-SECRET-1', userInfo: { name: 'b' } } } },
        featureSettings: { aiMaterial: { apiKeys: { 'deepseek-chat': 'PLAIN-SECRET-2' } } },
      }),
    )
    core = await startServeTransport(buildDir, { XDG_DATA_HOME: home, HOME: home })
    setIpcForTests(core.transport)
    for (const method of ['log', 'warn'] as const) vi.spyOn(console, method).mockImplementation(() => {})
  })

  afterAll(async () => {
    setIpcForTests(null)
    await core?.stop()
    rmSync(home, { recursive: true, force: true })
    vi.restoreAllMocks()
  })

  it('seals an older plain file, and a second store opens what the first wrote', async () => {
    const first = new ConfigService({ storage: null })
    await first.waitForInitialization()
    expect(first.getConfigFilePath()).toBe(join(configDir, 'config.json'))
    expect(first.getSlotCredentials('baidu', 1)?.cookie).toBe('BDUSS=PLAIN-SECRET-1')

    const written = JSON.parse(read('config.json'))
    expect(typeof written.sensitiveDataEnc).toBe('string')
    expect(written.sensitiveData).toBeUndefined()
    expect(written.userPreferences.theme).toBe('dark')
    expect(read('config.json')).not.toContain('PLAIN-SECRET')
    expect(read('config.backup.json')).not.toContain('PLAIN-SECRET')

    await first.saveSlotCredentials('quark', 3, '__pus=q3', { name: 'q' })
    first.dispose()

    const second = new ConfigService({ storage: null })
    await second.waitForInitialization()
    expect(second.getSlotCredentials('quark', 3)).toMatchObject({ isLoggedIn: true, cookie: '__pus=q3', userInfo: { name: 'q' } })
    expect((second.getConfig() as any).featureSettings.aiMaterial.apiKeys).toEqual({ 'deepseek-chat': 'PLAIN-SECRET-2' })
    expect(second.hasUnopenedSecrets()).toBe(false)
    second.dispose()
  })
})
