// What the run controls read of a batch feature's run state. The task
// framework's run state satisfies it, whether it exposes plain reactive
// values or refs.
import type { Ref } from 'vue'

type Value<T> = T | Readonly<Ref<T>>

export interface RunControlsView {
  /** Scanning or executing. */
  readonly isRunning: Value<boolean>
  readonly isScanning: Value<boolean>
  /** Stays true while paused. */
  readonly isExecuting: Value<boolean>
  readonly isPaused: Value<boolean>
  readonly hasScanned: Value<boolean>
  readonly taskCount: Value<number>
}
