// Native events for page code. The core acknowledges each listener (and
// checks the window's grant); delivery itself stays in the page.
import { invoke } from './core'
import { getIpc, type IpcEvent, type IpcHandler } from './ipc'

export type Event<T> = IpcEvent<T>
export type EventCallback<T> = (event: Event<T>) => void
/** Stops the listener. Never rejects; a second call does nothing. */
export type UnlistenFn = () => Promise<void>

export interface ListenOptions {
  /** Aborting it releases the listener, also while `listen` is still pending. */
  signal?: AbortSignal
}

const released: UnlistenFn = async () => {}

async function releaseNative(event: string, eventId: number): Promise<void> {
  try {
    await invoke('plugin:event|unlisten', { event, eventId })
  } catch (error) {
    console.warn(`[event] unlisten of "${event}" failed:`, error)
  }
}

/**
 * Calls `handler` for every `event` from the native side. Rejects, without
 * registering anything, when the core refuses the listener.
 */
export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const { signal } = options
  if (signal?.aborted) return released
  const ipc = getIpc()
  const eventId = await invoke<number>('plugin:event|listen', { event })
  if (signal?.aborted) {
    await releaseNative(event, eventId)
    return released
  }
  const localId = ipc.listen(event, handler as IpcHandler)
  let done = false
  const unlisten: UnlistenFn = async () => {
    if (done) return
    done = true
    signal?.removeEventListener('abort', onAbort)
    ipc.unlisten(event, localId)
    await releaseNative(event, eventId)
  }
  const onAbort = () => void unlisten()
  signal?.addEventListener('abort', onAbort, { once: true })
  return unlisten
}

/** Like `listen`, for the next `event` only. */
export async function once<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let fired = false
  let stop: UnlistenFn | undefined
  stop = await listen<T>(
    event,
    (e) => {
      if (fired) return
      fired = true
      void stop?.()
      handler(e)
    },
    options,
  )
  if (fired) void stop()
  return stop
}
