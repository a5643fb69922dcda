import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router, type RouteRecordRaw } from 'vue-router'
import { signInDialogs } from '../drives/registry'
import { announceUpdate, checkForUpdateSilently, resetUpdateStateForTests } from '../bridge/updateClient'
import { useAppSettingsStore } from '../config/appSettingsStore'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from '../bridge/testing'
import MainLayout from './MainLayout.vue'

let ipc: RecordingIpc
let wrapper: VueWrapper | null = null

/** A page with state of its own, to see whether it survives navigation. */
function counterPage(name: string) {
  return defineComponent({
    name,
    setup() {
      const count = ref(0)
      return () => h('button', { class: `page-${name}`, onClick: () => count.value++ }, `${name}:${count.value}`)
    },
  })
}

const children: RouteRecordRaw[] = [
  { path: '', redirect: '/dashboard' },
  { path: 'dashboard', name: 'Dashboard', component: counterPage('Dashboard') },
  { path: 'rename', name: 'BatchRename', component: counterPage('BatchRename') },
  { path: 'groups', name: 'Groups', component: counterPage('Groups') },
  { path: 'disk-migration', name: 'DiskMigration', component: counterPage('DiskMigration') },
]

async function mountLayout(path = '/dashboard'): Promise<{ wrapper: VueWrapper; router: Router }> {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: MainLayout, children }] })
  await router.push(path)
  await router.isReady()
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(defineComponent({ render: () => h(RouterView) }), {
    global: { plugins: [router, pinia] },
    attachTo: document.body,
  })
  await flushPromises()
  return { wrapper, router }
}

const bodyText = () => document.body.textContent ?? ''

beforeEach(() => {
  ipc = installRecordingIpc().reply('plugin:app|version', () => '3.2.0')
  resetUpdateStateForTests()
  localStorage.clear()
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

describe('drive sign-in dialogs', () => {
  it('mounts every dialog the drive modules register', async () => {
    const { wrapper } = await mountLayout()
    const dialogs = signInDialogs()
    expect(dialogs.length).toBeGreaterThan(0)
    for (const dialog of dialogs) expect(wrapper.findComponent(dialog).exists()).toBe(true)
  })
})

describe('title bar', () => {
  type Press = { on: string; button?: number; detail?: number; sends: string[] }
  it.each([
    { on: '.titlebar', detail: 1, sends: ['plugin:window|start_dragging'] },
    { on: '.titlebar', detail: 2, sends: ['plugin:window|internal_toggle_maximize'] },
    { on: '.titlebar-logo', detail: 1, sends: ['plugin:window|start_dragging'] },
    { on: '.titlebar-logo', detail: 2, sends: ['plugin:window|internal_toggle_maximize'] },
    { on: '.titlebar-logo-img', detail: 2, sends: [] },
    { on: '.titlebar-logo-img', detail: 1, sends: [] },
    { on: '.titlebar-minimize', detail: 1, sends: [] },
    { on: '.titlebar', button: 2, detail: 1, sends: [] },
  ] satisfies Press[])('a press on $on (button $button, detail $detail) sends $sends', async ({ on, button = 0, detail, sends }) => {
    const { wrapper } = await mountLayout()
    ipc.calls.length = 0
    await wrapper.find(on).trigger('mousedown', { button, detail })
    expect(ipc.calls.map((c) => c.cmd)).toEqual(sends)
  })

  it.each([
    ['.titlebar-minimize', 'plugin:window|minimize', '最小化窗口失败:'],
    ['.titlebar-close', 'plugin:window|close', '关闭窗口失败:'],
  ])('%s sends %s and logs a failure', async (selector, cmd, failure) => {
    const { wrapper } = await mountLayout()
    ipc.calls.length = 0
    await wrapper.find(selector).trigger('click')
    expect(ipc.calls).toEqual([{ cmd, args: {} }])

    ipc.refuse(cmd, 'no window')
    await wrapper.find(selector).trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith(failure, 'no window')
  })
})

describe('navigation', () => {
  const items = (w: VueWrapper) => w.findAll('.nav-item')

  it('lists the twelve product entries and marks only the exact route', async () => {
    const { wrapper, router } = await mountLayout('/rename')
    expect(items(wrapper).map((i) => i.text())).toEqual([
      '主页', '批量重命名', '批量分享', '批量转存', '链接转换', '广告清理',
      '广告插入', '自动同步更新', '导出目录树', 'AI自动推广', '分享链接管理', '设置',
    ])
    expect(items(wrapper).filter((i) => i.classes('active')).map((i) => i.text())).toEqual(['批量重命名'])

    for (const path of ['/groups', '/disk-migration']) {
      await router.push(path)
      await flushPromises()
      expect(items(wrapper).some((i) => i.classes('active'))).toBe(false)
      expect(wrapper.find('.content').text()).not.toBe('')
    }
  })

  it.each([
    { collapsed: false, titles: Array(12).fill(undefined) },
    { collapsed: true, titles: ['主页', '批量重命名'] },
  ])('with sidebarCollapsed $collapsed the tooltips are $titles', async ({ collapsed, titles }) => {
    const { wrapper } = await mountLayout()
    useAppSettingsStore().sidebarCollapsed = collapsed
    await flushPromises()
    expect(wrapper.find('.sidebar').classes('collapsed')).toBe(collapsed)
    const shown = items(wrapper).map((i) => i.attributes('title'))
    expect(shown.slice(0, titles.length)).toEqual(titles)
  })

  it('keeps feature pages alive and builds the others anew', async () => {
    const { wrapper, router } = await mountLayout('/rename')
    await wrapper.find('.page-BatchRename').trigger('click')
    await router.push('/dashboard')
    await flushPromises()
    await wrapper.find('.page-Dashboard').trigger('click')
    expect(wrapper.find('.page-Dashboard').text()).toBe('Dashboard:1')

    await router.push('/rename')
    await flushPromises()
    expect(wrapper.find('.page-BatchRename').text()).toBe('BatchRename:1')
    await router.push('/dashboard')
    await flushPromises()
    expect(wrapper.find('.page-Dashboard').text()).toBe('Dashboard:0')
  })
})

describe('status bar', () => {
  const chip = (w: VueWrapper) => w.find('.version-chip')
  const status = (w: VueWrapper) => w.find('.update-status')

  it('shows the running version, or 3.2.0 when the shell cannot tell', async () => {
    ipc.reply('plugin:app|version', () => '3.4.1')
    const { wrapper } = await mountLayout()
    expect(chip(wrapper).text()).toBe('版本 3.4.1')
    wrapper.unmount()

    ipc.refuse('plugin:app|version', 'Command plugin:app|version not allowed by ACL')
    const second = await mountLayout()
    expect(chip(second.wrapper).text()).toBe('版本 3.2.0')
  })

  it('starts as latest in the success style', async () => {
    const { wrapper } = await mountLayout()
    expect(status(wrapper).text()).toBe('已是最新版本')
    expect(status(wrapper).classes()).toContain('update-latest')
    expect(chip(wrapper).classes()).toContain('version-latest')
  })

  it('shows an update announced before and after the mount', async () => {
    announceUpdate({ version: '3.3.0', currentVersion: '3.2.0', date: null, body: '' })
    const { wrapper } = await mountLayout()
    expect(status(wrapper).text()).toBe('发现新版本 3.3.0')
    expect(status(wrapper).classes()).toContain('update-available')
    expect(chip(wrapper).classes()).toContain('version-has-update')

    announceUpdate({ version: '3.4.0', currentVersion: '3.2.0', date: null, body: '' })
    await flushPromises()
    expect(status(wrapper).text()).toBe('发现新版本 3.4.0')
    expect(console.log).toHaveBeenCalledWith('🎉 发现新版本：3.4.0（当前：3.2.0）')
  })

  it('a manual check that finds an update announces it', async () => {
    const { wrapper } = await mountLayout()
    const seen: unknown[] = []
    const onEvent = (e: Event) => seen.push((e as CustomEvent).detail)
    window.addEventListener('lumdra:update-available', onEvent)
    ipc.reply('plugin:updater|check', () => ({ rid: 7, currentVersion: '3.2.0', version: '3.5.0', rawJson: {} }))
    await chip(wrapper).trigger('click')
    await flushPromises()
    window.removeEventListener('lumdra:update-available', onEvent)
    expect(seen).toEqual([{ version: '3.5.0', currentVersion: '3.2.0', date: null, body: '' }])
    expect(status(wrapper).text()).toBe('发现新版本 3.5.0')
  })

  it('a manual check without an update opens the version dialog', async () => {
    const { wrapper } = await mountLayout()
    await chip(wrapper).trigger('click')
    await flushPromises()
    expect(status(wrapper).text()).toBe('已是最新版本')
    expect(bodyText()).toContain('Lumdra 版本信息')
    expect(document.querySelector('.confirm-dialog__message')?.textContent).toBe(
      '✅ 当前已是最新版本！\n\n版本号：3.2.0\n您正在使用最新版本的 Lumdra，无需更新。',
    )
    expect(document.querySelector('.confirm-dialog__cancel')).toBeNull()
  })

  it.each([
    { name: 'plain text', failure: 'error sending request', detail: '网络连接异常' },
    { name: 'an error object', failure: new Error('manifest unreadable'), detail: 'manifest unreadable' },
  ])('a manual check failing with $name shows the error dialog', async ({ failure, detail }) => {
    const { wrapper } = await mountLayout()
    ipc.refuse('plugin:updater|check', failure)
    await chip(wrapper).trigger('click')
    await flushPromises()
    expect(status(wrapper).text()).toBe('检查更新失败')
    expect(status(wrapper).classes()).toContain('update-error')
    expect(bodyText()).toContain('Lumdra 更新错误')
    expect(document.querySelector('.confirm-dialog__message')?.textContent).toBe(
      `❌ 检查更新失败\n\n错误详情：${detail}\n\n请检查您的网络连接后重试。`,
    )
  })

  it.each([
    ['no network', 'update check failed: Could not resolve host: update.invalid'],
    ['the update host answering 503', 'update check failed: HTTP 503 Service Unavailable'],
  ])('a silent check at start that fails with %s says so and offers a retry, before and after the mount', async (_case, failure) => {
    ipc.refuse('plugin:updater|check', failure)
    await checkForUpdateSilently()
    const { wrapper } = await mountLayout()
    expect(status(wrapper).text()).toBe('检查更新失败')
    expect(status(wrapper).classes()).toContain('update-error')
    expect(chip(wrapper).classes()).not.toContain('version-latest')

    // The retry checks again; now the host answers with no update.
    ipc.reply('plugin:updater|check', () => null)
    await wrapper.get('.update-retry').trigger('click')
    await flushPromises()
    expect(ipc.argsOf('plugin:updater|check')).toHaveLength(2)
    expect(status(wrapper).text()).toBe('已是最新版本')
    expect(wrapper.find('.update-retry').exists()).toBe(false)

    // A later silent check that fails is shown on the mounted bar too.
    ipc.refuse('plugin:updater|check', failure)
    await checkForUpdateSilently()
    await flushPromises()
    expect(status(wrapper).text()).toBe('检查更新失败')
    expect(wrapper.find('.update-retry').exists()).toBe(true)
  })

  it('a manual check that fails leaves a retry beside the failure', async () => {
    const { wrapper } = await mountLayout()
    expect(wrapper.find('.update-retry').exists()).toBe(false)
    ipc.refuse('plugin:updater|check', 'update check failed: HTTP 503 Service Unavailable')
    await chip(wrapper).trigger('click')
    await flushPromises()
    expect(status(wrapper).text()).toBe('检查更新失败')
    ipc.reply('plugin:updater|check', () => ({ rid: 2, currentVersion: '3.2.0', version: '3.6.0', rawJson: {} }))
    await wrapper.get('.update-retry').trigger('click')
    await flushPromises()
    expect(status(wrapper).text()).toBe('发现新版本 3.6.0')
  })

  it('a second click while checking starts nothing', async () => {
    let answer!: (value: null) => void
    ipc.reply('plugin:updater|check', () => new Promise((resolve) => (answer = resolve)))
    const { wrapper } = await mountLayout()
    await chip(wrapper).trigger('click')
    expect(chip(wrapper).classes()).toContain('version-checking')
    expect(status(wrapper).text()).toBe('检查更新中...')
    await chip(wrapper).trigger('click')
    expect(ipc.argsOf('plugin:updater|check')).toHaveLength(1)
    answer(null)
    await flushPromises()
    expect(chip(wrapper).classes()).not.toContain('version-checking')
  })

  it('opens the maker links in the browser, or in a new window when the opener fails', async () => {
    const { wrapper } = await mountLayout()
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    const [website, group] = wrapper.findAll('.status-link')
    await website.trigger('click')
    expect(ipc.argsOf('plugin:opener|open_url')).toHaveLength(1)
    expect(open).not.toHaveBeenCalled()

    ipc.refuse('plugin:opener|open_url', 'Not allowed to open url')
    await group.trigger('click')
    await flushPromises()
    const url = ipc.argsOf('plugin:opener|open_url')[1].url
    expect(open).toHaveBeenCalledWith(url, '_blank')
  })
})
