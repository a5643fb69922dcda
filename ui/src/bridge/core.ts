// The one way page code calls the native core.
import { getIpc } from './ipc'

export type InvokeArgs = Record<string, unknown>

/**
 * Calls a plugin command ("plugin:<plugin>|<command>") or, untyped, a native
 * command; the program's own commands go through `command`. Rejects with the
 * command's error, normally a text.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return getIpc().invoke(cmd, args) as Promise<T>
}

// The typed road for the program's own commands.
export {
  command,
  COMMANDS,
  isCommandName,
  type Commands,
  type CommandName,
  type CommandArgs,
  type CommandResult,
} from './commands'
