// One application-wide event bus for page-to-page signals. Listeners run
// synchronously, in registration order; a failing listener is logged and the
// others still run. The page's bus is checked against the event map in
// appEvents.ts; a bus made without a map takes any name.
import type { AppEvents } from './appEvents'

/** Event name → the values an emit passes. */
export type EventMap = Record<string, any[]>

export type AppEventListener<Args extends any[] = any[]> = (...args: Args) => unknown

interface Registration {
  listener: AppEventListener
  /** The caller's listener when this registration is a `once` wrapper. */
  original?: AppEventListener
}

type Name<M> = Extract<keyof M, string>

export class AppEventBus<M extends { [K in keyof M]: unknown[] } = EventMap> {
  private readonly listeners = new Map<string, Registration[]>()

  /** Adds the listener at the end of the event's list. */
  on<K extends Name<M>>(name: K, listener: AppEventListener<M[K]>): void {
    this.add(name, { listener: listener as AppEventListener })
  }

  /**
   * Removes the first registration of the listener (a `once` registration of
   * it counts too); an unknown listener is ignored.
   */
  off<K extends Name<M>>(name: K, listener: AppEventListener<M[K]>): void {
    const list = this.listeners.get(name)
    if (!list) return
    const index = list.findIndex((r) => r.listener === listener || r.original === listener)
    if (index < 0) return
    list.splice(index, 1)
    if (list.length === 0) this.listeners.delete(name)
  }

  /** Calls the event's listeners with the values, in registration order. */
  emit<K extends Name<M>>(name: K, ...args: M[K]): void {
    const list = this.listeners.get(name)
    if (!list) return
    // A snapshot: listeners added or removed meanwhile take effect next time.
    for (const { listener } of [...list]) {
      try {
        listener(...args)
      } catch (error) {
        console.error('事件回调执行失败 [' + name + ']:', error)
      }
    }
  }

  /** Registers a listener that removes itself after its first call. */
  once<K extends Name<M>>(name: K, listener: AppEventListener<M[K]>): void {
    const registration: Registration = {
      original: listener as AppEventListener,
      listener: (...args: M[K]) => {
        this.removeRegistration(name, registration)
        return listener(...args)
      },
    }
    this.add(name, registration)
  }

  /** Removes every listener of every event. */
  clear(): void {
    this.listeners.clear()
  }

  /** Number of listeners per event name. */
  getStats(): Record<string, number> {
    const stats: Record<string, number> = {}
    for (const [name, list] of this.listeners) stats[name] = list.length
    return stats
  }

  private add(name: string, registration: Registration): void {
    const list = this.listeners.get(name)
    if (list) list.push(registration)
    else this.listeners.set(name, [registration])
  }

  private removeRegistration(name: string, registration: Registration): void {
    const list = this.listeners.get(name)
    const index = list ? list.indexOf(registration) : -1
    if (!list || index < 0) return
    list.splice(index, 1)
    if (list.length === 0) this.listeners.delete(name)
  }
}

export const appEventBus = new AppEventBus<AppEvents>()

/** The promotion page's publishing events. */
export const AUTO_PROMOTION_EVENTS = Object.freeze({
  PUBLISH_START: 'auto-promotion:publish:start',
  PUBLISH_END: 'auto-promotion:publish:end',
  PUBLISH_ERROR: 'auto-promotion:publish:error',
  PUBLISH_RESULT: 'auto-promotion:publish:result',
} as const)
