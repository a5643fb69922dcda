import { describe, expect, it } from 'vitest'
import { createMemoryHistory, type RouteComponent } from 'vue-router'
import { createAppRouter } from '../app/router'
import { KEPT_ALIVE_PAGES, NAV_ENTRIES } from '../app/navigation'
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

  it('every kept-alive name is a page whose component carries that name', async () => {
    const routeNames = router.getRoutes().map((r) => r.name)
    for (const name of KEPT_ALIVE_PAGES) {
      expect(routeNames, name).toContain(name)
      const row = FEATURES.find((r) => r.name === name)!
      // A page not built yet shows the shared page, which is never cached.
      if (row.page === notYetAvailable) continue
      expect(await loadedName(row), name).toBe(name)
    }
  }, 30_000)
})
