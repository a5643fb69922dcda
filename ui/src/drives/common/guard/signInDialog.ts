// The state of one sign-in dialog: fetch a code, poll its status on the
// shared ticker, save the credential on success, answer the open request.
//
// Polls run one at a time: a tick while a poll is in flight does nothing,
// and a reply that arrives after the session changed or reached a final
// status is dropped, so a credential is saved once.
import { reactive } from 'vue'
import { showMessage } from '../../../kit/notices'
import { startManagedInterval, stopManagedInterval } from '../../../bridge/globalTicker'

export type SignInStatus = 'idle' | 'waiting' | 'success' | 'expired' | 'error'

export type { SignInReply } from '../../../bridge/commands'
import type { SignInReply } from '../../../bridge/commands'

export interface SignInFlow {
  pollMs: number
  /** Starts a session; resolves the image address, or rejects with the text to show. */
  start(): Promise<string | null>
  /** One status check of the running session. */
  check(): Promise<SignInReply>
  /** Stores the credential of a successful reply in the slot (null: the active one). */
  save(reply: SignInReply, slotId: number | null): Promise<void>
  /** Texts of this dialog. */
  texts: { failedStart: string; failedStatus: string; failedSave: string; saved: string }
  /** Called with every "waiting" reply. */
  onWaiting?(reply: SignInReply): void
  /** True skips this tick's poll. */
  skipPoll?(): boolean
  /** Forgets the session. */
  reset?(): void
}

export const SUCCESS_CLOSE_MS = 600

export class StartError extends Error {}

export function createSignInDialog(flow: SignInFlow) {
  const state = reactive({
    visible: false,
    status: 'idle' as SignInStatus,
    error: '',
    image: '',
    /** True while a code is being fetched: the dialog then shows only that. */
    loading: false,
    slotId: null as number | null,
  })
  let resolver: ((result: boolean) => void) | null = null
  let pollId: number | null = null
  let session = 0
  let inFlight: number | null = null

  function stopPolling(): void {
    stopManagedInterval(pollId)
    pollId = null
  }

  function finish(result: boolean): void {
    stopPolling()
    session++
    flow.reset?.()
    Object.assign(state, { visible: false, image: '', error: '', status: 'idle', loading: false })
    const answer = resolver
    resolver = null
    answer?.(result)
  }

  function fail(text: string): void {
    stopPolling()
    state.status = 'error'
    state.error = text
  }

  async function save(reply: SignInReply, current: number): Promise<void> {
    stopPolling()
    try {
      await flow.save(reply, state.slotId)
      if (current !== session) return
      state.status = 'success'
      showMessage.success(flow.texts.saved)
      setTimeout(() => {
        if (current === session) finish(true)
      }, SUCCESS_CLOSE_MS)
    } catch (error) {
      if (current !== session) return
      fail(error instanceof Error && error.message ? error.message : flow.texts.failedSave)
    }
  }

  async function poll(): Promise<void> {
    const current = session
    if (inFlight === current || state.status !== 'waiting') return
    if (flow.skipPoll?.()) return
    inFlight = current
    let reply: SignInReply
    try {
      reply = await flow.check()
    } catch {
      // A failed call is ignored; the next tick polls again.
      return
    } finally {
      if (inFlight === current) inFlight = null
    }
    if (current !== session || state.status !== 'waiting' || pollId === null) return
    if (reply.status === 'success' && reply.success !== false) {
      await save(reply, current)
    } else if (reply.status === 'expired') {
      stopPolling()
      state.status = 'expired'
    } else if (reply.status === 'error') {
      fail(typeof reply.message === 'string' && reply.message ? reply.message : flow.texts.failedStatus)
    } else {
      flow.onWaiting?.(reply)
    }
  }

  async function fetchCode(): Promise<void> {
    stopPolling()
    const current = ++session
    flow.reset?.()
    Object.assign(state, { status: 'waiting', error: '', image: '', loading: true })
    try {
      const image = await flow.start()
      if (current !== session) return
      state.loading = false
      state.image = image ?? ''
      pollId = startManagedInterval(() => poll(), flow.pollMs)
    } catch (error) {
      if (current !== session) return
      state.loading = false
      const text = error instanceof StartError || error instanceof Error ? error.message : ''
      fail(text || flow.texts.failedStart)
    }
  }

  /** Shows the dialog for a new request; a pending one is answered false first. */
  function open(_reason: string, slotId?: unknown): Promise<boolean> {
    if (resolver) finish(false)
    state.visible = true
    state.slotId = typeof slotId === 'number' ? slotId : null
    const answer = new Promise<boolean>((resolve) => (resolver = resolve))
    void fetchCode()
    return answer
  }

  return {
    state,
    open,
    cancel: () => finish(false),
    retry: () => fetchCode(),
    /** Stops polling and answers a pending request false (on unmount). */
    dispose: () => finish(false),
  }
}

export type SignInDialog = ReturnType<typeof createSignInDialog>
