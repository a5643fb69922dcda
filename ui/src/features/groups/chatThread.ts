// One chat thread as the chat and private-message panels show it: the
// loaded lines, the user's pending lines, which lines are the user's own
// (by the texts the user sent while the panel lives), polling while shown,
// and sending.
import { computed, onScopeDispose, ref, shallowRef } from 'vue'
import type { ChatLine } from '../../drives/groupContract'
import { messageOf } from '../../bridge/errors'
import { WINDOW_INTERVAL, type Interval } from '../../bridge/intervals'
import { showMessage } from '../../kit/notices'

export const POLL_MS = 4000
export const RELOAD_AFTER_SEND_MS = 800

export interface ShownLine extends ChatLine {
  own: boolean
  pending: boolean
}

export interface ThreadSource {
  load(): Promise<ChatLine[]>
  send(text: string): Promise<{ ok: boolean }>
}

/** The poll's repeating timer, and the one-off reload after a send. */
export interface ThreadTimers extends Interval {
  setTimeout(callback: () => void, ms: number): unknown
}

const WINDOW_TIMERS: ThreadTimers = {
  ...WINDOW_INTERVAL,
  setTimeout: (callback, ms) => setTimeout(callback, ms),
}

export function useChatThread(options: { timers?: ThreadTimers; onLoaded?: () => void } = {}) {
  const timers = options.timers ?? WINDOW_TIMERS
  const lines = ref<ChatLine[]>([])
  const pending = shallowRef<ChatLine[]>([])
  const ownTexts = new Set<string>()
  const ownVersion = ref(0)
  const loading = ref(false)
  const sending = ref(false)
  const source = shallowRef<ThreadSource | null>(null)
  let timer: unknown = null

  const shown = computed<ShownLine[]>(() => {
    void ownVersion.value
    const loadedTexts = new Set(lines.value.map((line) => line.text.trim()))
    const loaded = lines.value.map((line) => ({ ...line, own: ownTexts.has(line.text.trim()), pending: false }))
    const waiting = pending.value
      .filter((line) => !loadedTexts.has(line.text.trim()))
      .map((line) => ({ ...line, own: true, pending: true }))
    return [...loaded, ...waiting]
  })

  async function load(): Promise<void> {
    const current = source.value
    if (!current || loading.value) return
    loading.value = true
    try {
      const loaded = await current.load()
      if (source.value === current) {
        lines.value = loaded
        options.onLoaded?.()
      }
    } catch {
      // the old lines stay
    } finally {
      loading.value = false
    }
  }

  const polling = ref(false)
  function startPolling(): void {
    stopPolling()
    if (!source.value) return
    polling.value = true
    void load()
    timer = timers.set(() => void load(), POLL_MS)
  }

  function stopPolling(): void {
    if (timer !== null) timers.clear(timer)
    timer = null
    polling.value = false
  }

  /** A new conversation (or none): clears the lines and restarts what ran. */
  function setSource(next: ThreadSource | null): void {
    const wasPolling = polling.value
    stopPolling()
    source.value = next
    lines.value = []
    pending.value = []
    if (!next) return
    if (wasPolling) startPolling()
    else void load()
  }

  async function send(text: string, canSend: () => string | null): Promise<boolean> {
    const trimmed = text.trim()
    const current = source.value
    if (!trimmed || sending.value || !current) return false
    const refusal = canSend()
    if (refusal) {
      showMessage.warning(refusal)
      return false
    }
    const line: ChatLine = { id: `local_${Date.now()}`, senderUid: '', senderName: '我', text: trimmed, time: Date.now(), kind: 'text' }
    pending.value = [...pending.value, line]
    ownTexts.add(trimmed)
    ownVersion.value++
    sending.value = true
    const drop = () => {
      pending.value = pending.value.filter((entry) => entry !== line)
    }
    try {
      const sent = await current.send(trimmed)
      if (sent.ok) timers.setTimeout(() => void load(), RELOAD_AFTER_SEND_MS)
      else {
        showMessage.error('发送失败')
        drop()
      }
    } catch (error) {
      showMessage.error(`发送失败：${messageOf(error)}`)
      drop()
    } finally {
      sending.value = false
    }
    return true
  }

  onScopeDispose(stopPolling)

  return { lines, shown, loading, sending, polling, source, load, startPolling, stopPolling, setSource, send }
}

/** Hours and minutes of a line's time; empty when the drive gave none. */
export function clockOf(time: number): string {
  if (!time) return ''
  const at = new Date(time)
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`
}
