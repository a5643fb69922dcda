// A message channel from a native command back to the page: passed as a
// command argument, it travels as "__CHANNEL__:<id>", and the core sends
// each message as a native event of that name. Delivery needs no listener
// grant; messages arrive in the order they were sent.
import { getIpc } from './ipc'

export const CHANNEL_PREFIX = '__CHANNEL__:'

let nextId = 1

export class Channel<T = unknown> {
  readonly id: number
  private readonly name: string
  private listenerId: number | null

  constructor(onmessage: (message: T) => void) {
    this.id = nextId++
    this.name = CHANNEL_PREFIX + this.id
    this.listenerId = getIpc().listen(this.name, (event) => onmessage(event.payload as T))
  }

  /** Stops delivery; later messages are dropped. A second call does nothing. */
  close(): void {
    if (this.listenerId === null) return
    getIpc().unlisten(this.name, this.listenerId)
    this.listenerId = null
  }

  toJSON(): string {
    return this.name
  }
}
