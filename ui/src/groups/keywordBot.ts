// The keyword auto-reply bot: watches one group through the drive's watch
// and answers the first enabled rule a new message matches. Its own
// replies are recorded by id and never answered; their sender teaches it
// the account's own id when it was not known.
import { messageOf } from '../bridge/errors'
import type { KeywordMessage, KeywordWatch } from '../drives/groupContract'

export type MatchType = 'contains' | 'equals' | 'prefix' | 'regex'
export type BotLogLevel = 'info' | 'success' | 'warning' | 'error'

export interface KeywordRule {
  id: string
  enabled: boolean
  keyword: string
  matchType: MatchType | string
  replyText: string
}

export interface Interval {
  set(callback: () => void, ms: number): unknown
  clear(handle: unknown): void
}

export const WINDOW_INTERVAL: Interval = {
  set: (callback, ms) => setInterval(callback, ms),
  clear: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}

export interface KeywordBotConfig {
  watch: KeywordWatch
  /** The account's own id; empty when unknown (learnt from the bot's own replies). */
  selfUid: string
  rules: KeywordRule[]
  replyHistoryOnStart?: boolean
  pollIntervalMs?: number
  onLog?: (text: string, level: BotLogLevel) => void
  onMessage?: (message: KeywordMessage) => void
  interval?: Interval
}

/** Whether a rule matches a trimmed, non-empty text (case-sensitive). */
export function ruleMatches(rule: Pick<KeywordRule, 'keyword' | 'matchType'>, text: string): boolean {
  if (!rule.keyword) return false
  switch (rule.matchType) {
    case 'equals':
      return text === rule.keyword
    case 'prefix':
      return text.startsWith(rule.keyword)
    case 'regex':
      try {
        return new RegExp(rule.keyword).test(text)
      } catch {
        return false
      }
    default:
      return text.includes(rule.keyword)
  }
}

export class KeywordReplyBot {
  private running = false
  private timer: unknown = null
  private readonly handled = new Set<string>()
  private readonly sent = new Set<string>()
  private selfUid: string
  private readonly rules: KeywordRule[]
  private readonly interval: Interval

  constructor(private readonly config: KeywordBotConfig) {
    this.rules = config.rules.map((rule) => ({ ...rule }))
    this.selfUid = config.selfUid
    this.interval = config.interval ?? WINDOW_INTERVAL
  }

  private log(text: string, level: BotLogLevel): void {
    this.config.onLog?.(text, level)
  }

  isRunning(): boolean {
    return this.running
  }

  async start(): Promise<void> {
    if (this.running) return
    const { watch } = this.config
    this.running = true
    this.log(watch.startLog, 'success')
    if (!this.config.replyHistoryOnStart) {
      try {
        const baseline = await watch.baseline()
        for (const id of baseline.ids) this.handled.add(id)
        this.log(baseline.log, 'info')
      } catch (error) {
        this.log(`基线拉取失败: ${messageOf(error)}`, 'warning')
      }
    }
    if (!this.running) return
    this.timer = this.interval.set(() => void this.tick(), watch.intervalMs(this.config.pollIntervalMs))
  }

  stop(): void {
    if (!this.running) return
    this.running = false
    if (this.timer !== null) this.interval.clear(this.timer)
    this.timer = null
    this.log(this.config.watch.stopLog, 'info')
  }

  async tick(): Promise<void> {
    if (!this.running) return
    let messages: KeywordMessage[]
    try {
      messages = await this.config.watch.read((id) => this.handled.has(id))
    } catch (error) {
      this.log(`轮询出错: ${messageOf(error)}`, 'error')
      return
    }
    for (const message of messages) {
      if (!message.id || this.handled.has(message.id)) continue
      this.handled.add(message.id)
      // The bot's own reply: never answered, and its sender is this account.
      if (this.sent.has(message.id)) {
        if (!this.selfUid) this.selfUid = message.senderUid
        continue
      }
      if (this.selfUid && message.senderUid === this.selfUid) continue
      await this.handleMessage(message)
    }
  }

  async handleMessage(message: KeywordMessage): Promise<void> {
    const text = message.text.trim()
    if (!text) return
    this.config.onMessage?.(message)
    const rule = this.rules.find((candidate) => candidate.enabled && ruleMatches(candidate, text))
    if (!rule) return
    this.log(this.config.watch.hitLog(rule.keyword, { ...message, text }), 'info')
    if (!rule.replyText) return
    try {
      const sent = await this.config.watch.reply(rule.replyText)
      if (sent.msgId) this.sent.add(sent.msgId)
      this.log(sent.ok ? `已回复: ${rule.replyText}` : sent.failure, sent.ok ? 'success' : 'error')
    } catch (error) {
      this.log(`回复异常: ${messageOf(error)}`, 'error')
    }
  }
}
