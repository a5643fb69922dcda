import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createWebHashHistory, type RouteComponent } from 'vue-router'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { installConfigService, resetConfigServiceForTests } from '../config/access'
import { MemoryConfig } from '../config/testing/memoryConfig'
import { messageService } from '../kit/notices'
import type { MessageDisplay } from '../kit/notices'
import { createAppRouter, routes } from './router'

// The layout pulls in a large module graph; load it once, outside the tests' time limit.
beforeAll(() => import('./MainLayout.vue'), 60_000)

// A page's loader waits for the settings store: it reads this one, and the native side is the recording fake.
beforeAll(() => {
  installRecordingIpc()
  installConfigService(new MemoryConfig())
})
afterAll(() => {
  resetConfigServiceForTests()
  uninstallRecordingIpc()
})

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  messageService.setMessageComponent(null)
  vi.restoreAllMocks()
})

const NAMED: [path: string, name: string][] = [
  ['/dashboard', 'Dashboard'],
  ['/rename', 'BatchRename'],
  ['/transfer', 'FileTransfer'],
  ['/sync', 'AutoSync'],
  ['/groups', 'Groups'],
  ['/clean', 'AdCleaner'],
  ['/random-insert', 'RandomInsert'],
  ['/batch-share', 'BatchShare'],
  ['/share-management', 'ShareManagement'],
  ['/link-convert', 'LinkConvert'],
  ['/disk-migration', 'DiskMigration'],
  ['/promotion-generator', 'PromotionImageGenerator'],
  ['/export-tree', 'ExportDirectoryTree'],
  ['/library', 'Library'],
  ['/settings', 'Settings'],
]

describe('routes', () => {
  it.each(NAMED)('%s is %s inside the main layout, loaded on first visit', (path, name) => {
    const router = createAppRouter(createMemoryHistory())
    const match = router.resolve(path)
    expect(match.name).toBe(name)
    expect(match.matched).toHaveLength(2)
    expect(match.matched[0].path).toBe('/')
    expect(typeof match.matched[1].components?.default).toBe('function')
  })

  it.each([
    ['/', '/dashboard'],
    ['/group-bot', '/groups'],
    ['/auto-delivery-bot', '/groups'],
    ['/xunlei-group', '/groups'],
  ])('%s lands on %s', async (from, to) => {
    const router = createAppRouter(createMemoryHistory())
    await router.push(from)
    expect(router.currentRoute.value.path).toBe(to)
  })

  it('an address without a fragment lands on /dashboard, kept in the fragment', async () => {
    history.replaceState(null, '', '/index.html')
    const router = createAppRouter(createWebHashHistory())
    await router.push('/')
    await router.isReady()
    expect(router.currentRoute.value.path).toBe('/dashboard')
    expect(location.hash).toBe('#/dashboard')
    expect(location.pathname).toBe('/index.html')
  })

  it('has no catch-all route', () => {
    const router = createAppRouter(createMemoryHistory())
    expect(router.resolve('/no-such-page').matched).toEqual([])
    expect(routes[0].children).toHaveLength(19)
  })

  it('every feature page loads as a component', async () => {
    const pages = routes[0].children!.filter((r) => typeof r.component === 'function')
    const loaded = await Promise.all(pages.map((r) => (r.component as () => Promise<unknown>)()))
    for (const module of loaded) {
      const component = (module as { default?: RouteComponent }).default ?? module
      expect(component).toBeTypeOf('object')
    }
    // Loading every page transforms most of the UI once: on a busy two-core
    // machine that alone can take longer than half a minute. A hang guard.
  }, 120_000)

  it('a page that fails to load is logged and told to the user', async () => {
    const shown: unknown[] = []
    const display = { showMessage: (options: unknown) => shown.push(options) } as unknown as MessageDisplay
    messageService.setMessageComponent(display)
    const router = createAppRouter(createMemoryHistory())
    router.addRoute({ path: '/broken', component: () => Promise.reject(new Error('chunk missing')) })
    await router.push('/broken').catch(() => {})
    expect(console.error).toHaveBeenCalledWith('路由错误:', expect.any(Error))
    expect(shown).toEqual([expect.objectContaining({ type: 'error', text: '页面加载失败，请重试' })])
  })
})
