// One publish run: the chosen platforms one after another, a pause after each
// success, every failure alerted; a stop ends the step under way through its
// cancel and starts no further platform, and the outcome then says what each
// chosen platform got ("已停止：WordPress 已发布；Twitter 未发布"). Each run's
// start and end events carry the run they belong to (`RunId`), so the end of a
// stopped run that comes late is told from the end of the run after it.

import { PLATFORM_ORDER, type PlatformKey } from '../publish/types'
import { messageOf } from '../bridge/errors'

export { PLATFORM_ORDER, type PlatformKey }

export const PUBLISH_PAUSE_MS = 3000
export const FRIENDLY_FAILURE = '操作失败，请重试'
export const PUBLISH_START = 'auto-promotion:publish:start'
export const PUBLISH_END = 'auto-promotion:publish:end'

/** Which page run an event belongs to; the page heeds only its current run's events. */
export type RunId = number

export interface PublishOutcome {
  ok: boolean
  aborted: boolean
  /** After a stop: what was published and what was not. */
  note?: string
  /** After a stop: the platforms whose step succeeded. */
  published?: PlatformKey[]
}

export interface PublishRuntimeDeps {
  /** Publishes on one platform, starting no new write once `signal` is aborted; rejects with the platform's message. */
  publish(key: PlatformKey, signal: AbortSignal): Promise<unknown>
  /** Sends the cancel of the platform step under way. */
  cancel(key: PlatformKey): Promise<unknown> | void
  alert(name: string, message: string): void
  emit(event: string, run: RunId): void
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

/** The "已停止：" note of a run stopped before it published on any of `names`. */
export function notPublishedNote(names: readonly string[]): string {
  return `已停止：${names.map((name) => `${name} 未发布`).join('；')}`
}

/** One run's own controller and the platform step it has under way. */
interface Run {
  controller: AbortController
  step?: PlatformKey
}

export function createPublishRuntime(deps: PublishRuntimeDeps) {
  // The run a stop reaches; a stopped run that goes on meanwhile keeps its own record.
  let current: Run | undefined
  const wait = deps.wait ?? abortableWait

  async function abortRun(run: Run) {
    if (run.controller.signal.aborted) return
    run.controller.abort()
    if (run.step) await deps.cancel(run.step)
  }

  return {
    isAborted: () => current?.controller.signal.aborted === true,
    reset() {
      current = undefined
    },
    /** Aborts the current run and cancels the step under way. */
    abort: async () => {
      if (current) await abortRun(current)
    },
    /** A run whose caller was stopped (`signal`) publishes nothing; a later stop of the caller aborts it. */
    async run(enabled: (key: PlatformKey) => boolean, signal?: AbortSignal, id: RunId = 0): Promise<PublishOutcome> {
      if (signal?.aborted) return { ok: false, aborted: true }
      const own: Run = { controller: new AbortController() }
      const aborted = own.controller.signal
      current = own
      const follow = () => void abortRun(own)
      signal?.addEventListener('abort', follow, { once: true })
      deps.emit(PUBLISH_START, id)
      const failures: string[] = []
      // What each chosen platform got, for the note after a stop.
      const told: string[] = []
      const published: PlatformKey[] = []
      try {
        for (const platform of PLATFORM_ORDER) {
          if (!enabled(platform.key)) continue
          if (aborted.aborted) {
            told.push(`${platform.name} 未发布`)
            continue
          }
          console.log(`开始发布到${platform.name}...`)
          own.step = platform.key
          try {
            await deps.publish(platform.key, aborted)
            own.step = undefined
            told.push(`${platform.name} 已发布`)
            published.push(platform.key)
            if (!aborted.aborted) await wait(PUBLISH_PAUSE_MS, aborted)
          } catch (error) {
            own.step = undefined
            const message = messageOf(error, '') || FRIENDLY_FAILURE
            if (aborted.aborted) {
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
        const stopped = aborted.aborted
        if (!stopped) return { ok: failures.length === 0, aborted: false }
        return { ok: false, aborted: true, ...(told.length > 0 ? { note: `已停止：${told.join('；')}` } : {}), published }
      } catch (error) {
        deps.alert('发布流程', messageOf(error))
        throw error
      } finally {
        signal?.removeEventListener('abort', follow)
        own.step = undefined
        if (current === own) current = undefined
        deps.emit(PUBLISH_END, id)
      }
    },
  }
}
