import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../../bridge/testing'
import { APP_SETTINGS_KEY, useAppSettingsStore } from '../../config/appSettingsStore'
import { getConfigService, resetConfigServiceForTests } from '../../config/access'
import { ConfirmService, type ConfirmRequest } from '../../config/confirmService'
import { installMemoryFs } from '../../config/testing/memoryFs'
import SettingsPage from './SettingsPage.vue'
import { useSettingsPage } from './useSettingsPage'

let ipc: RecordingIpc
let wrapper: VueWrapper | null = null

beforeEach(() => {
  localStorage.clear()
  ipc = installRecordingIpc()
  installMemoryFs(ipc)
  ipc.reply('plugin:app|version', () => '3.2.1')
  setActivePinia(createPinia())
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  resetConfigServiceForTests()
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function openPage(query = ''): Promise<VueWrapper> {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: SettingsPage }] })
  await router.push('/settings' + query)
  await router.isReady()
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), { global: { plugins: [router] }, attachTo: document.body })
  await getConfigService().waitForInitialization()
  await flushPromises()
  return wrapper
}

describe('the settings page', () => {
  it('shows its header and the four tabs in order', async () => {
    const page = await openPage()
    expect(page.find('.settings-header__title').text()).toBe('应用设置')
    expect(page.find('.settings-header__subtitle').text()).toBe('个性化您的使用体验，让软件更符合您的喜好')
    expect(page.findAll('.settings-tab').map((tab) => tab.text())).toEqual(['账户', '浏览器', '个性化', '关于'])
    expect(page.find('.settings-tab--active').text()).toBe('账户')
  })

  it.each([
    ['?tab=about', 'about'],
    ['?tab=nonsense', 'account'],
    ['?tab=personalize', 'personalize'],
  ])('opens %s on the %s tab', async (query, tab) => {
    const page = await openPage(query)
    expect(page.find('.settings-body').attributes('data-active-tab')).toBe(tab)
  })

  it('makes the drive of the query current', async () => {
    await openPage('?tab=account&disk=uc')
    expect(getConfigService().getCurrentDiskType()).toBe('uc')
  })

  it('shows the version of the running application in the about tab', async () => {
    const page = await openPage('?tab=about')
    expect(page.find('.about__version').text()).toBe('版本 3.2.1')
  })

  it('stores typed delays in milliseconds and switches the theme', async () => {
    const page = await openPage('?tab=personalize')
    await page.find('.delay-min').setValue('5')
    await page.find('.delay-max').setValue('2')
    await flushPromises()
    expect((getConfigService().getConfig() as any).globalSettings.randomDelay).toEqual({ min: 5000, max: 2000 })
    await page.find('[data-theme-name="dark"]').trigger('click')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(localStorage.getItem('lumdra-theme')).toBe('dark')
    expect(page.find('.theme-card--active').attributes('data-theme-name')).toBe('dark')
  })
})

describe('the browser form', () => {
  it('takes the detected path, keeps the choice, and keeps old paths when nothing is found', async () => {
    await getConfigService().waitForInitialization()
    const alerts: ConfirmRequest[] = []
    const confirm = new ConfirmService()
    confirm.setDialogComponent({ show: (request) => { alerts.push(request); request.onConfirm?.() }, hide: () => {} })
    ipc.reply('detect_browser_path', ({ browserType }) => {
      if (browserType === 'chrome') return ['/usr/bin/edge', '/home/u/edge-data']
      throw '未检测到 Edge/Chrome 浏览器，请安装后重试'
    })
    const page = useSettingsPage({ confirm })
    await page.loadBrowserSettings()
    expect(page.detectedPath.value).toBe('')
    await page.chooseBrowser('chrome')
    expect(page.browser).toMatchObject({ browserType: 'chrome', edgeExecutablePath: '/usr/bin/edge', userDataDir: '/home/u/edge-data' })
    expect(page.detectedPath.value).toBe('/usr/bin/edge')
    await page.saveBrowserSettings()
    expect(alerts.at(-1)?.message).toBe('浏览器配置已保存')
    const stored = (getConfigService().getConfig() as any).featureSettings.aiMaterial.browserAutomation
    expect(stored).toMatchObject({ browserType: 'chrome', edgeExecutablePath: '/usr/bin/edge' })
    await page.chooseBrowser('edge')
    expect(page.detectedPath.value).toBe('')
    expect(page.browser.edgeExecutablePath).toBe('/usr/bin/edge')
  })
})

describe('the update check', () => {
  it('says a failed check failed, never "已是最新版本", and checks again on 重试', async () => {
    await getConfigService().waitForInitialization()
    const shown: ConfirmRequest[] = []
    const confirm = new ConfirmService()
    // The first failure is retried, the second closed.
    confirm.setDialogComponent({ show: (request) => { shown.push(request); (shown.length === 1 ? request.onConfirm : request.onCancel)?.() }, hide: () => {} })
    ipc.refuse('plugin:updater|check', 'update check failed: HTTP 503 Service Unavailable')
    const page = useSettingsPage({ confirm })
    await page.checkUpdate()
    expect(ipc.argsOf('plugin:updater|check')).toHaveLength(2)
    expect(shown.map((request) => [request.message, request.confirmText, request.cancelText])).toEqual([
      ['检查更新失败：update check failed: HTTP 503 Service Unavailable', '重试', '关闭'],
      ['检查更新失败：update check failed: HTTP 503 Service Unavailable', '重试', '关闭'],
    ])
    expect(page.checkingUpdate.value).toBe(false)

    ipc.reply('plugin:updater|check', () => null)
    await page.checkUpdate()
    expect(shown.at(-1)).toMatchObject({ message: '已是最新版本', showCancel: false })
  })
})

describe('ConfirmService', () => {
  function answering(answer: 'onConfirm' | 'onCancel' | 'onClose') {
    const shown: ConfirmRequest[] = []
    const service = new ConfirmService()
    service.setDialogComponent({ show: (request) => { shown.push(request); request[answer]?.() }, hide: () => {} })
    return { service, shown }
  }

  it.each([
    ['report.txt', '确定要删除"report.txt"吗？此操作无法撤销。'],
    [undefined, '确定要删除吗？此操作无法撤销。'],
  ])('confirmDelete(%s) asks %s', async (name, message) => {
    const { service, shown } = answering('onConfirm')
    expect(await service.confirmDelete(name)).toBe(true)
    expect(shown[0]).toMatchObject({ title: '确认删除', message, type: 'danger', confirmText: '删除' })
  })

  it('answers false on cancel and on close', async () => {
    expect(await answering('onCancel').service.confirmReset('规则')).toBe(false)
    const { service, shown } = answering('onClose')
    expect(await service.warning('w')).toBe(false)
    expect(shown[0]).toMatchObject({ title: 'Lumdra', type: 'warning' })
  })
})

describe('the app-settings store', () => {
  it('saves 200 ms after the last change and resets to the defaults', async () => {
    vi.useFakeTimers()
    localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify({ autoUpdate: false }))
    const store = useAppSettingsStore()
    expect(store.settings).toMatchObject({ autoUpdate: false, confirmActions: true, sidebarCollapsed: false })
    store.sidebarCollapsed = true
    vi.advanceTimersByTime(150)
    store.updateSetting('autoStart', true)
    vi.advanceTimersByTime(199)
    expect(JSON.parse(localStorage.getItem(APP_SETTINGS_KEY)!).sidebarCollapsed).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(JSON.parse(localStorage.getItem(APP_SETTINGS_KEY)!)).toMatchObject({ sidebarCollapsed: true, autoStart: true })
    store.resetSettings()
    vi.advanceTimersByTime(200)
    expect(JSON.parse(localStorage.getItem(APP_SETTINGS_KEY)!).sidebarCollapsed).toBe(false)
  })

  it('uses the defaults for unreadable stored JSON', () => {
    localStorage.setItem(APP_SETTINGS_KEY, '{oops')
    expect(useAppSettingsStore().settings.sidebarCollapsed).toBe(false)
    expect(console.error).toHaveBeenCalledWith('加载设置失败:', expect.any(SyntaxError))
  })
})
