// One publish run: the chosen platforms one after another, a pause after each
// success, every failure alerted; a stop ends the step under way through its
// cancel and starts no further platform, and the outcome then says what each
// chosen platform got ("已停止：WordPress 已发布；Twitter 未发布").

import { PLATFORM_ORDER, type PlatformKey } from '../publish/types'
import { messageOf } from '../bridge/errors'

export { PLATFORM_ORDER, type PlatformKey }

export const PUBLISH_PAUSE_MS = 3000
export const FRIENDLY_FAILURE = '操作失败，请重试'
export const PUBLISH_START = 'auto-promotion:publish:start'
export const PUBLISH_END = 'auto-promotion:publish:end'

export interface PublishOutcome {
  ok: boolean
  aborted: boolean
  /** After a stop: what was published and what was not. */
  note?: string
}

export interface PublishRuntimeDeps {
  /** Publishes on one platform, starting no new write once `signal` is aborted; rejects with the platform's message. */
  publish(key: PlatformKey, signal: AbortSignal): Promise<unknown>
  /** Sends the cancel of the platform step under way. */
  cancel(key: PlatformKey): Promise<unknown> | void
  alert(name: string, message: string): void
  emit(event: string): void
  /** Resolves after `ms` or as soon as the run is aborted. */
  wait?(ms: number, signal: AbortSignal): Promise<void>
}

function abortableWait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms)
    function done() {
      clearTimeout(timer)
      signal.removeEventListener('abort', done)
      resolve()
    }
    signal.addEventListener('abort', done)
  })
}

export function createPublishRuntime(deps: PublishRuntimeDeps) {
  let controller: AbortController | undefined
  let running: PlatformKey | undefined
  const wait = deps.wait ?? abortableWait

  /** Aborts the run and cancels the step under way. */
  async function abort() {
    if (!controller || controller.signal.aborted) return
    controller.abort()
    if (running) await deps.cancel(running)
  }

  return {
    isAborted: () => controller?.signal.aborted === true,
    reset() {
      controller = undefined
      running = undefined
    },
    abort,
    /** A run whose caller was stopped (`signal`) publishes nothing; a later stop of the caller aborts it. */
    async run(enabled: (key: PlatformKey) => boolean, signal?: AbortSignal): Promise<PublishOutcome> {
      if (signal?.aborted) return { ok: false, aborted: true }
      const own = new AbortController()
      controller = own
      const follow = () => {
        if (controller === own) void abort()
        else own.abort()
      }
      signal?.addEventListener('abort', follow, { once: true })
      deps.emit(PUBLISH_START)
      const failures: string[] = []
      // What each chosen platform got, for the note after a stop.
      const told: string[] = []
      try {
        for (const platform of PLATFORM_ORDER) {
          if (!enabled(platform.key)) continue
          if (own.signal.aborted) {
            told.push(`${platform.name} 未发布`)
            continue
          }
          console.log(`开始发布到${platform.name}...`)
          running = platform.key
          try {
            await deps.publish(platform.key, own.signal)
            running = undefined
            told.push(`${platform.name} 已发布`)
            if (!own.signal.aborted) await wait(PUBLISH_PAUSE_MS, own.signal)
          } catch (error) {
            running = undefined
            const message = messageOf(error, '') || FRIENDLY_FAILURE
            if (own.signal.aborted) {
              // The step the stop ended says itself how far it got.
              console.warn(`发布到${platform.name}已停止`, message)
              told.push(message.includes(platform.name) ? message : `${platform.name}：${message}`)
              continue
            }
            console.error(`发布到${platform.name}失败`, message)
            failures.push(message)
            told.push(`${platform.name} 发布失败`)
            deps.alert(platform.name, message)
          }
        }
        const aborted = own.signal.aborted
        return { ok: failures.length === 0 && !aborted, aborted, ...(aborted && told.length > 0 ? { note: `已停止：${told.join('；')}` } : {}) }
      } catch (error) {
        deps.alert('发布流程', messageOf(error))
        throw error
      } finally {
        signal?.removeEventListener('abort', follow)
        if (controller === own) controller = undefined
        running = undefined
        deps.emit(PUBLISH_END)
      }
    },
  }
}
