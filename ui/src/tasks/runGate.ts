// Whether a batch page may start a run: never while one scans, executes or
// is paused, nor while a started run is still setting up or moving between
// its drives (the run state is idle for a moment then).
import { computed, ref, type ComputedRef } from 'vue'
import type { TaskRunState } from './taskRunState'

export interface RunGate {
  /** True when nothing of this page runs. */
  readonly idle: ComputedRef<boolean>
  /** Runs `fn` unless a run is on, holding the gate until it settles. */
  guard(fn: () => Promise<void>): Promise<void>
}

export function useRunGate(state: Pick<TaskRunState, 'isRunning'>): RunGate {
  const busy = ref(false)
  const idle = computed(() => !busy.value && !state.isRunning)
  async function guard(fn: () => Promise<void>): Promise<void> {
    if (!idle.value) return
    busy.value = true
    try {
      await fn()
    } finally {
      busy.value = false
    }
  }
  return { idle, guard }
}
