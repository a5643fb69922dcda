// The keyword auto-reply bot: watches one group through the drive's watch
// and answers the first enabled rule a new message matches. It knows its
// own replies as every bot does (OwnMessages) and never answers them.
import { messageOf } from '../bridge/errors'
import { WINDOW_INTERVAL, type Interval } from '../bridge/intervals'
import type { KeywordMessage, KeywordWatch } from '../drives/groupContract'
import { OwnMessages } from './ownMessages'

export type MatchType = 'contains' | 'equals' | 'prefix' | 'regex'
export type BotLogLevel = 'info' | 'success' | 'warning' | 'error'

export interface KeywordRule {
  id: string
  enabled: boolean
  keyword: string
  matchType: MatchType | string
  replyText: string
}

export interface KeywordBotConfig {
  watch: KeywordWatch
  /** The account's own id; empty when unknown (learnt from the bot's own replies read back). */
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

// The one group a keyword bot watches, as its own messages name it.
const GROUP = ''

export class KeywordReplyBot {
  private running = false
  private timer: unknown = null
  private readonly handled = new Set<string>()
  private readonly own: OwnMessages
  private readonly rules: KeywordRule[]
  private readonly interval: Interval

  constructor(private readonly config: KeywordBotConfig) {
    this.rules = config.rules.map((rule) => ({ ...rule }))
    this.own = new OwnMessages(config.selfUid)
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
      if (this.own.isOwn({ ...message, convId: GROUP })) continue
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
      const sent = await this.own.send(GROUP, rule.replyText, () => this.config.watch.reply(rule.replyText))
      this.log(sent.ok ? `已回复: ${rule.replyText}` : sent.failure, sent.ok ? 'success' : 'error')
    } catch (error) {
      this.log(`回复异常: ${messageOf(error)}`, 'error')
    }
  }
}
