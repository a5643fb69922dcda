// Sign-in of the fake Quark-protocol drive: its users, known by their
// `__pus` cookie, each with the root of its tree, and the ids and clock
// every other part of the drive draws from.
import { createHash } from 'node:crypto'
import type { RecordedRequest } from '../common/wire'
import type { FakeDriveConfig } from './records'

export class FakeQuarkSignIn {
  readonly requests: RecordedRequest[] = []
  protected readonly users = new Map<string, string>()
  protected nextId = 1
  protected clock = 1_700_000_000

  constructor(readonly config: FakeDriveConfig) {}

  /**
   * A new id shaped as the drive's fids, share and task ids: 32 lower-case
   * hexadecimal digits. Drawn from a counter, so a run gives the same ids.
   */
  protected id(): string {
    return createHash('md5').update(`${this.config.name}:${this.nextId++}`).digest('hex')
  }

  /** A signed-in user, known by its `__pus` cookie value; answers the user's root fid. */
  addUser(pus: string): string {
    const root = this.id()
    this.users.set(pus, root)
    return root
  }

  rootOf(pus: string): string {
    const root = this.users.get(pus)
    if (!root) throw new Error(`no user ${pus}`)
    return root
  }
}
