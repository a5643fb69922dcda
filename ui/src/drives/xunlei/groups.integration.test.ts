// @vitest-environment node
/// <reference types="node" />
// The Xunlei group services through the real core (`lumdra-cmd --serve`:
// `xunlei_chitchat_request` with its captcha tokens) against the native
// Xunlei fake's chat API (`lumdra-fake xunlei`).
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import { buildDirFromEnv, hasCommandHost, startServeTransport, type ServeCore } from '../../bridge/http/testing/serveTransport'
import { setIpcForTests } from '../../bridge/ipc'
import { installConfigService } from '../../config/access'
import { MemoryConfig } from '../../config/testing/memoryConfig'
import { XunleiGroupService } from './groupService'
import { xunleiGroups } from './groups'
import { xunleiSyncEngine } from './syncEngine'

const buildDir = buildDirFromEnv()
const present = hasCommandHost(buildDir) && existsSync(join(buildDir, 'lumdra-fake'))

describe.skipIf(!present)('Xunlei groups through lumdra-cmd --serve', { timeout: 60_000 }, () => {
  let fake: ChildProcess
  let address = ''
  let core: ServeCore
  let folder: string
  let cookie = ''
  let own = ''
  let foreign = ''

  const control = async (path: string, body: unknown) =>
    (await (await fetch(`${address}${path}`, { method: 'POST', body: JSON.stringify(body) })).json()) as Record<string, string>

  beforeAll(async () => {
    fake = spawn(join(buildDir, 'lumdra-fake'), ['xunlei'], { stdio: ['ignore', 'pipe', 'inherit'] })
    const line = await new Promise<string>((done) => createInterface({ input: fake.stdout! }).once('line', done))
    const started = JSON.parse(line) as { address: string; endpoints: { roles: Record<string, string> } }
    address = started.address
    folder = mkdtempSync(join(tmpdir(), 'lumdra-xunlei-groups-'))
    writeFileSync(join(folder, 'endpoints.json'), JSON.stringify(started.endpoints))
    overrideEndpoints(started.endpoints)
    core = await startServeTransport(buildDir, {}, ['--endpoints', join(folder, 'endpoints.json')])
    setIpcForTests(core.transport)
    const tokens = await control('/__fake/tokens', {})
    cookie = JSON.stringify({ accessToken: tokens.access_token, deviceId: 'device-0123456789abcdef0123456789abcdef-x', refreshToken: tokens.refresh_token, userId: tokens.user_id })
    own = (await control('/__fake/chat', { op: 'addGroup', name: '迅雷资源群', members: [{ user_id: tokens.user_id, nickname: '我' }, { user_id: '77', nickname: '阿强' }] })).group_id
    foreign = (await control('/__fake/chat', { op: 'addGroup', name: '别人的群', members: [{ user_id: '77', nickname: '阿强' }, { user_id: tokens.user_id, nickname: '我' }] })).group_id
    for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {})
  })

  afterAll(async () => {
    setIpcForTests(null)
    resetEndpoints()
    vi.restoreAllMocks()
    await core?.stop()
    fake?.kill('SIGTERM')
    if (folder) rmSync(folder, { recursive: true, force: true })
  })

  it('refuses without a credential, and throws the service refusal with its message', async () => {
    await expect(new XunleiGroupService('not json').listSessions()).rejects.toThrow('迅雷凭证缺失，请重新登录迅雷账号')
    const management = xunleiGroups.management({ cookie, userInfo: null })
    await expect(management.rename(foreign, '改')).rejects.toThrow('无权限')
    await expect(management.kick(foreign, '77')).rejects.toThrow('无权限')
  })

  it('lists groups and members, manages its own group and sends a message into it', async () => {
    const account = { cookie, userInfo: null }
    const management = xunleiGroups.management(account)
    expect(await management.listGroups()).toEqual([
      { id: own, name: '迅雷资源群' },
      { id: foreign, name: '别人的群' },
    ])
    expect((await management.listMembers(own)).map((m) => [m.uid, m.name, m.role])).toEqual([
      ['xl-user-1', '我', '群主'],
      ['77', '阿强', ''],
    ])
    await management.setAnnounce(own, '新公告')
    expect(await management.getInviteLink(own)).toBe(`https://pan.example/group/${own}`)
    const chat = xunleiGroups.chat(account)
    expect(await chat.sendText(own, '大家好')).toEqual({ ok: true })
    const group = await control('/__fake/chat', { op: 'group', group_id: own })
    expect(group.announce).toBe('新公告')
    expect((group.records as unknown as { content: string; sender: string; class: number }[]).at(-1)).toMatchObject({ content: '大家好', sender: 'xl-user-1', class: 11 })
    const lines = await chat.listMessages(own)
    expect(lines.at(-1)).toMatchObject({ senderUid: 'xl-user-1', senderName: '我', text: '大家好', kind: 'text' })
  })

  it('polls only records after the baseline, and knows its own id from the credential', async () => {
    const adapter = xunleiGroups.botAdapter({ cookie, userInfo: null })
    expect(await adapter.selfUid()).toBe('xl-user-1')
    await adapter.baseline(true, false)
    expect(await adapter.poll(true, false)).toEqual([])
    await control('/__fake/chat', { op: 'post', group_id: own, sender: '77', content: '签到' })
    expect(await adapter.poll(true, false)).toMatchObject([{ channel: 'group', convId: own, fromUid: '77', fromName: '阿强', text: '签到' }])
    expect(await adapter.poll(true, false)).toEqual([])
    expect(await adapter.sendText('private', '77', 'x')).toEqual({ ok: false, msgId: '' })
  })

  it('opens a group share level by level, and a task on the chosen folder saves only that folder', async () => {
    const items = [{ name: '剧集', children: [{ name: '第一季', children: [{ name: 'e1.mp4', size: 3 }] }, { name: '说明.txt', size: 1 }] }]
    await control('/__fake/seed-share', { share_id: 'grpshare1', pass_code: '', items, folder: 'seed-grpshare1' })
    const shareUrl = 'https://pan.xunlei.com/s/grpshare1'
    await new XunleiGroupService(cookie).sendShareMessage(own, { share_id: 'grpshare1', share_url: shareUrl, title: '剧集合集', kind: 'drive#folder' })
    const memory = new MemoryConfig()
    memory.signIn('xunlei', 1, cookie)
    installConfigService(memory)
    const engine = xunleiSyncEngine()

    const shares = await engine.groupFolders!(1, own)
    expect(shares.map((entry) => entry.name)).toEqual(['剧集合集'])
    const root = await engine.groupFolderChildren!(1, own, shares[0])
    expect(root.map((entry) => entry.name)).toEqual(['剧集'])
    const inner = await engine.groupFolderChildren!(1, own, root[0])
    expect(inner.map((entry) => entry.name)).toEqual(['第一季'])
    expect(inner[0].config).toEqual({ shareUrl })
    expect(inner[0].state).toEqual({ xunleiFolderId: expect.any(String) })
    expect(await engine.groupFolderChildren!(1, own, inner[0])).toEqual([])

    const tree = async () => (await (await fetch(`${address}/__fake/tree`)).json()) as { id: string; name: string }[]
    const before = new Set((await tree()).map((item) => item.id))
    const context = { slotId: 1, log: () => {}, show: () => {}, noteUpdatedFile: () => {}, shouldCancel: () => false, signal: new AbortController().signal }
    const config = { ...inner[0].config }
    const result = await engine.runGroup!(
      { taskId: 'g', shareUrl: String(config.shareUrl), targetPath: '', storedTarget: '根目录', extractCode: '', sourceSharePath: '', groupId: own, groupCursor: 0, config, state: inner[0].state },
      context,
    )
    expect(result).toMatchObject({ success: true, syncedFiles: 1 })
    expect((await tree()).filter((item) => !before.has(item.id)).map((item) => item.name)).toEqual(['e1.mp4'])
  })
})
