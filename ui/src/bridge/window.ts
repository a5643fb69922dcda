// The window plugin's actions on window "main", the page's only window.
import { invoke } from './core'

const call = <T = void>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, args)

export const show = () => call('show')
export const hide = () => call('hide')
export const close = () => call('close')
export const minimize = () => call('minimize')
export const maximize = () => call('maximize')
export const unmaximize = () => call('unmaximize')
/** Maximises or restores, as a double click on the drag region does. */
export const toggleMaximize = () => call('internal_toggle_maximize')
/** Starts moving the window with the pointer; call on a primary-button press. */
export const startDragging = () => call('start_dragging')
export const setFocus = () => call('set_focus')
export const setAlwaysOnTop = (value: boolean) => call('set_always_on_top', { value })
export const isMaximized = () => call<boolean>('is_maximized')

const currentWindow = Object.freeze({
  label: 'main' as const,
  show,
  hide,
  close,
  minimize,
  maximize,
  unmaximize,
  toggleMaximize,
  startDragging,
  setFocus,
  setAlwaysOnTop,
  isMaximized,
})

export type AppWindow = typeof currentWindow

/** The window that holds this page. */
export function getCurrentWindow(): AppWindow {
  return currentWindow
}
