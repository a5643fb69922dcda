// The application's identity as the core reports it.
import { invoke } from './core'
import { BUILD_VERSION } from './version'

/** The version this UI was built for, shown when the core cannot be asked. */
export const UI_VERSION = BUILD_VERSION

export async function getVersion(): Promise<string> {
  try {
    return await invoke<string>('plugin:app|version')
  } catch {
    return UI_VERSION
  }
}

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name')
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier')
}
