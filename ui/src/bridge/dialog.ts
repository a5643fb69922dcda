// Native message and question boxes and the file pickers. Paths the user
// picks become writable for the fs plugin until the program ends.
import { invoke } from './core'

export type MessageKind = 'info' | 'warning' | 'error'

export interface MessageOptions {
  title?: string
  kind?: MessageKind
}

export interface ConfirmOptions extends MessageOptions {
  okLabel?: string
  cancelLabel?: string
}

export interface DialogFilter {
  name: string
  /** Without the dot: "txt", "xlsx". */
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  directory?: boolean
  multiple?: boolean
  defaultPath?: string
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

export function message(message: string, options: MessageOptions = {}): Promise<void> {
  return invoke<void>('plugin:dialog|message', { message, ...options })
}

/** A box with OK and Cancel; UI code asks through `confirmAction` (./confirm). */
export function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|confirm', { message, ...options })
}

/** A box with Yes and No. */
export function ask(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|ask', { message, ...options })
}

/** The picked path(s), or null when the user cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { ...options })
}

/** The chosen file, or null when the user cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options })
}
