// The one store behind the delivery bot and the customer cards: resources,
// members, orders, wishes and the bot settings, kept as one reactive object
// and written to config/bot-data.json (the previous text rotated into
// bot-data.backup.json). The core replaces the file atomically. A file that
// does not parse is kept aside under a name of its own before anything is
// written, so it is never overwritten with defaults.
import { reactive, toRaw } from 'vue'
import { messageOf } from '../bridge/errors'
import { createDirAll, fileExists, getAppDirectory, joinPath, readTextFile, writeTextFile, writeWithBackup } from '../config/files'
import { isPlainObject as isObject } from '../bridge/json'

export type DeliveryType = 'link' | 'text' | 'file'
export type MatchMode = 'contains' | 'equals' | 'prefix'
export type DeliverChannel = 'auto' | 'private' | 'group'
export type OrderStatus = 'delivered' | 'insufficient' | 'out_of_stock' | 'not_found' | 'failed' | 'members_only' | 'banned'

export interface BotResource {
  id: string
  name: string
  keywords: string[]
  category: string
  deliveryType: DeliveryType
  payload: string
  fsIds: string[]
  price: number
  stock: number
  membersOnly: boolean
  enabled: boolean
  hits: number
  createdAt: number
  updatedAt: number
}

export interface BotMember {
  id: string
  disk: string
  uid: string
  nickname: string
  points: number
  tier: string
  totalSpent: number
  orders: number
  banned: boolean
  joinedAt: number
  lastActiveAt: number
  lastCheckinDay: string
  todayDay: string
  todayCount: number
  todayFreeUsed: number
  inviteCode: string
  invitedBy: string
  inviteCount: number
}

export interface BotOrder {
  id: string
  at: number
  disk: string
  channel: 'group' | 'private'
  memberId: string
  memberName: string
  resourceId: string
  resourceName: string
  pricePaid: number
  status: OrderStatus | string
  note?: string
}

export interface BotDemand {
  at: number
  memberId: string
  memberName: string
  text: string
}

export interface BotTier {
  tier: string
  name: string
  discount: number
  dailyFree: number
}

export interface BotTemplates {
  found: string
  notFound: string
  insufficient: string
  membersOnly: string
  outOfStock: string
  checkin: string
  balance: string
  help: string
  welcome: string
  banned: string
}

export interface BotSettings {
  matchMode: MatchMode
  commandPrefixes: string[]
  deliverChannel: DeliverChannel
  pmEnabled: boolean
  groupEnabled: boolean
  pollIntervalMs: number
  cooldownMs: number
  dailyMax: number
  checkinPoints: number
  invitePoints: number
  inviteeBonus: number
  inviteKeywords: string[]
  joinBonus: number
  notFoundLogDemand: boolean
  welcomeEnabled: boolean
  welcomeIntervalMs: number
  adminUids: string[]
  tiers: BotTier[]
  templates: BotTemplates
}

export interface BotData {
  resources: BotResource[]
  members: Record<string, BotMember>
  orders: BotOrder[]
  demands: BotDemand[]
  settings: BotSettings
}

export const DATA_FILE = 'bot-data.json'
export const BACKUP_FILE = 'bot-data.backup.json'
const MAX_ORDERS = 2000
const MAX_DEMANDS = 1000
const SAVE_DELAY_MS = 400
const INVITE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789'
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz'

export const DEFAULT_TEMPLATES: Readonly<BotTemplates> = Object.freeze({
  found: '【{name}】来啦～本次消耗 {price} 积分，剩余 {points} 积分。',
  notFound: '暂时没有「{query}」这个资源哦，已帮你登记，补到会通知～',
  insufficient: '积分不足：需要 {price}，你当前 {points}。可签到或联系群主充值。',
  membersOnly: '该资源仅会员可领，升级会员后即可获取～',
  outOfStock: '这个资源暂时缺货了，稍后再试～',
  checkin: '签到成功 +{points} 积分，当前共 {total} 积分。',
  balance: '你当前 {points} 积分，等级 {tier}，累计 {orders} 单。',
  help: '发送「资源名/编号」即可领取；发「签到」得积分；发「我的积分」查余额；发「我的邀请码」邀请好友双方得分。',
  welcome: '欢迎 {name} 加入～发「帮助」查看玩法，发「签到」领积分；被朋友邀请的话回复「邀请码 对方的码」双方得分。',
  banned: '你已被限制使用本服务。',
})

export function defaultSettings(): BotSettings {
  return {
    matchMode: 'contains',
    commandPrefixes: ['我要', '领取', '/get'],
    deliverChannel: 'auto',
    pmEnabled: true,
    groupEnabled: true,
    pollIntervalMs: 6000,
    cooldownMs: 3000,
    dailyMax: 50,
    checkinPoints: 5,
    invitePoints: 10,
    inviteeBonus: 2,
    inviteKeywords: ['邀请码', '/invite'],
    joinBonus: 10,
    notFoundLogDemand: true,
    welcomeEnabled: true,
    welcomeIntervalMs: 60000,
    adminUids: [],
    tiers: [
      { tier: 'free', name: '普通', discount: 1, dailyFree: 0 },
      { tier: 'vip', name: 'VIP', discount: 0.5, dailyFree: 3 },
      { tier: 'svip', name: 'SVIP', discount: 0, dailyFree: 9999 },
    ],
    templates: { ...DEFAULT_TEMPLATES },
  }
}

function emptyData(): BotData {
  return { resources: [], members: {}, orders: [], demands: [], settings: defaultSettings() }
}


/** What the store needs from outside: the clock, randomness and the save timer. */
export interface StoreEnv {
  now(): number
  random(): number
  setTimer(callback: () => void, ms: number): unknown
  clearTimer(handle: unknown): void
}

const SYSTEM_ENV: StoreEnv = {
  now: () => Date.now(),
  random: () => Math.random(),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export class BotDataStore {
  readonly data: BotData = reactive(emptyData()) as BotData
  /** Where a damaged file was kept aside; empty when none was. */
  damagedCopy = ''
  private loaded = false
  private loading: Promise<void> | null = null
  private file = ''
  private backupFile = ''
  private timer: unknown = null
  /** False until the file on disk is one worth rotating into the backup. */
  private rotate = true

  constructor(private readonly env: StoreEnv = SYSTEM_ENV) {}

  get settings(): BotSettings {
    return this.data.settings
  }

  get isLoaded(): boolean {
    return this.loaded
  }

  /** Reads the file once; a failed read is tried again by the next call. */
  init(): Promise<void> {
    if (this.loaded) return Promise.resolve()
    this.loading ??= this.load().finally(() => {
      this.loading = null
    })
    return this.loading
  }

  private async load(): Promise<void> {
    const folder = await joinPath(await getAppDirectory(), 'config')
    this.file = await joinPath(folder, DATA_FILE)
    this.backupFile = await joinPath(folder, BACKUP_FILE)
    await createDirAll(folder)
    if (await fileExists(this.file)) {
      const text = await readTextFile(this.file)
      let parsed: unknown
      try {
        parsed = JSON.parse(text)
      } catch (error) {
        // Kept aside first: the defaults below must never replace it unseen.
        const aside = await joinPath(folder, `bot-data.damaged-${this.env.now()}.json`)
        await writeTextFile(aside, text)
        this.damagedCopy = aside
        this.rotate = false
        console.warn(`[BotDataStore] ${DATA_FILE} 无法解析，已另存为 ${aside}:`, messageOf(error))
        parsed = {}
      }
      this.applyLoaded(isObject(parsed) ? parsed : {})
    }
    this.loaded = true
  }

  applyLoaded(file: Record<string, unknown>): void {
    const settings = isObject(file.settings) ? file.settings : {}
    const defaults = defaultSettings()
    this.data.resources = Array.isArray(file.resources) ? (file.resources as BotResource[]) : []
    this.data.orders = Array.isArray(file.orders) ? (file.orders as BotOrder[]) : []
    this.data.demands = Array.isArray(file.demands) ? (file.demands as BotDemand[]) : []
    this.data.members = isObject(file.members) ? (file.members as Record<string, BotMember>) : {}
    this.data.settings = {
      ...defaults,
      ...(settings as Partial<BotSettings>),
      tiers: Array.isArray(settings.tiers) && settings.tiers.length > 0 ? (settings.tiers as BotTier[]) : defaults.tiers,
      templates: { ...defaults.templates, ...(isObject(settings.templates) ? (settings.templates as Partial<BotTemplates>) : {}) },
    }
    for (const member of Object.values(this.data.members)) {
      if (!member.inviteCode) member.inviteCode = this.genInviteCode()
      if (typeof member.invitedBy !== 'string') member.invitedBy = ''
      if (typeof member.inviteCount !== 'number') member.inviteCount = 0
    }
  }

  persist(): void {
    if (this.timer !== null) this.env.clearTimer(this.timer)
    this.timer = this.env.setTimer(() => {
      this.timer = null
      this.saveNow().catch((error) => console.error('[BotDataStore] 保存失败:', messageOf(error)))
    }, SAVE_DELAY_MS)
  }

  async saveNow(): Promise<void> {
    if (!this.loaded) return
    const content = JSON.stringify(this.data, null, 2)
    await writeWithBackup({ configFile: this.file, backupFile: this.backupFile, content, rotate: this.rotate })
    this.rotate = true
  }

  updateSettings(partial: Partial<BotSettings>): void {
    Object.assign(this.data.settings, partial)
    this.persist()
  }

  // ---- resources ------------------------------------------------------------

  private suffix(): string {
    let tail = ''
    for (let i = 0; i < 5; i++) tail += BASE36[Math.floor(this.env.random() * 36)]
    return this.env.now().toString(36) + tail
  }

  upsertResource(fields: Partial<BotResource>): BotResource {
    const now = this.env.now()
    const existing = fields.id ? this.data.resources.find((resource) => resource.id === fields.id) : undefined
    if (existing) {
      Object.assign(existing, fields, { updatedAt: now })
      this.persist()
      return existing
    }
    const { id: _ignored, ...rest } = fields
    const resource: BotResource = {
      name: '',
      keywords: [],
      category: '',
      deliveryType: 'link',
      payload: '',
      fsIds: [],
      price: 0,
      stock: -1,
      membersOnly: false,
      enabled: true,
      hits: 0,
      createdAt: now,
      updatedAt: now,
      ...rest,
      id: `res_${this.suffix()}`,
    }
    this.data.resources.unshift(resource)
    this.persist()
    return this.data.resources[0]
  }

  removeResource(id: string): void {
    this.data.resources = this.data.resources.filter((resource) => resource.id !== id)
    this.persist()
  }

  matchResource(textValue: string): { resource: BotResource | null; query: string } {
    let query = textValue.trim()
    const lower = query.toLowerCase()
    const prefix = this.settings.commandPrefixes.find((p) => p !== '' && lower.startsWith(p.toLowerCase()))
    if (prefix) query = query.slice(prefix.length).trim()
    const wanted = query.trim().toLowerCase()
    if (wanted === '') return { resource: null, query }
    const mode = this.settings.matchMode
    const matches = (word: string) => {
      if (mode === 'equals') return wanted === word
      if (mode === 'prefix') return wanted.startsWith(word)
      return wanted.includes(word) || word.includes(wanted)
    }
    const resource =
      this.data.resources.find(
        (candidate) =>
          candidate.enabled &&
          [candidate.name, ...(candidate.keywords ?? [])]
            .map((word) => String(word ?? '').trim().toLowerCase())
            .some((word) => word !== '' && matches(word)),
      ) ?? null
    return { resource, query }
  }

  decrementStock(resource: BotResource): void {
    if (resource.stock > 0) resource.stock -= 1
    resource.hits += 1
    this.persist()
  }

  // ---- members --------------------------------------------------------------

  /** The date part of now in ISO 8601 (UTC). */
  today(): string {
    return new Date(this.env.now()).toISOString().slice(0, 10)
  }

  getOrCreateMember(disk: string, uid: string, nickname?: string): { member: BotMember; created: boolean } {
    const key = `${disk}:${uid}`
    const now = this.env.now()
    let member = this.data.members[key]
    let created = false
    if (!member) {
      created = true
      this.data.members[key] = {
        id: key,
        disk,
        uid,
        nickname: nickname || uid,
        points: 0,
        tier: 'free',
        totalSpent: 0,
        orders: 0,
        banned: false,
        joinedAt: now,
        lastActiveAt: now,
        lastCheckinDay: '',
        todayDay: this.today(),
        todayCount: 0,
        todayFreeUsed: 0,
        inviteCode: this.genInviteCode(),
        invitedBy: '',
        inviteCount: 0,
      }
      member = this.data.members[key]
    } else {
      if (nickname && nickname !== member.nickname) member.nickname = nickname
      if (!member.inviteCode) member.inviteCode = this.genInviteCode()
    }
    member.lastActiveAt = now
    this.rollDaily(member)
    this.persist()
    return { member, created }
  }

  rollDaily(member: BotMember): void {
    const today = this.today()
    if (member.todayDay === today) return
    member.todayDay = today
    member.todayCount = 0
    member.todayFreeUsed = 0
  }

  addPoints(member: BotMember, n: number): void {
    member.points = Math.max(0, member.points + n)
    this.persist()
  }

  deductPoints(member: BotMember, n: number): boolean {
    if (n <= 0) return true
    if (member.points < n) return false
    member.points -= n
    member.totalSpent += n
    this.persist()
    return true
  }

  setTier(member: BotMember, tier: string): void {
    member.tier = tier
    this.persist()
  }

  setBanned(member: BotMember, banned: boolean): void {
    member.banned = banned
    this.persist()
  }

  checkin(member: BotMember, n: number): { already: boolean; gained: number; total: number } {
    const today = this.today()
    if (member.lastCheckinDay === today) return { already: true, gained: 0, total: member.points }
    member.lastCheckinDay = today
    this.addPoints(member, n)
    return { already: false, gained: n, total: member.points }
  }

  tierOf(member: BotMember): BotTier {
    const tiers = this.settings.tiers
    return tiers.find((tier) => tier.tier === member.tier) ?? tiers[0]
  }

  genInviteCode(): string {
    const used = new Set(Object.values(this.data.members).map((member) => member.inviteCode))
    for (let attempt = 0; attempt < 60; attempt++) {
      let code = ''
      for (let i = 0; i < 6; i++) code += INVITE_ALPHABET[Math.floor(this.env.random() * INVITE_ALPHABET.length)]
      if (!used.has(code)) return code
    }
    return `I${this.env.now().toString(36).slice(-5).toUpperCase()}`
  }

  findByInviteCode(code: string): BotMember | null {
    const wanted = code.trim().toUpperCase()
    if (!wanted) return null
    return Object.values(this.data.members).find((member) => String(member.inviteCode ?? '').toUpperCase() === wanted) ?? null
  }

  findMember(disk: string, key: string): BotMember | null {
    const wanted = key.trim()
    if (!wanted) return null
    const direct = this.data.members[`${disk}:${wanted}`]
    if (direct) return direct
    const lower = wanted.toLowerCase()
    return (
      Object.values(this.data.members).find(
        (member) => member.disk === disk && (member.uid === wanted || String(member.nickname ?? '').toLowerCase() === lower),
      ) ?? null
    )
  }

  bumpDaily(member: BotMember, free: boolean): void {
    this.rollDaily(member)
    member.todayCount += 1
    if (free) member.todayFreeUsed += 1
    this.persist()
  }

  // ---- orders and wishes ----------------------------------------------------

  addOrder(fields: Omit<BotOrder, 'id' | 'at'>): BotOrder {
    const order: BotOrder = { ...fields, id: `ord_${this.suffix()}`, at: this.env.now() }
    // A new list rather than a shift of the reactive one: one change, not thousands.
    this.data.orders = [order, ...toRaw(this.data.orders).slice(0, MAX_ORDERS - 1)]
    if (order.status === 'delivered') {
      const member = this.data.members[order.memberId]
      if (member) member.orders += 1
    }
    this.persist()
    return this.data.orders[0]
  }

  addDemand(memberId: string, memberName: string, textValue: string): void {
    this.data.demands = [{ at: this.env.now(), memberId, memberName, text: textValue }, ...toRaw(this.data.demands).slice(0, MAX_DEMANDS - 1)]
    this.persist()
  }

  todayStats(): { orders: number; delivered: number; points: number } {
    const midnight = new Date(this.env.now())
    midnight.setHours(0, 0, 0, 0)
    const stats = { orders: 0, delivered: 0, points: 0 }
    for (const order of this.data.orders) {
      if (order.at < midnight.getTime()) break
      stats.orders += 1
      if (order.status === 'delivered') {
        stats.delivered += 1
        stats.points += order.pricePaid
      }
    }
    return stats
  }
}

let shared: BotDataStore | null = null

/** The process-wide store. */
export function botDataStore(): BotDataStore {
  return (shared ??= new BotDataStore())
}
