// The one gate of every page that starts a run: no start while one scans,
// executes or is paused, nor while a started run is still setting up (asking
// for a sign-in or a folder) or moving between its drives (the run state is
// idle for a moment then). A double click therefore starts one run.
import { computed, ref, type ComputedRef } from 'vue'
import type { TaskRunState } from './taskRunState'

export interface RunGate {
  /** True when nothing of this page runs. */
  readonly idle: ComputedRef<boolean>
  /** Runs `fn` unless a run is on, holding the gate until it settles; undefined when refused. */
  guard<T>(fn: () => Promise<T>): Promise<T | undefined>
}

export function useRunGate(state: Pick<TaskRunState, 'isRunning'>): RunGate {
  const busy = ref(false)
  const idle = computed(() => !busy.value && !state.isRunning)
  async function guard<T>(fn: () => Promise<T>): Promise<T | undefined> {
    if (!idle.value) return undefined
    busy.value = true
    try {
      return await fn()
    } finally {
      busy.value = false
    }
  }
  return { idle, guard }
}
