/// <reference types="node" />
// For integration tests under Node: carries `invoke` to a real core,
// `lumdra-cmd --serve` in a child process (JSON lines {id, cmd, args} in,
// {id, ok, value} replies and {event, payload} lines out).
//
//   const core = await startServeTransport(buildDir)
//   setIpcForTests(core.transport)
//   ...
//   setIpcForTests(null); await core.stop()
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { createListenerRegistry, type IpcTransport } from '../../ipc'

/** LUMDRA_BUILD_DIR, else the repository's build folder. */
export function buildDirFromEnv(): string {
  return resolve(process.env.LUMDRA_BUILD_DIR ?? fileURLToPath(new URL('../../../../../build', import.meta.url)))
}

export function commandHostPath(buildDir = buildDirFromEnv()): string {
  return join(buildDir, 'lumdra-cmd')
}

export function hasCommandHost(buildDir = buildDirFromEnv()): boolean {
  return existsSync(commandHostPath(buildDir))
}

export interface ServeCore {
  transport: IpcTransport
  /**
   * The transport as a page's event code uses it: the command host delivers
   * every event, so the event plugin's listen and unlisten are answered here.
   */
  pageTransport: IpcTransport
  /** Lines the child wrote to stderr so far. */
  readonly stderr: string[]
  /** Ends stdin, waits for the child (killing it after `graceMs`), removes its folder. */
  stop(graceMs?: number): Promise<void>
}

interface Waiting {
  resolve(value: unknown): void
  reject(error: unknown): void
}

export async function startServeTransport(
  buildDir = buildDirFromEnv(),
  env: Record<string, string> = {},
  /** Leading arguments, e.g. ["--endpoints", FILE]. */
  args: string[] = [],
): Promise<ServeCore> {
  // An application folder of its own, so nothing of the user's is touched.
  const home = mkdtempSync(join(tmpdir(), 'lumdra-serve-'))
  const child: ChildProcess = spawn(commandHostPath(buildDir), [...args, '--serve'], {
    env: { ...process.env, XDG_DATA_HOME: home, HOME: home, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  const registry = createListenerRegistry()
  const waiting = new Map<number, Waiting>()
  const stderr: string[] = []
  let nextId = 1
  let ended: string | null = null

  const exited = new Promise<void>((done) => {
    child.once('exit', (code, signal) => {
      ended = `lumdra-cmd ended (${signal ?? code})`
      for (const call of waiting.values()) call.reject(ended)
      waiting.clear()
      done()
    })
  })
  await new Promise<void>((ready, failed) => {
    child.once('spawn', ready)
    child.once('error', failed)
  })

  createInterface({ input: child.stderr! }).on('line', (line) => stderr.push(line))
  createInterface({ input: child.stdout! }).on('line', (line) => {
    let message: { id?: unknown; ok?: unknown; value?: unknown; event?: unknown; payload?: unknown }
    try {
      message = JSON.parse(line)
    } catch {
      stderr.push(`(unreadable stdout line) ${line}`)
      return
    }
    if (typeof message.event === 'string') {
      registry.emit(message.event, message.payload ?? null)
      return
    }
    const call = typeof message.id === 'number' ? waiting.get(message.id) : undefined
    if (!call) return
    waiting.delete(message.id as number)
    if (message.ok === true) call.resolve(message.value ?? null)
    else call.reject(message.value)
  })

  const transport: IpcTransport = {
    invoke(cmd, args = {}) {
      if (ended) return Promise.reject(ended)
      const id = nextId++
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject })
        child.stdin!.write(`${JSON.stringify({ id, cmd, args })}\n`)
      })
    },
    listen: (event, handler) => registry.add(event, handler),
    unlisten: (event, id) => registry.remove(event, id),
  }

  let nextListener = 1
  const pageTransport: IpcTransport = {
    invoke: (cmd, args) =>
      cmd === 'plugin:event|listen'
        ? Promise.resolve(nextListener++)
        : cmd === 'plugin:event|unlisten'
          ? Promise.resolve(null)
          : transport.invoke(cmd, args),
    listen: transport.listen,
    unlisten: transport.unlisten,
  }

  return {
    transport,
    pageTransport,
    stderr,
    async stop(graceMs = 5000) {
      if (!ended) {
        child.stdin!.end()
        // The host waits for calls in flight; one that never ends is cut short.
        const timer = setTimeout(() => child.kill('SIGKILL'), graceMs)
        await exited
        clearTimeout(timer)
      }
      rmSync(home, { recursive: true, force: true })
    },
  }
}
