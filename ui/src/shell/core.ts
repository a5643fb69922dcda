// The one way page code calls the native core.
import { getIpc } from './ipc'

export type InvokeArgs = Record<string, unknown>

/**
 * Calls a native command (snake_case name, camelCase argument keys) or a
 * plugin command ("plugin:<plugin>|<command>"). Rejects with the command's
 * error, normally a text.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return getIpc().invoke(cmd, args) as Promise<T>
}

/**
 * Argument and reply types of the program's own commands. A feature module
 * adds its own by augmenting this interface from its folder, e.g.
 * `declare module '../shell/core' { interface Commands { ... } }`;
 * `args: void` marks a command without arguments.
 */
export interface Commands {
  get_app_directory: { args: void; result: string }
  get_app_data_dir: { args: void; result: string }
}

export type CommandName = keyof Commands
export type CommandArgs<K extends CommandName> = Commands[K]['args']
export type CommandResult<K extends CommandName> = Commands[K]['result']

/** `invoke` checked against `Commands`. */
export function command<K extends CommandName>(
  name: K,
  ...args: CommandArgs<K> extends void ? [] : [args: CommandArgs<K>]
): Promise<CommandResult<K>> {
  return invoke<CommandResult<K>>(name, (args[0] ?? {}) as InvokeArgs)
}
