import { afterEach, describe, expect, it, vi } from 'vitest'
import { uninstallRecordingIpc } from '../bridge/testing'
import { BACKUP_PATH, DATA_PATH, storeFixture } from './testing/botStoreFixture'

afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('BotDataStore loading', () => {
  it('keeps default tiers for an empty list and fills missing templates one by one', async () => {
    const f = storeFixture({
      [DATA_PATH]: JSON.stringify({ settings: { tiers: [], templates: { help: '自定义帮助' }, cooldownMs: 10 }, members: { 'quark:1': { id: 'quark:1', uid: '1' } } }),
    })
    await f.store.init()
    expect(f.store.settings.tiers.map((t) => t.tier)).toEqual(['free', 'vip', 'svip'])
    expect(f.store.settings.templates.help).toBe('自定义帮助')
    expect(f.store.settings.templates.banned).toBe('你已被限制使用本服务。')
    expect(f.store.settings.cooldownMs).toBe(10)
    expect(f.store.settings.pollIntervalMs).toBe(6000)
    expect(f.store.data.members['quark:1']).toMatchObject({ invitedBy: '', inviteCount: 0, inviteCode: expect.stringMatching(/^[A-HJKMNP-Z2-9]{6}$/) })
  })

  it('writes nothing before it is loaded, then debounces writes and rotates the old text into the backup', async () => {
    const f = storeFixture({ [DATA_PATH]: '{"resources":[]}' })
    f.store.upsertResource({ name: '早' })
    await f.flush()
    expect(f.files.get(DATA_PATH)).toBe('{"resources":[]}')
    await f.store.init()
    f.store.upsertResource({ name: 'A' })
    f.store.upsertResource({ name: 'B' })
    expect(f.pendingSaves()).toBe(1)
    await f.flush()
    expect(f.files.get(BACKUP_PATH)).toBe('{"resources":[]}')
    const written = JSON.parse(f.files.get(DATA_PATH)!)
    expect(written.resources.map((r: { name: string }) => r.name)).toEqual(['B', 'A'])
    expect(f.files.get(DATA_PATH)).toContain('\n  "resources"')
    expect(Object.keys(written)).toEqual(['resources', 'members', 'orders', 'demands', 'settings'])
  })

  it('keeps a damaged file aside and never rotates it over the good backup', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const f = storeFixture({ [DATA_PATH]: '{"resources": [', [BACKUP_PATH]: '{"good":true}' })
    await f.store.init()
    expect(f.store.damagedCopy).toMatch(/bot-data\.damaged-\d+\.json$/)
    expect(f.files.get(f.store.damagedCopy)).toBe('{"resources": [')
    f.store.upsertResource({ name: 'A' })
    await f.flush()
    expect(f.files.get(BACKUP_PATH)).toBe('{"good":true}')
    expect(JSON.parse(f.files.get(DATA_PATH)!).resources).toHaveLength(1)
  })
})

describe('BotDataStore records', () => {
  it.each([
    ['contains', 'ab', ['abc', 'a'], ['abc', 'a']],
    ['equals', 'abc', ['abc', 'abcd'], ['abc']],
    ['prefix', 'abcd', ['ab', 'bc'], ['ab']],
  ] as const)('matchMode %s: query %s matches %o', async (mode, query, names, matching) => {
    const f = storeFixture()
    await f.store.init()
    f.store.updateSettings({ matchMode: mode })
    for (const name of names) {
      const res = f.store.upsertResource({ name })
      const found = f.store.matchResource(query).resource
      expect(found?.id === res.id).toBe(matching.includes(name as never))
      f.store.removeResource(res.id)
    }
  })

  it('strips a command prefix and matches without regard to case; disabled resources never match', async () => {
    const f = storeFixture()
    await f.store.init()
    const res = f.store.upsertResource({ name: 'movie', keywords: ['M01'] })
    expect(f.store.matchResource('领取 MOVIE')).toEqual({ resource: res, query: 'MOVIE' })
    expect(f.store.matchResource('我要m01').resource?.id).toBe(res.id)
    expect(f.store.matchResource('  ')).toEqual({ resource: null, query: '' })
    res.enabled = false
    expect(f.store.matchResource('movie').resource).toBeNull()
  })

  it('rolls the day at UTC midnight and checks in once a day', async () => {
    const f = storeFixture({}, Date.UTC(2025, 0, 31, 23, 59))
    await f.store.init()
    const { member, created } = f.store.getOrCreateMember('baidu', '42')
    expect(created).toBe(true)
    expect(member.nickname).toBe('42')
    expect(f.store.checkin(member, 5)).toEqual({ already: false, gained: 5, total: 5 })
    expect(f.store.checkin(member, 5)).toEqual({ already: true, gained: 0, total: 5 })
    f.store.bumpDaily(member, true)
    f.clock.now += 2 * 60_000
    expect(f.store.getOrCreateMember('baidu', '42', '老王')).toMatchObject({ created: false, member: { nickname: '老王', todayCount: 0, todayDay: '2025-02-01' } })
    expect(f.store.checkin(member, 5).gained).toBe(5)
  })

  it('caps orders at 2000 and demands at 1000, newest first, and counts delivered orders', async () => {
    const f = storeFixture()
    await f.store.init()
    const { member } = f.store.getOrCreateMember('quark', 'u')
    for (let i = 0; i < 2001; i++) {
      f.store.addOrder({ disk: 'quark', channel: 'group', memberId: member.id, memberName: 'u', resourceId: '', resourceName: `r${i}`, pricePaid: 1, status: 'delivered' })
    }
    for (let i = 0; i < 1001; i++) f.store.addDemand(member.id, 'u', `d${i}`)
    expect(f.store.data.orders).toHaveLength(2000)
    expect(f.store.data.orders[0].resourceName).toBe('r2000')
    expect(f.store.data.orders.at(-1)!.resourceName).toBe('r1')
    expect(f.store.data.demands).toHaveLength(1000)
    expect(member.orders).toBe(2001)
    expect(f.store.todayStats()).toEqual({ orders: 2000, delivered: 2000, points: 2000 })
  })

  it('finds members by uid or nickname on one drive and codes of any drive', async () => {
    const f = storeFixture()
    await f.store.init()
    const a = f.store.getOrCreateMember('quark', 'u1', 'Alice').member
    f.store.getOrCreateMember('baidu', 'u2', 'Bob')
    expect(f.store.findMember('quark', ' alice ')).toBe(a)
    expect(f.store.findMember('quark', 'Bob')).toBeNull()
    expect(f.store.findByInviteCode(` ${a.inviteCode.toLowerCase()} `)).toBe(a)
    expect(f.store.findByInviteCode('')).toBeNull()
  })
})
