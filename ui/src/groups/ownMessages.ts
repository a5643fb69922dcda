// What a bot sent, and how it knows its own messages when it reads them
// back: by the id a send answered, or, while the account's own id is not
// known (no user id in the credential) and a send answered no id, by its
// text in the conversation it went to, each send matched once. An own
// message read back teaches the account's own id; from then on every
// message of that sender is the bot's own.
import type { SendResult } from '../drives/groupContract'

const CAP = 5000
const KEEP = 2500

const textKey = (convId: string, text: string) => `${convId}\n${text.trim()}`

/** Keeps the most recently added entries once a cap is passed. */
export function trimToNewest<T>(entries: Set<T> | Map<T, unknown>, cap = CAP, keep = KEEP): void {
  if (entries.size <= cap) return
  const stale = [...entries.keys()].slice(0, entries.size - keep)
  for (const key of stale) entries.delete(key)
}

/** A message as a bot reads it back. */
export interface ReadMessage {
  convId: string
  id: string
  senderUid: string
  text: string
}

export class OwnMessages {
  private readonly ids = new Set<string>()
  /** Conversation and text of sent messages not yet read back → how many. */
  private readonly texts = new Map<string, number>()

  constructor(private selfId = '') {}

  /** The account's own id as known now; empty while unknown. */
  get selfUid(): string {
    return this.selfId
  }

  set selfUid(uid: string) {
    this.selfId = uid
  }

  /** Whether the send answered this id. */
  sentId(id: string): boolean {
    return this.ids.has(id)
  }

  /**
   * Sends `text` to `convId` through `send` and records it: the text before
   * the send (a poll may read the message back before the send answers),
   * then every id the send answered; a refused send's text is taken back.
   */
  async send<R extends Pick<SendResult, 'ok' | 'msgId' | 'msgIds'>>(convId: string, text: string, send: () => Promise<R>): Promise<R> {
    const key = text.trim() ? textKey(convId, text) : ''
    if (key) this.texts.set(key, (this.texts.get(key) ?? 0) + 1)
    let sent: R | null = null
    try {
      sent = await send()
      for (const id of [sent.msgId, ...(sent.msgIds ?? [])]) if (id) this.ids.add(id)
      return sent
    } finally {
      if (key && !sent?.ok) this.take(key)
      trimToNewest(this.ids)
      trimToNewest(this.texts)
    }
  }

  /** Whether `message` is the bot's own; an own message read back teaches the own id. */
  isOwn(message: ReadMessage): boolean {
    if (this.ids.has(message.id)) {
      this.learn(message.senderUid)
      return true
    }
    if (this.selfId) return message.senderUid !== '' && message.senderUid === this.selfId
    const key = textKey(message.convId, message.text)
    if (!this.texts.has(key)) return false
    this.take(key)
    this.learn(message.senderUid)
    return true
  }

  private take(key: string): void {
    const left = (this.texts.get(key) ?? 0) - 1
    if (left > 0) this.texts.set(key, left)
    else this.texts.delete(key)
  }

  private learn(uid: string): void {
    if (!this.selfId && uid) this.selfId = uid
  }
}
