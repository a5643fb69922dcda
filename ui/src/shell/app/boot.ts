// Brings the application up, in a fixed order; see `boot`.
import { createPinia, type Pinia } from 'pinia'
import { createApp, type App as VueApp } from 'vue'
import type { Router, RouterHistory } from 'vue-router'
import {
  checkForUpdateSilently,
  createConfigService,
  installConfigService,
  type ConfigServiceLike,
} from '../neighbours'
import { useThemeStore } from '../theme'
import App from './App.vue'
import { BAIDU_REFRESH_MS, XUNLEI_REFRESH_MS, startRefreshTask } from './bootTimers'
import { applyStartDrive } from './driveChoice'
import { inputShortcutsDirective, installInputShortcuts } from './inputShortcuts'
import { createAppRouter } from './router'
import { isMacPlatform } from './textFields'

export interface BootOptions {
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
  /** Settle when each refresh task has armed its timer (with the timer id). */
  refreshTimers: Promise<[ReturnType<typeof setInterval>, ReturnType<typeof setInterval>]>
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
  const config = (options.createConfigService ?? createConfigService)()
  installConfigService(config)

  // 2. Module-level services without native calls (the event bus, the
  // message service and the themes table exist once their modules load).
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
  void applyStartDrive(config)
  void (options.checkForUpdateSilently ?? checkForUpdateSilently)()

  // 10, 11: not awaited.
  const ready = () => config.waitForInitialization()
  const refreshTimers = Promise.all([
    startRefreshTask({
      ready,
      run: () => config.refreshAllBaiduStoken(),
      periodMs: BAIDU_REFRESH_MS,
      firstRunFailure: '⚠️ [Main] 百度 STOKEN 启动刷新失败:',
    }),
    startRefreshTask({
      ready,
      run: () => config.refreshAllXunleiToken(),
      periodMs: XUNLEI_REFRESH_MS,
      firstRunFailure: '⚠️ [Main] 迅雷 token 启动刷新失败:',
    }),
  ])

  // 12.
  app.mount(options.mountTarget ?? '#app')

  const dispose = () => {
    app.unmount()
    removeInputShortcuts()
    removeReloadKeys()
    // Timers armed later are stopped as soon as they exist.
    void refreshTimers.then((timers) => timers.forEach((timer) => clearInterval(timer)))
  }

  return { app, router, pinia, config, refreshTimers, dispose }
}
