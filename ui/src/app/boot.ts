// Brings the application up, in a fixed order; see `boot`.
import { createPinia, type Pinia } from 'pinia'
import { createApp, type App as VueApp } from 'vue'
import type { Router, RouterHistory } from 'vue-router'
import { driveModules } from '../drives/registry'
import { checkForUpdateSilently } from '../bridge/updateClient'
import { getConfigService, installConfigService } from '../config/access'
import type { ConfigServiceLike } from '../config/types'
import { installPostProcessingService } from '../postprocessing/install'
import { useThemeStore } from '../kit/theme'
import App from './App.vue'
import { startRefreshTask } from './bootTimers'
import { STARTED_ATTRIBUTE, loaderGone } from './startupLoader'
import { WINDOW_INTERVAL } from '../bridge/intervals'
import { applyStartDrive } from './driveChoice'
import { inputShortcutsDirective, installInputShortcuts } from './inputShortcuts'
import { createAppRouter } from './router'
import { isMacPlatform } from './textFields'

export interface BootOptions {
  /** The configuration store to install; the page's own store by default. */
  createConfigService?: () => ConfigServiceLike
  checkForUpdateSilently?: () => Promise<void>
  history?: RouterHistory
  /** Where the application mounts. */
  mountTarget?: string | Element
  reload?: () => void
  win?: Window
  doc?: Document
}

export interface BootedApp {
  app: VueApp
  router: Router
  pinia: Pinia
  config: ConfigServiceLike
  /** Settle when each drive's credential renewal has armed its timer (with the timer ids). */
  refreshTimers: Promise<unknown[]>
  /**
   * Settles when the start-up is over: the start drive picked, the update
   * check answered, each renewal's first run done and the loader gone. The
   * html element then carries `data-started`, for whoever waits on the page.
   */
  started: Promise<void>
  /** Unmounts and stops what the boot started; the page itself never does. */
  dispose: () => void
}

/** Ctrl+R, Command+R and F5 reload the page. */
export function installReloadKeys(win: Window, reload: () => void): () => void {
  const onKeydown = (event: KeyboardEvent) => {
    if (((event.ctrlKey || event.metaKey) && event.key === 'r') || event.key === 'F5') {
      event.preventDefault()
      console.log('🔧 刷新应用...')
      reload()
    }
  }
  win.addEventListener('keydown', onKeydown)
  return () => win.removeEventListener('keydown', onKeydown)
}

export function boot(options: BootOptions = {}): BootedApp {
  const win = options.win ?? window
  const doc = options.doc ?? document

  // 1. The configuration store: its first native call opens the page's traffic.
  const config = options.createConfigService ? options.createConfigService() : getConfigService()
  installConfigService(config)

  // 2. Module-level services without native calls (the event bus, the
  // message service and the themes table exist once their modules load);
  // the link workflows' post-processing (its service comes with its first
  // run). The pages' processor builders come with the first page that runs
  // drive code (see the router).
  installPostProcessingService()
  const router = createAppRouter(options.history)

  // 3.
  if (isMacPlatform(win.navigator)) doc.documentElement.classList.add('platform-mac')

  // 4.
  const pinia = createPinia()
  const app = createApp(App)
  app.use(pinia)
  app.use(router)
  app.directive('input-shortcuts', inputShortcutsDirective)

  // 5, 6.
  const removeInputShortcuts = installInputShortcuts(doc)
  const removeReloadKeys = installReloadKeys(win, options.reload ?? (() => win.location.reload()))

  // 7. The saved theme is on the html element before anything renders.
  const theme = useThemeStore(pinia)
  theme.applyTheme(theme.currentTheme)

  // 8, 9: not awaited.
  const startDrive = applyStartDrive(config)
  const updateCheck = (options.checkForUpdateSilently ?? checkForUpdateSilently)()

  // 10, 11: each drive's credential renewal, once the configuration is
  // ready and then on its own timer; not awaited.
  const ready = () => config.waitForInitialization()
  const refreshTimers = Promise.all(
    driveModules().flatMap(({ renewal }) =>
      renewal
        ? [startRefreshTask({ ready, run: () => renewal.run(), periodMs: renewal.periodMs, firstRunFailure: renewal.failure })]
        : [],
    ),
  )

  // 12.
  app.mount(options.mountTarget ?? '#app')

  const started = Promise.allSettled([startDrive, updateCheck, refreshTimers, loaderGone(doc)]).then(() => {
    doc.documentElement.setAttribute(STARTED_ATTRIBUTE, '')
  })

  const dispose = () => {
    app.unmount()
    removeInputShortcuts()
    removeReloadKeys()
    // Timers armed later are stopped as soon as they exist.
    void refreshTimers.then((timers) => timers.forEach((timer) => WINDOW_INTERVAL.clear(timer)))
  }

  return { app, router, pinia, config, refreshTimers, started, dispose }
}
