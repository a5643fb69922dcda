// The clipboard, write-only for the page.
import { invoke } from './core'

export function writeText(text: string): Promise<void> {
  return invoke<void>('plugin:clipboard-manager|write_text', { text })
}
