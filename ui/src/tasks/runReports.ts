// What runs report as data beside their log text: progress with the run it
// belongs to, and the kind of a log line.

/** A run's counts so far; `runId` tells one run's reports from another's. */
export interface RunProgress<Counts extends object> {
  runId: string
  counts: Counts
}

/**
 * "detail": a line of the run's inner workings, kept in the console and left
 * out of the task log a user reads; "step": every other line.
 */
export type LogKind = 'step' | 'detail'

let runs = 0

/** An id for one run, unique while the application runs. */
export function newRunId(): string {
  runs += 1
  return `run-${runs}`
}
