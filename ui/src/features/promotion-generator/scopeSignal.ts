import { onScopeDispose } from 'vue'

/** A signal aborted when the current effect scope ends: waits resolve, listeners go, late replies are dropped. */
export function scopeSignal(): AbortSignal {
  const controller = new AbortController()
  onScopeDispose(() => controller.abort())
  return controller.signal
}
