// @vitest-environment node
/// <reference types="node" />
// Xunlei token refreshes through the real core against the native fake,
// whose token endpoint rotates refresh tokens and refuses a used one.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildDirFromEnv, commandHostPath, hasCommandHost, startServeTransport, type ServeCore } from '../../bridge/http/testing/serveTransport'
import { setIpcForTests } from '../../bridge/ipc'
import { MemoryConfig, batchPageDocument } from '../../config/testing/memoryConfig'
import type { AccountSlot } from '../../config/diskTypes'
import type { DiskType } from '../../config/driveIds'
import { serveXunleiFake, type ServedXunlei } from '../testing/xunleiFake'
import { parseXunleiCredential } from './credentialText'
import { refreshAllXunleiToken, refreshXunleiToken } from './credentials'

/** The memory store with the slot writes a renewal makes. */
class Slots extends MemoryConfig {
  async saveSlotCredentials(disk: DiskType, slotId: number, cookie: string, userInfo: AccountSlot['userInfo'], credentials?: Record<string, string | undefined>): Promise<void> {
    const kept = { ...this.getSlotCredentials(disk, slotId)?.credentials }
    for (const [key, value] of Object.entries(credentials ?? {})) if (value !== undefined) kept[key] = value
    this.signIn(disk, slotId, cookie, { userInfo, credentials: kept })
  }
}

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir)
if (!present) console.warn(`[integration] skipped: ${commandHostPath(buildDir)} is missing; build lumdra-cmd or set LUMDRA_BUILD_DIR`)

describe.skipIf(!present)('Xunlei token refresh through lumdra-cmd --serve and the Xunlei fake', { timeout: 60_000 }, () => {
  let core: ServeCore
  let fake: ServedXunlei
  let home: string
  let config: Slots
  let warnings: unknown[][]

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'lumdra-xunlei-refresh-'))
    fake = await serveXunleiFake(buildDir)
    core = await startServeTransport(buildDir, {}, ['--endpoints', fake.endpointsFile(home)])
    setIpcForTests(core.pageTransport)
  })
  afterAll(async () => {
    setIpcForTests(null)
    await core?.stop()
    await fake?.stop()
    rmSync(home, { recursive: true, force: true })
  })
  beforeEach(() => {
    config = new Slots({ document: batchPageDocument() })
    warnings = []
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args))
  })
  const tokenRequests = async () => (await fake.requests()).filter((r) => r.method === 'POST' && r.target === '/v1/auth/token').length

  // A page reloaded while a renewal's answer was on its way asks again with the token it had.
  it('answers a token this core traded already with a pair the service still takes', async () => {
    const credential = await fake.credential()
    config.signIn('xunlei', 4, credential, { userInfo: { name: '小刚' } })
    expect(await refreshXunleiToken(config, 4)).toEqual(expect.any(String))
    config.signIn('xunlei', 4, credential, { userInfo: { name: '小刚' } })
    expect(await refreshXunleiToken(config, 4)).toEqual(expect.any(String))
    expect(await refreshXunleiToken(config, 4)).toEqual(expect.any(String))
    expect(warnings).toEqual([])
  })

  it('sends one refresh per slot for callers at once; they share its tokens and the next refresh is accepted', async () => {
    config.signIn('xunlei', 2, await fake.credential(), { userInfo: { name: '小明' } })
    const before = await tokenRequests()
    const answers = await Promise.all([refreshXunleiToken(config, 2), refreshXunleiToken(config, 2), refreshAllXunleiToken(config), refreshXunleiToken(config, 2)])
    expect(warnings).toEqual([])
    expect(await tokenRequests()).toBe(before + 1)
    const stored = parseXunleiCredential(config.getSlotCredentials('xunlei', 2)!.cookie!)
    expect(answers.filter((answer) => typeof answer === 'string')).toEqual([stored.accessToken, stored.accessToken, stored.accessToken])
    // The stored refresh token is the rotated one: the service takes it.
    expect(await refreshXunleiToken(config, 2)).toEqual(expect.any(String))
    expect(warnings).toEqual([])
  })

  it('says a refused refresh once, naming the account, and sends that token no more', async () => {
    const credential = await fake.credential()
    // Another client traded the slot's refresh token: the service has rotated it away.
    const traded = await fetch(`${fake.address}/v1/auth/token`, {
      method: 'POST',
      body: JSON.stringify({ client_id: 'Fze2zRELBrunAeZ5', grant_type: 'refresh_token', refresh_token: parseXunleiCredential(credential).refreshToken }),
    })
    expect(traded.ok).toBe(true)
    config.signIn('xunlei', 3, credential, { userInfo: { name: '小红' } })
    const before = await tokenRequests()
    expect(await Promise.all([refreshXunleiToken(config, 3), refreshXunleiToken(config, 3)])).toEqual([null, null])
    expect(await refreshAllXunleiToken(config)).toBeUndefined()
    expect(await refreshXunleiToken(config, 3)).toBeNull()
    expect(await tokenRequests()).toBe(before + 1)
    expect(warnings).toHaveLength(1)
    expect(String(warnings[0][0])).toBe('[ConfigService] 迅雷账号3（小红） token 刷新失败:')
    expect(String(warnings[0][1])).toContain('refresh token is invalid')
  })
})
