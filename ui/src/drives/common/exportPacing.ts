// Pacing for the folder-tree scanners: a per-worker spacing of requests with
// a back-off that grows on failures, and a limit on requests in flight that
// grows while the drive answers quickly and shrinks when it struggles.
import { sleep } from '../../bridge/globalTicker'

export type Sleep = (ms: number) => Promise<void>

export const realSleep: Sleep = sleep

export interface PacerOptions {
  minDelayMs: number
  maxDelayMs: number
  maxBackoffMs?: number
  now?: () => number
  sleep?: Sleep
  random?: () => number
}

export class RequestPacer {
  readonly minDelayMs: number
  readonly maxDelayMs: number
  readonly maxBackoffMs: number
  private backoff = 0
  private nextAllowed = 0
  private readonly now: () => number
  private readonly sleep: Sleep
  private readonly random: () => number

  constructor(options: PacerOptions) {
    this.minDelayMs = options.minDelayMs
    this.maxDelayMs = options.maxDelayMs
    this.maxBackoffMs = options.maxBackoffMs ?? 30000
    this.now = options.now ?? Date.now
    this.sleep = options.sleep ?? realSleep
    this.random = options.random ?? Math.random
  }

  get backoffMs(): number {
    return this.backoff
  }

  /** Waits for the next allowed time, then sets the one after: a random spacing plus the back-off. */
  async beforeRequest(): Promise<void> {
    const wait = this.nextAllowed - this.now()
    if (wait > 0) await this.sleep(wait)
    const spacing = this.minDelayMs + Math.floor(this.random() * (this.maxDelayMs - this.minDelayMs + 1))
    this.nextAllowed = this.now() + spacing + this.backoff
  }

  onSuccess(): void {
    this.backoff = Math.floor(this.backoff * 0.6)
    if (this.backoff < 500) this.backoff = 0
  }

  onFailure(): void {
    this.backoff = this.backoff === 0 ? 1000 : Math.min(this.backoff * 2, this.maxBackoffMs)
  }
}

export interface SemaphoreTuning {
  /** A success faster than this adds a permit. */
  thresholdMs: number
  /** The failure kind that takes two permits and starts a cool-down. */
  severeKind: string
  coolDownMs: number
  now?: () => number
  sleep?: Sleep
}

/**
 * Permits for requests in flight. `permits` counts the free ones; a failure
 * shrinks free plus in flight towards `min`, a fast success grows it up to
 * `max`.
 */
export class AdaptiveSemaphore {
  private free: number
  private inFlight = 0
  private coolUntil = 0
  private readonly waiters: (() => void)[] = []
  private readonly now: () => number
  private readonly sleep: Sleep

  constructor(
    permits: number,
    readonly min: number,
    readonly max: number,
    private readonly tuning: SemaphoreTuning,
  ) {
    this.free = permits
    this.now = tuning.now ?? Date.now
    this.sleep = tuning.sleep ?? realSleep
  }

  get permits(): number {
    return this.free
  }

  get active(): number {
    return this.inFlight
  }

  async acquire(): Promise<void> {
    for (let wait = this.coolUntil - this.now(); wait > 0; wait = this.coolUntil - this.now()) await this.sleep(wait)
    if (this.free > 0) {
      this.free--
      this.inFlight++
      return
    }
    await new Promise<void>((granted) => this.waiters.push(granted))
  }

  release(): void {
    this.inFlight = Math.max(0, this.inFlight - 1)
    this.free++
    this.wake()
  }

  onSuccess(latencyMs: number): void {
    if (latencyMs < this.tuning.thresholdMs && this.free + this.inFlight < this.max) {
      this.free++
      this.wake()
    }
  }

  onFailure(kind: string): void {
    const severe = kind === this.tuning.severeKind
    const k = severe ? 2 : 1
    this.free = Math.max(0, Math.max(this.min, this.free + this.inFlight - k) - this.inFlight)
    if (severe) this.coolUntil = this.now() + this.tuning.coolDownMs
  }

  // A waiter takes a free permit over to its request.
  private wake(): void {
    while (this.free > 0 && this.waiters.length > 0) {
      this.free--
      this.inFlight++
      this.waiters.shift()!()
    }
  }
}
