// Hands addresses and files to the system's default handlers. Refusals
// reject with "Not allowed to open url <url>" / "Not allowed to open path <path>".
import { invoke } from './core'

/** http, https, mailto and tel addresses only. */
export function openUrl(url: string | URL): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url: String(url) })
}

export function openPath(path: string): Promise<void> {
  return invoke<void>('plugin:opener|open_path', { path })
}

/** Shows the file manager with the item selected. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path })
}
