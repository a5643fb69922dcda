// What the injected page scripts change on the window.
import type { WebkitIpc } from './ipc'

declare global {
  interface Window {
    /** Defined by the native bridge script inside the application window. */
    readonly __LUMDRA_IPC__?: WebkitIpc
    /**
     * The dialog page script makes this asynchronous: the promise resolves
     * to the user's answer. Ask through `confirmAction` instead.
     */
    confirm(message?: string): Promise<boolean>
  }
  /** See `Window.confirm`. */
  function confirm(message?: string): Promise<boolean>
}

export {}
