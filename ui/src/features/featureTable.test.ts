import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type RouteComponent } from 'vue-router'
import { createAppRouter } from '../app/router'
import { KEPT_ALIVE_PAGES, NAV_ENTRIES } from '../app/navigation'
import { installRecordingIpc, uninstallRecordingIpc } from '../bridge/testing'
import { installConfigService, resetConfigServiceForTests } from '../config/access'
import { MemoryConfig } from '../config/testing/memoryConfig'
import { FEATURES } from './featureTable'
import { notYetAvailable } from './notYetAvailable'

const router = createAppRouter(createMemoryHistory())

async function loadedName(row: (typeof FEATURES)[number]): Promise<string | undefined> {
  const module = (await row.page()) as { default?: RouteComponent } & RouteComponent
  const component = (module.default ?? module) as { name?: string; __name?: string }
  return component.name ?? component.__name
}

describe('feature table', () => {
  it('names and paths are unique', () => {
    const names = FEATURES.map((row) => row.name)
    const paths = FEATURES.flatMap((row) => [row.path, ...(row.redirectsFrom ?? [])])
    expect(new Set(names).size).toBe(names.length)
    expect(new Set(paths).size).toBe(paths.length)
  })

  it('every navigation entry resolves to a named page inside the main layout', () => {
    expect(NAV_ENTRIES.length).toBeGreaterThan(0)
    for (const entry of NAV_ENTRIES) {
      const match = router.resolve(entry.path)
      expect(match.matched.map((r) => r.path), entry.path).toEqual(['/', entry.path])
      expect(match.name, entry.path).toBeTypeOf('string')
    }
  })

  describe('every kept-alive name is a page whose component carries that name', () => {
    // A page's loader may wait for the settings store: it reads this one, and the native side is the recording fake.
    const network = vi.fn<typeof fetch>(() => Promise.reject(new Error('no network in this test')))
    beforeAll(() => {
      installRecordingIpc()
      installConfigService(new MemoryConfig())
      vi.stubGlobal('fetch', network)
    })
    afterAll(() => {
      vi.unstubAllGlobals()
      resetConfigServiceForTests()
      uninstallRecordingIpc()
    })

    // One case per page: each loads its own module graph, so no case waits on all of them.
    it.each(KEPT_ALIVE_PAGES)('%s', async (name) => {
      expect(router.getRoutes().map((r) => r.name)).toContain(name)
      const row = FEATURES.find((r) => r.name === name)!
      // A page not built yet shows the shared page, which is never cached.
      if (row.page !== notYetAvailable) expect(await loadedName(row)).toBe(name)
      expect(network).not.toHaveBeenCalled()
    })
  })

  // A page that reads its stored settings when it is made, made before the store's first load, shows and runs with the defaults.
  describe.each([
    ['PromotionImageGenerator', () => import('./promotion-generator/PromotionImageGenerator.vue')],
    ['RandomInsert', () => import('./random-insert/RandomInsertPage.vue')],
  ])('%s is made only once the settings store has loaded', (name, module) => {
    afterAll(() => resetConfigServiceForTests())

    it('its loader waits for the first load', async () => {
      let loaded!: () => void
      const store = new MemoryConfig()
      store.waitForInitialization = () => new Promise<void>((resolve) => (loaded = resolve))
      installConfigService(store)
      let made = false
      const loading = FEATURES.find((row) => row.name === name)!.page().then(() => (made = true))
      // The module itself is at hand: a loader that did not wait would have returned it by now.
      await module()
      await Promise.resolve()
      expect(made).toBe(false)
      loaded()
      await loading
      expect(made).toBe(true)
    })
  })
})
