import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import type { BotChannel, BotDriveAdapter, IncomingMessage, KeywordMessage, KeywordWatch } from '../drives/groupContract'
import { DeliveryBotEngine, fill } from './deliveryBot'
import type { Interval } from '../bridge/intervals'
import { KeywordReplyBot, ruleMatches } from './keywordBot'
import { storeFixture, type StoreFixture } from './testing/botStoreFixture'
import { quarkGroups } from '../drives/quark/groups'
import { xunleiGroups } from '../drives/xunlei/groups'
import { startFakeDrives, stopFakeDrives } from '../drives/testing/fakeDrive'

const NO_TIMER: Interval = { set: () => 1, clear: () => {} }

interface Sent {
  channel: BotChannel
  convId: string
  text: string
  files?: string[]
}

/** A drive adapter whose inbox the test fills; what the bot sends is posted back into it with the bot's own id. */
function fakeAdapter(options: { self?: string; deliversPrivately?: boolean; failFiles?: boolean; failPrivate?: boolean } = {}) {
  const inbox: IncomingMessage[] = []
  const sent: Sent[] = []
  let next = 0
  const adapter: BotDriveAdapter & { inbox: IncomingMessage[]; sent: Sent[]; echo: boolean } = {
    inbox,
    sent,
    echo: true,
    deliversPrivately: options.deliversPrivately ?? false,
    notifiesInviter: false,
    selfUid: async () => options.self ?? '',
    async poll() {
      return inbox.splice(0)
    },
    async baseline() {
      return []
    },
    async sendText(channel, convId, text) {
      if (channel === 'private' && options.failPrivate) return { ok: false, msgId: '' }
      const msgId = `sent-${++next}`
      sent.push({ channel, convId, text })
      if (adapter.echo) inbox.push({ channel, convId, msgId, fromUid: 'bot-uid', fromName: '店小二', text })
      return { ok: true, msgId }
    },
    async listGroups() {
      return ['g1']
    },
    async listMembers() {
      return []
    },
    async sendFiles(channel, convId, text, files) {
      if (options.failFiles) return { ok: false, msgId: '' }
      sent.push({ channel, convId, text, files })
      return { ok: true, msgId: `sent-${++next}` }
    },
  }
  return adapter
}

let f: StoreFixture
let seq = 0
const msg = (text: string, fromUid = 'u1', channel: BotChannel = 'group'): IncomingMessage => ({
  channel,
  convId: channel === 'group' ? 'g1' : fromUid,
  msgId: `in-${++seq}`,
  fromUid,
  fromName: `N${fromUid}`,
  text,
})

async function engine(adapter: BotDriveAdapter) {
  const logs: string[] = []
  const bot = new DeliveryBotEngine({ disk: 'quark', adapter, store: f.store, onLog: (t) => logs.push(t), now: () => f.clock.now, interval: NO_TIMER })
  await f.store.init()
  f.store.updateSettings({ welcomeEnabled: false, cooldownMs: 0, joinBonus: 0 })
  await bot.start()
  return { bot, logs }
}

beforeEach(() => {
  f = storeFixture()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('keyword rules', () => {
  it.each([
    ['Hello', 'equals', 'hello', false],
    ['Hello', 'equals', 'Hello', true],
    ['资源', 'contains', '有资源吗', true],
    ['资源', 'prefix', '有资源吗', false],
    ['^\\d+$', 'regex', '123', true],
    ['([', 'regex', '([', false],
    ['', 'contains', 'x', false],
    ['a', 'whatever', 'cat', true],
  ])('keyword %s (%s) on %s: %s', (keyword, matchType, text, expected) => {
    expect(ruleMatches({ keyword, matchType }, text)).toBe(expected)
  })

  it('fills known placeholders and leaves others', () => {
    expect(fill('{name} {price} {other}', { name: 'A', price: 0 })).toBe('A 0 {other}')
  })
})

describe('KeywordReplyBot', () => {
  function watch(messages: KeywordMessage[]): KeywordWatch & { replies: string[] } {
    let id = 0
    const replies: string[] = []
    return {
      replies,
      startLog: '群机器人启动',
      stopLog: '群机器人已停止',
      intervalMs: (ms) => ms ?? 5000,
      baseline: async () => ({ ids: ['old'], log: '已建立基线（1 条历史不回复）' }),
      read: async (handled) => messages.splice(0).filter((m) => !handled(m.id)),
      hitLog: (k, m) => `命中「${k}」← ${m.senderName}: ${m.text}`,
      async reply(text) {
        replies.push(text)
        const msgId = `r${++id}`
        // The reply shows up in the group as the account's own message.
        messages.push({ id: msgId, senderUid: 'me', senderName: '我', text })
        return { ok: true, msgId, failure: '' }
      },
    }
  }

  it('answers the first matching rule once, never its own reply, and learns its own id from it', async () => {
    const w = watch([])
    const logs: string[] = []
    const bot = new KeywordReplyBot({
      watch: w,
      selfUid: '',
      rules: [
        { id: '1', enabled: true, keyword: '资源', matchType: 'contains', replyText: '资源在群文件' },
        { id: '2', enabled: true, keyword: '资源', matchType: 'contains', replyText: '第二条' },
      ],
      interval: NO_TIMER,
      onLog: (t) => logs.push(t),
    })
    await bot.start()
    // A reply that itself matches the rule must not start a loop.
    const messages: KeywordMessage[] = [
      { id: 'old', senderUid: 'u', senderName: 'A', text: '资源' },
      { id: 'm1', senderUid: 'u', senderName: 'A', text: ' 有资源吗 ' },
    ]
    w.read = async (handled) => messages.splice(0).filter((m) => !handled(m.id))
    const replyOf = w.reply.bind(w)
    w.reply = async (text) => {
      const answer = await replyOf(text)
      messages.push({ id: answer.msgId, senderUid: 'me', senderName: '我', text: '资源在群文件' })
      return answer
    }
    await bot.tick()
    await bot.tick()
    messages.push({ id: 'm2', senderUid: 'me', senderName: '我', text: '资源?' })
    await bot.tick()
    expect(w.replies).toEqual(['资源在群文件'])
    expect(logs).toEqual(['群机器人启动', '已建立基线（1 条历史不回复）', '命中「资源」← A: 有资源吗', '已回复: 资源在群文件'])
    bot.stop()
    expect(logs.at(-1)).toBe('群机器人已停止')
  })
})

describe('DeliveryBotEngine', () => {
  it('never answers its own messages, even without knowing its id at start', async () => {
    const adapter = fakeAdapter()
    const { bot } = await engine(adapter)
    adapter.inbox.push(msg('帮助'))
    await bot.tick()
    // The help text came back in the poll as the bot's own message.
    await bot.tick()
    await bot.tick()
    expect(adapter.sent.map((s) => s.text)).toEqual([f.store.settings.templates.help])
    expect(bot.ownId()).toBe('bot-uid')
    adapter.echo = false
    adapter.inbox.push({ ...msg('帮助'), fromUid: 'bot-uid' })
    await bot.tick()
    expect(adapter.sent).toHaveLength(1)
  })

  it.each([
    ['free', 10, [10, 10, 10, 10]],
    ['vip', 10, [0, 0, 0, 5]],
    ['vip', 9, [0, 0, 0, 5]],
    ['svip', 10, [0, 0, 0, 0]],
  ])('a %s member, price %i, pays %o over four deliveries in a day', async (tier, price, paid) => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    const { bot } = await engine(adapter)
    f.store.upsertResource({ name: '合集', price, payload: 'https://pan.example/s/1' })
    const { member } = f.store.getOrCreateMember('quark', 'u1', 'Nu1')
    f.store.setTier(member, tier)
    f.store.addPoints(member, 100)
    for (let i = 0; i < 4; i++) adapter.inbox.push(msg('我要 合集'))
    await bot.tick()
    expect(f.store.data.orders.map((o) => o.pricePaid).reverse()).toEqual(paid)
    expect(member.points).toBe(100 - paid.reduce((a, b) => a + b, 0))
    expect(adapter.sent[0].text).toBe(`【合集】来啦～本次消耗 ${paid[0]} 积分，剩余 ${100 - paid[0]} 积分。\nhttps://pan.example/s/1`)
  })

  it('refunds a delivery whose files could not be sent, points and spend total alike', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid', failFiles: true })
    const { bot, logs } = await engine(adapter)
    f.store.upsertResource({ name: '文件包', price: 20, deliveryType: 'file', fsIds: ['f1'], stock: 1 })
    const { member } = f.store.getOrCreateMember('quark', 'u1')
    f.store.addPoints(member, 50)
    adapter.inbox.push(msg('文件包'))
    await bot.tick()
    expect(member).toMatchObject({ points: 50, totalSpent: 0, orders: 0 })
    expect(f.store.data.orders[0]).toMatchObject({ status: 'failed', pricePaid: 0, note: '发货失败已退款' })
    expect(f.store.data.resources[0]).toMatchObject({ stock: 1, hits: 0 })
    expect(adapter.sent.map((s) => s.text)).toEqual(['发货失败了，积分已退回，请稍后重试或联系群主。'])
    expect(logs.at(-1)).toBe('发货失败「文件包」→ Nu1（已退款）')
  })

  it('answers out of stock, members only and insufficient points with their orders', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    const { bot } = await engine(adapter)
    f.store.upsertResource({ name: '一份', stock: 1 })
    f.store.upsertResource({ name: '会员片', membersOnly: true })
    f.store.upsertResource({ name: '贵的', price: 99 })
    for (const text of ['一份', '一份', '会员片', '贵的', '没有的东西']) adapter.inbox.push(msg(text))
    await bot.tick()
    expect(f.store.data.orders.map((o) => o.status).reverse()).toEqual(['delivered', 'out_of_stock', 'members_only', 'insufficient', 'not_found'])
    expect(f.store.data.demands[0]).toMatchObject({ text: '没有的东西' })
  })

  it('drops a second request inside the cool-down without answer or order', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    const { bot } = await engine(adapter)
    f.store.updateSettings({ cooldownMs: 3000 })
    adapter.inbox.push(msg('签到'), msg('签到'))
    await bot.tick()
    f.clock.now += 3000
    adapter.inbox.push(msg('签到'))
    await bot.tick()
    expect(adapter.sent.map((s) => s.text)).toEqual(['签到成功 +5 积分，当前共 5 积分。', '今天已签到，当前 5 积分。'])
  })

  it('claims invite codes once and pays both sides', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    const { bot } = await engine(adapter)
    const inviter = f.store.getOrCreateMember('baidu', 'x', '老王').member
    adapter.inbox.push(msg(`/INVITE ${inviter.inviteCode.toLowerCase()}`), msg('邀请码 AAAAAA'))
    await bot.tick()
    expect(adapter.sent.map((s) => s.text)).toEqual(['认领成功！你 +2 积分，邀请人 老王 +10 积分。', '你已认领过邀请人，不能重复～'])
    expect(inviter).toMatchObject({ points: 10, inviteCount: 1 })
  })

  it('delivers a group request privately where the drive allows it, and in the group when that fails', async () => {
    for (const failPrivate of [false, true]) {
      f = storeFixture()
      const adapter = fakeAdapter({ self: 'bot-uid', deliversPrivately: true, failPrivate })
      const { bot } = await engine(adapter)
      f.store.upsertResource({ name: '链接', payload: 'p' })
      adapter.inbox.push(msg('链接', 'u9'))
      await bot.tick()
      expect(adapter.sent.map((s) => [s.channel, s.convId])).toEqual(failPrivate ? [['group', 'g1']] : [['private', 'u9'], ['group', 'g1']])
      if (!failPrivate) expect(adapter.sent[1].text).toBe('@Nu9 已私信发送「链接」，请查收～')
    }
  })

  it('runs admin commands for admins only', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    const { bot } = await engine(adapter)
    f.store.updateSettings({ adminUids: ['boss'] })
    f.store.getOrCreateMember('quark', 'u1', 'Alice')
    for (const text of ['充值 alice -5', '上架 电影|m1，m2|3|https://x/y|z', '会员 u1 VIP', '封禁 nobody', '管理']) adapter.inbox.push(msg(text, 'boss'))
    adapter.inbox.push(msg('充值 u1 100', 'u1'))
    await bot.tick()
    const texts = adapter.sent.map((s) => s.text)
    expect(texts.slice(0, 4)).toEqual(['已为 Alice -5 积分，当前 0。', '已上架「电影」，售价 3 积分。', '已将 Alice 设为 VIP。', '未找到会员：nobody'])
    expect(texts[4].split('\n')[0]).toBe('管理命令：')
    expect(f.store.data.resources[0]).toMatchObject({ keywords: ['m1', 'm2'], deliveryType: 'link', payload: 'https://x/y|z' })
    expect(texts[5]).toContain('暂时没有「充值 u1 100」')
  })

  it('forgets the oldest handled ids past 5000, keeping the newest 2500', async () => {
    const adapter = fakeAdapter({ self: 'bot-uid' })
    adapter.echo = false
    const { bot } = await engine(adapter)
    const first = msg('  ')
    adapter.inbox.push(first)
    for (let i = 0; i < 5000; i++) adapter.inbox.push(msg(' '))
    await bot.tick()
    const last = msg('  ')
    adapter.inbox.push({ ...first, text: '签到' }, { ...last, msgId: `in-${seq - 1}`, text: '签到' })
    await bot.tick()
    // The first id was trimmed away and is handled again; a recent one is not.
    expect(adapter.sent.map((s) => s.text)).toEqual(['签到成功 +5 积分，当前共 5 积分。'])
  })
})

describe('the delivery bot on the fake Quark drive, its own id unknown', () => {
  it('delivers once and never answers, greets or records its own account', async () => {
    f = storeFixture()
    await f.store.init()
    f.store.updateSettings({ welcomeEnabled: false, cooldownMs: 0, joinBonus: 5 })
    f.store.upsertResource({ name: '教程F', price: 0, deliveryType: 'file', fsIds: ['3f2a9c0d5e7b41a8b6c4d2e0f1a3b5c7'] })
    // The store is loaded; from here the calls go to the fake drive.
    const s = startFakeDrives()
    try {
      s.quark.addUser('u2')
      const convId = s.quark.groups.addConversation({ name: '资源群', owner: 'u1', members: ['u2'], names: { u1: '店主', u2: '小明' } }).conversation_id
      const logs: string[] = []
      const adapter = quarkGroups.botAdapter({ cookie: s.cookie, userInfo: null })
      const bot = new DeliveryBotEngine({ disk: 'quark', adapter, store: f.store, onLog: (t) => logs.push(t), now: () => f.clock.now, interval: NO_TIMER })
      await bot.start()
      s.quark.groups.post(convId, 'u2', '领取 教程F')
      await bot.tick()
      for (const text of ['谢谢', '签到']) {
        s.quark.groups.post(convId, 'u2', text)
        await bot.tick()
        await bot.tick()
      }
      expect(logs.filter((line) => line.startsWith('发货成功'))).toEqual(['发货成功「教程F」→ 小明（-0）'])
      expect(Object.values(f.store.data.members).map((member) => member.uid)).toEqual(['qu-u2'])
      expect(bot.ownId()).toBe('qu-u1')
      // One delivery (text and file), then one answer to each of the two later messages.
      const mine = (await adapter.poll(true, true)).length
      expect(mine).toBe(0)
      expect(s.quark.calls('/1/clouddrive/chat/conv/msg/batch_send')).toHaveLength(1)
      expect(s.quark.calls('/1/clouddrive/chat/conv/msg/send')).toHaveLength(3)
    } finally {
      stopFakeDrives()
    }
  })
})

/** The Xunlei chat behind `xunlei_chitchat_request`: one group whose posted records are answered without their id. */
function xunleiChat(ipc: RecordingIpc) {
  const records: { id: string; sender: string; content: string; class: number }[] = []
  let next = 100
  let held: Promise<void> | null = null
  const chat = {
    records,
    post: (sender: string, content: string, class_ = 11) => void records.push({ id: String(++next), sender, content, class: class_ }),
    /** Posts land in the group at once, but their answers wait for `release`. */
    hold(): () => void {
      let release!: () => void
      held = new Promise((done) => (release = done))
      return () => {
        held = null
        release()
      }
    },
    refuseCards: false,
  }
  ipc.reply('xunlei_chitchat_request', async (args) => {
    if (args.path === 'group/sessions') {
      const last = records.at(-1)
      return JSON.stringify({ result: 'ok', sessions: [{ group: { group_id: '42', name: '群' }, ...(last ? { record: last, sender: { uid: last.sender, nick_name: last.sender } } : {}) }] })
    }
    if (args.path === 'group/record') {
      const body = JSON.parse(String(args.body)) as { content: string; class: number }
      if (body.class === 3 && chat.refuseCards) return JSON.stringify({ result: 'fail', message: '分享卡片发送失败' })
      chat.post('me', body.content, body.class)
      await held
      return JSON.stringify({ result: 'ok', record: {} })
    }
    return JSON.stringify({ result: 'ok' })
  })
  return chat
}

describe('bots on a Xunlei group, no user id in the credential and no record id in replies', () => {
  const account = { cookie: JSON.stringify({ accessToken: 'at', deviceId: 'dev', refreshToken: 'rt' }), userInfo: null }

  it('the keyword bot answers a request once, also when it reads its reply back before the send answers', async () => {
    const ipc = f.ipc
    const chat = xunleiChat(ipc)
    chat.post('u9', '你好')
    const logs: string[] = []
    const bot = new KeywordReplyBot({
      watch: xunleiGroups.keywordWatch(account, '42'),
      selfUid: await xunleiGroups.botAdapter(account).selfUid(),
      rules: [{ id: '1', enabled: true, keyword: '求资源', matchType: 'contains', replyText: '求资源的请看群公告' }],
      interval: NO_TIMER,
      onLog: (text) => logs.push(text),
    })
    await bot.start()
    chat.post('u9', '求资源')
    for (let i = 0; i < 6; i++) await bot.tick()
    // The next reply's answer is held: a tick runs while the send is still out.
    chat.post('u9', '求资源 第二部')
    const release = chat.hold()
    const answering = bot.tick()
    await vi.waitFor(() => expect(chat.records.at(-1)?.sender).toBe('me'))
    await bot.tick()
    release()
    await answering
    for (let i = 0; i < 6; i++) await bot.tick()
    expect(chat.records.filter((record) => record.sender === 'me').map((record) => record.content)).toEqual(['求资源的请看群公告', '求资源的请看群公告'])
    expect(logs.filter((line) => line.startsWith('命中'))).toEqual(['命中「求资源」: 求资源', '命中「求资源」: 求资源 第二部'])
  })

  it('a user who writes the bot\'s reply text is still answered once its own reply was read back', async () => {
    const ipc = f.ipc
    const chat = xunleiChat(ipc)
    const bot = new KeywordReplyBot({
      watch: xunleiGroups.keywordWatch(account, '42'),
      selfUid: '',
      rules: [{ id: '1', enabled: true, keyword: '资源', matchType: 'contains', replyText: '资源在群文件' }],
      interval: NO_TIMER,
    })
    await bot.start()
    chat.post('u9', '有资源吗')
    await bot.tick()
    await bot.tick()
    // Its own reply taught it its id; a user's copy of the text is not its own.
    chat.post('u9', '资源在群文件')
    await bot.tick()
    expect(chat.records.map((record) => `${record.sender}:${record.content}`)).toEqual([
      'u9:有资源吗',
      'me:资源在群文件',
      'u9:资源在群文件',
      'me:资源在群文件',
    ])
  })

  it.each([
    ['refused', 'failed', [], true],
    ['posted', 'delivered', ['xs-1'], false],
  ] as const)('a file delivery whose share card is %s: order %s, shares left %o', async (_name, status, left, refuse) => {
    const ipc = f.ipc
    const chat = xunleiChat(ipc)
    chat.refuseCards = refuse
    const shares = new Set<string>()
    ipc.reply('xunlei_create_share', () => {
      shares.add(`xs-${shares.size + 1}`)
      return { success: true, message: null, share_id: `xs-${shares.size}`, share_url: `https://pan.example/s/xs-${shares.size}`, pass_code: '' }
    })
    ipc.reply('xunlei_cancel_shares', (args) => {
      for (const id of args.shareIds as string[]) shares.delete(id)
      return '{}'
    })
    f.store.upsertResource({ name: '文件包', price: 0, deliveryType: 'file', fsIds: ['f1'] })
    const logs: string[] = []
    const bot = new DeliveryBotEngine({ disk: 'xunlei', adapter: xunleiGroups.botAdapter(account), store: f.store, onLog: (t) => logs.push(t), now: () => f.clock.now, interval: NO_TIMER })
    await f.store.init()
    f.store.updateSettings({ welcomeEnabled: false, cooldownMs: 0, joinBonus: 0 })
    await bot.start()
    chat.post('u9', '领取 文件包')
    await bot.tick()
    expect(f.store.data.orders.map((order) => order.status)).toEqual([status])
    expect(ipc.argsOf('xunlei_create_share')).toHaveLength(1)
    expect([...shares]).toEqual(left)
  })
})
