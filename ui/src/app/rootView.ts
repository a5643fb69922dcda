// The root view's mount sequence: show the window, suppress the web view's
// own context menu and selection start, then hold and hide the loader.
import { getCurrentWindow } from '../bridge/window'
import { holdStartupLoader } from './startupLoader'
import { isTextField } from './textFields'

export interface RootMountOptions {
  /** Settles when the first screen is drawn (the first route's page rendered). */
  screenReady: Promise<unknown>
  /** The auth view's check; started, not awaited. */
  checkAuth?: () => Promise<unknown>
  doc?: Document
  now?: () => number
  /** When the loader first showed, on the `now` clock; absent: the mount time. */
  shownAt?: number
}

function selectableTarget(target: EventTarget | null): boolean {
  const node = target as Node | null
  const element = node && node.nodeType === 3 ? node.parentElement : (node as HTMLElement | null)
  if (!element || typeof element.closest !== 'function') return false
  // Text fields, and the text inside editable regions, stay selectable.
  return element.isContentEditable === true || isTextField(element)
}

/** Runs the sequence; returns what removes its listeners. `loaded` settles when the loader is gone. */
export function startRootView(options: RootMountOptions): { stop: () => void; loaded: Promise<void> } {
  const doc = options.doc ?? document
  const now = options.now ?? (() => performance.now())
  const start = Math.min(options.shownAt ?? Infinity, now())

  getCurrentWindow()
    .show()
    .catch((error) => console.warn('[App] showWindowSafely failed:', error))

  const onContextMenu = (event: Event) => event.preventDefault()
  const onSelectStart = (event: Event) => {
    if (!selectableTarget(event.target)) event.preventDefault()
  }
  doc.body.addEventListener('contextmenu', onContextMenu, true)
  doc.addEventListener('selectstart', onSelectStart, true)

  void options.checkAuth?.().catch((error) => console.warn('[App] 账号状态检查失败:', error))

  const loaded = holdStartupLoader(options.screenReady, { start, now, doc })

  return {
    loaded,
    stop() {
      doc.body.removeEventListener('contextmenu', onContextMenu, true)
      doc.removeEventListener('selectstart', onSelectStart, true)
    },
  }
}
