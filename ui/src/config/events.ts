// The store's account events ("disk:*") and its change notices: the views'
// version counter and the `subscribe` listeners, both raised on every
// account or current-drive change.
import { ref } from 'vue'
import type { ConfigEventListener } from './types'

/** The store's account events; anything built from a slot's credential may be stale after one. */
export const ACCOUNT_EVENTS = ['disk:login', 'disk:credential_updated', 'disk:logout', 'disk:slot_switch', 'disk:slot_login', 'disk:slot_logout'] as const

export class ConfigEvents {
  /** Raised on every account change; reading slots registers on it. */
  readonly version = ref(0)
  private readonly listeners = new Map<string, ConfigEventListener[]>()
  private readonly changeListeners = new Set<() => void>()

  on(event: string, listener: ConfigEventListener): void {
    const list = this.listeners.get(event) ?? []
    list.push(listener)
    this.listeners.set(event, list)
  }

  off(event: string, listener: ConfigEventListener): void {
    const list = this.listeners.get(event)
    const index = list?.indexOf(listener) ?? -1
    if (list && index >= 0) list.splice(index, 1)
  }

  /** Runs the event's listeners in registration order; one that throws is logged, the rest still run. */
  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(payload)
      } catch (error) {
        console.error('[ConfigService] event listener failed: ' + event, error)
      }
    }
  }

  subscribe(listener: () => void): () => void {
    this.changeListeners.add(listener)
    return () => this.changeListeners.delete(listener)
  }

  /** Tells the subscribers that something they show changed. */
  notify(): void {
    for (const listener of [...this.changeListeners]) {
      try {
        listener()
      } catch (error) {
        console.error('[ConfigService] change listener failed:', error)
      }
    }
  }

  /** An account changed: views recompute and subscribers hear of it. */
  accountsChanged(): void {
    this.version.value++
    this.notify()
  }

  /** Registers the reader on the account version. */
  track(): void {
    void this.version.value
  }
}
