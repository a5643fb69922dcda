// A recording stand-in for the native core, for unit tests:
//
//   const ipc = installRecordingIpc()
//   ipc.reply('get_app_directory', () => '/home/u/.local/share/com.lumdra.app')
//   ... code under test ...
//   expect(ipc.calls).toEqual([{ cmd: 'get_app_directory', args: {} }])
//   uninstallRecordingIpc()
import { createListenerRegistry, setIpcForTests, type IpcTransport } from './ipc'

export interface RecordedCall {
  cmd: string
  /** As the core would receive it: JSON round-tripped, undefined keys dropped. */
  args: Record<string, unknown>
}

/** Answers one call; a thrown value (or a rejected promise) rejects it. */
export type Responder = (args: Record<string, unknown>, cmd: string) => unknown

export interface RecordingIpc extends IpcTransport {
  readonly calls: RecordedCall[]
  /** Answers `cmd` with `responder`; unanswered commands resolve with null. */
  reply(cmd: string, responder: Responder): RecordingIpc
  /** Rejects `cmd` with `error`. */
  refuse(cmd: string, error: unknown): RecordingIpc
  /** Delivers a native event to the page-local listeners. */
  emit(event: string, payload: unknown): void
  /** Page-local listeners, of one event or of all. */
  listenerCount(event?: string): number
  /** The recorded calls of one command, their arguments only. */
  argsOf(cmd: string): Record<string, unknown>[]
}

export function createRecordingIpc(): RecordingIpc {
  const registry = createListenerRegistry()
  const responders = new Map<string, Responder>()
  let nextEventId = 1

  // Listening is answered like the core does unless a test says otherwise.
  responders.set('plugin:event|listen', () => nextEventId++)

  const ipc: RecordingIpc = {
    calls: [],
    async invoke(cmd, args = {}) {
      const wire = JSON.parse(JSON.stringify(args)) as Record<string, unknown>
      ipc.calls.push({ cmd, args: wire })
      const responder = responders.get(cmd)
      return responder ? ((await responder(wire, cmd)) ?? null) : null
    },
    listen: (event, handler) => registry.add(event, handler),
    unlisten: (event, id) => registry.remove(event, id),
    reply(cmd, responder) {
      responders.set(cmd, responder)
      return ipc
    },
    refuse(cmd, error) {
      responders.set(cmd, () => {
        throw error
      })
      return ipc
    },
    emit: (event, payload) => registry.emit(event, payload),
    listenerCount: (event) => registry.count(event),
    argsOf: (cmd) => ipc.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  }
  return ipc
}

/** Routes every `invoke` and `listen` of the page code to a new recording double. */
export function installRecordingIpc(): RecordingIpc {
  const ipc = createRecordingIpc()
  setIpcForTests(ipc)
  return ipc
}

export function uninstallRecordingIpc(): void {
  setIpcForTests(null)
}
