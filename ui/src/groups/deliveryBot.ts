// The auto-delivery bot: a points-based shop assistant for one drive
// account. It polls the account's groups and private chats through the
// drive's bot adapter, keeps members, orders and the catalogue in the bot
// data store, answers commands and hands out resources. It knows its own
// account id (from the adapter, else from its own messages read back) and
// its own messages as every bot does (OwnMessages), and never answers
// itself nor keeps a member record for its own account.
import { messageOf } from '../bridge/errors'
import type { BotChannel, BotDriveAdapter, IncomingMessage, SendResult } from '../drives/groupContract'
import type { BotDataStore, BotMember, BotResource } from './botDataStore'
import { WINDOW_INTERVAL, type Interval } from '../bridge/intervals'
import type { BotLogLevel } from './keywordBot'
import { OwnMessages, trimToNewest } from './ownMessages'

const CHECKIN_WORDS = ['签到', 'checkin', '打卡']
const BALANCE_WORDS = ['我的积分', '余额', '积分', 'balance']
const HELP_WORDS = ['帮助', 'help', '菜单', '怎么用']
const MY_CODE_WORDS = ['我的邀请码', '我的邀请', '邀请码', 'mycode']

/** Replaces each {key} of `values` with its value; other braces stay. */
export function fill(template: string, values: Record<string, unknown>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) =>
    Object.prototype.hasOwnProperty.call(values, key) ? String(values[key]) : whole,
  )
}

const isWord = (text: string, words: readonly string[]) => words.includes(text) || words.includes(text.toLowerCase())
const signed = (n: number) => (n >= 0 ? `+${n}` : `${n}`)

export interface DeliveryBotConfig {
  disk: string
  adapter: BotDriveAdapter
  store: BotDataStore
  /** The account's own id when the caller knows it; empty: asked of the adapter. */
  selfUid?: string
  onLog?: (text: string, level: BotLogLevel) => void
  now?: () => number
  interval?: Interval
}

export class DeliveryBotEngine {
  private running = false
  private timer: unknown = null
  private readonly seen = new Set<string>()
  private readonly own: OwnMessages
  private readonly lastReqAt = new Map<string, number>()
  private readonly memberSnap = new Map<string, Set<string>>()
  private lastWelcomeAt = 0
  private readonly now: () => number
  private readonly interval: Interval

  constructor(private readonly config: DeliveryBotConfig) {
    this.own = new OwnMessages(config.selfUid ?? '')
    this.now = config.now ?? (() => Date.now())
    this.interval = config.interval ?? WINDOW_INTERVAL
  }

  private get store(): BotDataStore {
    return this.config.store
  }

  private get adapter(): BotDriveAdapter {
    return this.config.adapter
  }

  private log(text: string, level: BotLogLevel): void {
    this.config.onLog?.(text, level)
  }

  isRunning(): boolean {
    return this.running
  }

  /** The account's own id as the bot knows it now. */
  ownId(): string {
    return this.own.selfUid
  }

  async start(): Promise<void> {
    if (this.running) return
    await this.store.init()
    const settings = this.store.settings
    this.running = true
    this.log('自动发货机器人启动', 'success')
    if (!this.own.selfUid) {
      try {
        this.own.selfUid = await this.adapter.selfUid()
      } catch {
        // learnt later from the bot's own messages
      }
    }
    try {
      const ids = await this.adapter.baseline(settings.groupEnabled, settings.pmEnabled)
      for (const id of ids) this.seen.add(id)
      this.log(`已建立基线（${ids.length} 条历史不处理）`, 'info')
    } catch (error) {
      this.log(`基线建立失败: ${messageOf(error)}`, 'warning')
    }
    if (settings.welcomeEnabled) {
      try {
        let watched = 0
        for (const gid of await this.adapter.listGroups()) {
          try {
            this.memberSnap.set(gid, new Set((await this.adapter.listMembers(gid)).map((member) => member.uid)))
            watched++
          } catch {
            // a group whose members cannot be read is skipped
          }
        }
        this.log(`迎新基线：监视 ${watched} 个群`, 'info')
      } catch (error) {
        this.log(`迎新基线失败: ${messageOf(error)}`, 'warning')
      }
    }
    this.lastWelcomeAt = this.now()
    if (!this.running) return
    this.timer = this.interval.set(() => {
      this.tick().catch((error) => this.log(`轮询出错: ${messageOf(error)}`, 'error'))
    }, Math.max(3000, settings.pollIntervalMs))
  }

  stop(): void {
    if (!this.running) return
    this.running = false
    if (this.timer !== null) this.interval.clear(this.timer)
    this.timer = null
    this.log('自动发货机器人已停止', 'info')
  }

  async tick(): Promise<void> {
    if (!this.running) return
    const settings = this.store.settings
    const incoming = await this.adapter.poll(settings.groupEnabled, settings.pmEnabled)
    for (const message of incoming) {
      if (!message.msgId) continue
      // The ids of its own sends are in `seen` too; read back, they still teach the own id.
      if (this.seen.has(message.msgId) && !this.own.sentId(message.msgId)) continue
      this.seen.add(message.msgId)
      if (this.own.isOwn({ convId: message.convId, id: message.msgId, senderUid: message.fromUid, text: message.text })) continue
      if (!message.text.trim()) continue
      await this.handle(message)
    }
    trimToNewest(this.seen)
    if (settings.welcomeEnabled && this.now() - this.lastWelcomeAt >= Math.max(20000, settings.welcomeIntervalMs)) {
      this.lastWelcomeAt = this.now()
      try {
        await this.runWelcome()
      } catch (error) {
        this.log(`迎新出错: ${messageOf(error)}`, 'warning')
      }
    }
  }

  private isSelf(uid: string): boolean {
    return uid !== '' && uid === this.own.selfUid
  }

  /** Sends through the adapter; every id the send answered joins `seen`. */
  private async sending(convId: string, text: string, send: () => Promise<SendResult>): Promise<SendResult> {
    const sent = await this.own.send(convId, text, send)
    for (const id of [sent.msgId, ...(sent.msgIds ?? [])]) if (id) this.seen.add(id)
    return sent
  }

  private sendText(channel: BotChannel, convId: string, text: string, convType?: number): Promise<SendResult> {
    return this.sending(convId, text, () => this.adapter.sendText(channel, convId, text, convType))
  }

  async runWelcome(): Promise<void> {
    const settings = this.store.settings
    for (const gid of await this.adapter.listGroups()) {
      let members: { uid: string; name: string }[]
      try {
        members = await this.adapter.listMembers(gid)
      } catch {
        continue
      }
      const recorded = this.memberSnap.get(gid)
      const current = new Set(members.map((member) => member.uid))
      if (recorded) {
        for (const entry of members) {
          if (!entry.uid || recorded.has(entry.uid) || this.isSelf(entry.uid)) continue
          const { member, created } = this.store.getOrCreateMember(this.config.disk, entry.uid, entry.name)
          const paid = created && settings.joinBonus > 0
          if (paid) this.store.addPoints(member, settings.joinBonus)
          await this.sendText('group', gid, fill(settings.templates.welcome, { name: entry.name || entry.uid }))
          this.log(`迎新 ${entry.name || entry.uid}${paid ? ` +${settings.joinBonus}分` : ''}`, 'success')
        }
      }
      this.memberSnap.set(gid, current)
    }
  }

  async handle(message: IncomingMessage): Promise<void> {
    const settings = this.store.settings
    const text = message.text.trim()
    if (this.isSelf(message.fromUid)) return
    const { member, created } = this.store.getOrCreateMember(this.config.disk, message.fromUid, message.fromName)
    if (created && settings.joinBonus > 0) this.store.addPoints(member, settings.joinBonus)
    if (settings.adminUids.length > 0 && settings.adminUids.includes(message.fromUid)) {
      if (await this.handleAdmin(message, text)) return
    }
    if (member.banned) {
      await this.reply(message, settings.templates.banned)
      this.order(message, member, null, 0, 'banned')
      return
    }
    const now = this.now()
    const last = this.lastReqAt.get(member.id)
    if (last !== undefined && now - last < settings.cooldownMs) return
    this.lastReqAt.set(member.id, now)

    if (isWord(text, CHECKIN_WORDS)) {
      const result = this.store.checkin(member, settings.checkinPoints)
      await this.reply(
        message,
        result.already ? `今天已签到，当前 ${member.points} 积分。` : fill(settings.templates.checkin, { points: result.gained, total: result.total }),
      )
      return
    }
    if (isWord(text, BALANCE_WORDS)) {
      await this.reply(message, fill(settings.templates.balance, { points: member.points, tier: this.store.tierOf(member).name, orders: member.orders }))
      return
    }
    if (isWord(text, HELP_WORDS)) {
      await this.reply(message, settings.templates.help)
      return
    }
    const lower = text.toLowerCase()
    for (const keyword of settings.inviteKeywords) {
      if (keyword && lower.startsWith(keyword.toLowerCase()) && text.length > keyword.length) {
        await this.handleInviteClaim(message, member, text.slice(keyword.length).trim())
        return
      }
    }
    if (isWord(text, MY_CODE_WORDS)) {
      await this.reply(
        message,
        `你的邀请码：${member.inviteCode}（已邀 ${member.inviteCount || 0} 人）。好友进群回复「邀请码 ${member.inviteCode}」你得 ${settings.invitePoints} 积分。`,
      )
      return
    }
    await this.fulfill(message, member, text)
  }

  async handleInviteClaim(message: IncomingMessage, member: BotMember, code: string): Promise<void> {
    const settings = this.store.settings
    if (member.invitedBy) {
      await this.reply(message, '你已认领过邀请人，不能重复～')
      return
    }
    const inviter = this.store.findByInviteCode(code)
    if (!inviter) {
      await this.reply(message, '邀请码无效，请确认后重试。')
      return
    }
    if (inviter.id === member.id) {
      await this.reply(message, '不能填自己的邀请码哦～')
      return
    }
    member.invitedBy = inviter.id
    inviter.inviteCount = (inviter.inviteCount || 0) + 1
    this.store.addPoints(inviter, settings.invitePoints)
    const bonus = settings.inviteeBonus > 0
    if (bonus) this.store.addPoints(member, settings.inviteeBonus)
    await this.reply(
      message,
      bonus
        ? `认领成功！你 +${settings.inviteeBonus} 积分，邀请人 ${inviter.nickname} +${settings.invitePoints} 积分。`
        : `认领成功！邀请人 ${inviter.nickname} +${settings.invitePoints} 积分。`,
    )
    if (this.adapter.notifiesInviter && inviter.uid) {
      await this.sendText('private', inviter.uid, `你邀请的 ${member.nickname} 已认领，+${settings.invitePoints} 积分，当前 ${inviter.points}。`)
    }
    this.log(`邀请认领：${member.nickname} ← ${inviter.nickname}(+${settings.invitePoints})`, 'success')
  }

  /** True when the text was an admin command (answered). */
  async handleAdmin(message: IncomingMessage, text: string): Promise<boolean> {
    const disk = this.config.disk
    const store = this.store
    let match = /^(充值|加分)\s+(\S+)\s+(-?\d+)$/.exec(text)
    if (match) {
      const member = store.findMember(disk, match[2])
      if (!member) return this.answer(message, `未找到会员：${match[2]}`)
      const n = Number(match[3])
      store.addPoints(member, n)
      this.log(`管理员充值 ${member.nickname} ${signed(n)}`, 'success')
      return this.answer(message, `已为 ${member.nickname} ${signed(n)} 积分，当前 ${member.points}。`)
    }
    match = /^上架\s+([\s\S]*)$/.exec(text)
    if (match) {
      const [name = '', triggers = '', price = '', ...payloadParts] = match[1].split('|')
      const payload = payloadParts.join('|').trim()
      if (!name.trim()) return this.answer(message, '格式：上架 名称|触发词,逗号|价格|发货内容')
      const resource = store.upsertResource({
        name: name.trim(),
        keywords: splitList(triggers),
        price: Number(price.trim()) || 0,
        deliveryType: /^https?:\/\//i.test(payload) ? 'link' : 'text',
        payload,
      })
      this.log(`管理员上架 ${resource.name}`, 'success')
      return this.answer(message, `已上架「${resource.name}」，售价 ${resource.price} 积分。`)
    }
    match = /^下架\s+([\s\S]+)$/.exec(text)
    if (match) {
      const name = match[1].trim()
      const resource = store.data.resources.find((candidate) => candidate.name.trim() === name)
      if (!resource) return this.answer(message, `未找到资源：${name}`)
      store.removeResource(resource.id)
      this.log(`管理员下架 ${name}`, 'success')
      return this.answer(message, `已下架「${name}」。`)
    }
    match = /^(会员|设会员)\s+(\S+)\s+(free|vip|svip)$/i.exec(text)
    if (match) {
      const member = store.findMember(disk, match[2])
      if (!member) return this.answer(message, `未找到会员：${match[2]}`)
      store.setTier(member, match[3].toLowerCase())
      return this.answer(message, `已将 ${member.nickname} 设为 ${store.tierOf(member).name}。`)
    }
    match = /^(封禁|解禁)\s+(\S+)$/.exec(text)
    if (match) {
      const member = store.findMember(disk, match[2])
      if (!member) return this.answer(message, `未找到会员：${match[2]}`)
      store.setBanned(member, match[1] === '封禁')
      return this.answer(message, `已${match[1]} ${member.nickname}。`)
    }
    if (/^管理(命令|帮助)?$/.test(text)) {
      return this.answer(
        message,
        ['管理命令：', '充值 <uid/昵称> <分>', '上架 名称|触发词|价格|发货内容', '下架 名称', '会员 <uid/昵称> <free|vip|svip>', '封禁/解禁 <uid/昵称>'].join('\n'),
      )
    }
    return false
  }

  private async answer(message: IncomingMessage, text: string): Promise<true> {
    await this.reply(message, text)
    return true
  }

  private order(message: IncomingMessage, member: BotMember, resource: BotResource | null, pricePaid: number, status: string, extra: { resourceName?: string; note?: string } = {}) {
    this.store.addOrder({
      disk: this.config.disk,
      channel: message.channel,
      memberId: member.id,
      memberName: member.nickname,
      resourceId: resource?.id ?? '',
      resourceName: extra.resourceName ?? resource?.name ?? '',
      pricePaid,
      status,
      ...(extra.note ? { note: extra.note } : {}),
    })
  }

  async fulfill(message: IncomingMessage, member: BotMember, text: string): Promise<void> {
    const store = this.store
    const settings = store.settings
    const { resource, query } = store.matchResource(text)
    if (!resource) {
      if (settings.notFoundLogDemand && query) store.addDemand(member.id, member.nickname, query)
      await this.reply(message, fill(settings.templates.notFound, { query }))
      this.order(message, member, null, 0, 'not_found', { resourceName: query })
      return
    }
    if (resource.membersOnly && member.tier === 'free') {
      await this.reply(message, settings.templates.membersOnly)
      this.order(message, member, resource, 0, 'members_only')
      return
    }
    if (resource.stock === 0) {
      await this.reply(message, settings.templates.outOfStock)
      this.order(message, member, resource, 0, 'out_of_stock')
      return
    }
    store.rollDaily(member)
    if (settings.dailyMax > 0 && member.todayCount >= settings.dailyMax) {
      await this.reply(message, `今日领取已达上限（${settings.dailyMax}），明天再来吧～`)
      return
    }
    const tier = store.tierOf(member)
    const free = tier.dailyFree > 0 && member.todayFreeUsed < tier.dailyFree
    const price = free ? 0 : Math.ceil(resource.price * tier.discount)
    if (price > 0 && !store.deductPoints(member, price)) {
      await this.reply(message, fill(settings.templates.insufficient, { price, points: member.points }))
      this.order(message, member, resource, 0, 'insufficient')
      return
    }
    const delivered = await this.deliver(message, resource, this.buildDelivery(resource, price, member))
    if (delivered) {
      store.decrementStock(resource)
      store.bumpDaily(member, free)
      this.order(message, member, resource, price, 'delivered')
      this.log(`发货成功「${resource.name}」→ ${member.nickname}（-${price}）`, 'success')
      return
    }
    if (price > 0) {
      // The refund takes the price back out of the spend total as well.
      store.addPoints(member, price)
      member.totalSpent = Math.max(0, member.totalSpent - price)
    }
    this.order(message, member, resource, 0, 'failed', { note: '发货失败已退款' })
    await this.reply(message, '发货失败了，积分已退回，请稍后重试或联系群主。')
    this.log(`发货失败「${resource.name}」→ ${member.nickname}（已退款）`, 'error')
  }

  buildDelivery(resource: BotResource, price: number, member: BotMember): string {
    const head = fill(this.store.settings.templates.found, { name: resource.name, price, points: member.points })
    return resource.deliveryType === 'file' ? head : `${head}\n${resource.payload}`
  }

  private async send(channel: BotChannel, message: IncomingMessage, convId: string, resource: BotResource, text: string): Promise<boolean> {
    const convType = channel === message.channel ? message.convType : undefined
    const sent =
      resource.deliveryType === 'file' && resource.fsIds.length > 0
        ? await this.sending(convId, text, () => this.adapter.sendFiles(channel, convId, text, resource.fsIds, resource.name, convType))
        : await this.sendText(channel, convId, text, convType)
    return sent.ok
  }

  async deliver(message: IncomingMessage, resource: BotResource, text: string): Promise<boolean> {
    if (message.channel === 'private') return this.send('private', message, message.convId, resource, text)
    const channel = this.store.settings.deliverChannel
    if ((channel === 'private' || channel === 'auto') && this.adapter.deliversPrivately && message.fromUid) {
      if (await this.send('private', message, message.fromUid, resource, text)) {
        await this.sendText('group', message.convId, `@${message.fromName} 已私信发送「${resource.name}」，请查收～`, message.convType)
        return true
      }
    }
    return this.send('group', message, message.convId, resource, text)
  }

  async reply(message: IncomingMessage, text: string): Promise<void> {
    await this.sendText(message.channel, message.convId, text, message.convType)
  }
}

/** A comma list (ASCII or full-width), each part trimmed, empty parts dropped. */
export function splitList(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((part) => part.trim())
    .filter(Boolean)
}
