// The Twitter publisher's progress lines, written to the console while the page lives.
import { listen } from '../../bridge/event'
import { scopeSignal } from './scopeSignal'

export function usePublishLog() {
  const gone = scopeSignal()
  let started = false

  /** Starts the listener once; the scope's end releases it, also while it is still being set up. */
  async function start() {
    if (started || gone.aborted) return
    started = true
    try {
      await listen<{ level?: string; message?: string }>(
        'twitter-log',
        (event) => {
          const { level = '', message = '' } = event.payload ?? {}
          const line = `[Twitter ${level}] ${message}`
          if (level === 'ERROR') console.error(line)
          else if (level === 'WARN') console.warn(line)
          else if (level === 'DEBUG') console.debug(line)
          else console.log(line)
        },
        { signal: gone },
      )
    } catch (error) {
      console.warn('[Promotion] twitter-log listener failed', error)
    }
  }

  return { start }
}
