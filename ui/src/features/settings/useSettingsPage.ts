// The decisions of the settings page: the tab, the browser form with its
// detection, the version and the update check.
import { reactive, ref } from 'vue'
import { invoke } from '../../bridge/core'
import { announceUpdate, checkForUpdate, getRuntimeVersion } from '../../bridge/updateClient'
import { type ConfigServiceLike } from '../../config/types'
import type { DiskType } from '../../config/driveIds'
import { getConfigService } from '../../config/access'
import type { ConfigService } from '../../config/ConfigService'
import { confirmService, type ConfirmService } from '../../config/confirmService'
import { isPlainObject } from '../../config/merge'
import { BUILD_VERSION } from '../../bridge/version'
import { tabFromQuery, diskFromQuery, type SettingsTabId } from './tabs'
import { messageOf } from '../../bridge/errors'

export const BUILT_IN_VERSION = BUILD_VERSION

export interface BrowserForm {
  browserType: 'edge' | 'chrome'
  edgeExecutablePath: string
  userDataDir: string
  profile: string
  windowVisible: boolean
}

export interface SettingsPageOptions {
  config?: ConfigService
  confirm?: ConfirmService
  /** Route query: `tab` and `disk`. */
  query?: Record<string, unknown>
}

export function useSettingsPage(options: SettingsPageOptions = {}) {
  const config = options.config ?? getConfigService()
  const dialogs = options.confirm ?? confirmService
  const activeTab = ref<SettingsTabId>('account')
  const browser = reactive<BrowserForm>({
    browserType: 'edge',
    edgeExecutablePath: '',
    userDataDir: '',
    profile: 'Default',
    windowVisible: false,
  })
  const detectedPath = ref('')
  const version = ref(BUILT_IN_VERSION)
  const checkingUpdate = ref(false)
  const savingBrowser = ref(false)

  /** Selects the tab and drive the query names. */
  function applyQuery(query: Record<string, unknown> = {}): void {
    activeTab.value = tabFromQuery(query.tab)
    const disk: DiskType | null = diskFromQuery(query.disk)
    if (disk) (config as ConfigServiceLike).setCurrentDiskType(disk)
  }

  async function detectBrowser(): Promise<void> {
    try {
      const found = await invoke<unknown>('detect_browser_path', { browserType: browser.browserType })
      if (!Array.isArray(found) || typeof found[0] !== 'string') throw new Error('检测结果无效')
      browser.edgeExecutablePath = found[0]
      if (typeof found[1] === 'string') browser.userDataDir = found[1]
      detectedPath.value = found[0]
    } catch (error) {
      console.warn('[Settings] 浏览器检测失败:', messageOf(error) || error)
      detectedPath.value = ''
    }
  }

  async function loadBrowserSettings(): Promise<void> {
    try {
      await config.waitForInitialization()
      const features = config.getFeatureSettings()
      const material = isPlainObject(features.aiMaterial) ? features.aiMaterial : {}
      const stored = isPlainObject(material.browserAutomation) ? material.browserAutomation : {}
      browser.browserType = stored.browserType === 'chrome' ? 'chrome' : 'edge'
      browser.edgeExecutablePath = typeof stored.edgeExecutablePath === 'string' ? stored.edgeExecutablePath : ''
      browser.userDataDir = typeof stored.userDataDir === 'string' ? stored.userDataDir : ''
      browser.profile = typeof stored.profile === 'string' && stored.profile ? stored.profile : 'Default'
      browser.windowVisible = stored.windowVisible === true
      await detectBrowser()
    } catch (error) {
      console.warn('[Settings] 加载浏览器配置失败:', error)
    }
  }

  async function chooseBrowser(type: 'edge' | 'chrome'): Promise<void> {
    browser.browserType = type
    await detectBrowser()
  }

  async function saveBrowserSettings(): Promise<void> {
    savingBrowser.value = true
    try {
      await detectBrowser()
      config.updateAiMaterialSettings({ browserAutomation: { ...browser } })
      await dialogs.alert('浏览器配置已保存')
    } catch (error) {
      await dialogs.showError('保存浏览器配置失败: ' + (messageOf(error, '未知错误')))
    } finally {
      savingBrowser.value = false
    }
  }

  async function loadVersion(): Promise<void> {
    version.value = await getRuntimeVersion().catch(() => BUILT_IN_VERSION)
  }

  /** A failed check is never "no update": it says so and offers to check again. */
  async function checkUpdate(): Promise<void> {
    if (checkingUpdate.value) return
    checkingUpdate.value = true
    let failure: string | null = null
    try {
      const update = await checkForUpdate()
      if (update) announceUpdate(update)
      else await dialogs.alert('已是最新版本', 'Lumdra 更新')
    } catch (error) {
      failure = '检查更新失败：' + messageOf(error, '未知错误')
    } finally {
      checkingUpdate.value = false
    }
    if (failure === null) return
    const again = await dialogs.confirm({ title: 'Lumdra 更新错误', message: failure, type: 'danger', confirmText: '重试', cancelText: '关闭' })
    if (again) await checkUpdate()
  }

  /** The page's opening steps; failures are only logged. */
  async function open(): Promise<void> {
    applyQuery(options.query)
    await Promise.all([loadBrowserSettings(), loadVersion()])
  }

  return {
    activeTab,
    browser,
    detectedPath,
    version,
    checkingUpdate,
    savingBrowser,
    applyQuery,
    open,
    detectBrowser,
    chooseBrowser,
    loadBrowserSettings,
    saveBrowserSettings,
    checkUpdate,
    loadVersion,
  }
}
