import { expect, test } from 'vitest'
import type { Page, Request } from 'playwright-core'
import { join } from 'node:path'
import { pageUrl, shotDir, useSession, watchProblems } from './harness'

const ROUTES = [
  '/dashboard', '/rename', '/transfer', '/sync', '/groups', '/group-bot', '/auto-delivery-bot', '/xunlei-group',
  '/clean', '/random-insert', '/batch-share', '/share-management', '/link-convert', '/disk-migration',
  '/promotion-generator', '/export-tree', '/library', '/settings',
]

const session = useSession()

// The requests of each page still unanswered; the event stream, open for the page's life, is left out.
const unanswered = new WeakMap<Page, Set<Request>>()

function trackRequests(page: Page): void {
  const open = new Set<Request>()
  page.on('request', (request) => {
    if (!request.url().includes('/__lumdra/events')) open.add(request)
  })
  page.on('requestfinished', (request) => open.delete(request))
  page.on('requestfailed', (request) => open.delete(request))
  unanswered.set(page, open)
}

// Waits until everything the page asked for has come back and the page has run what the replies
// started (two rounds of its frame and timers with nothing unanswered), so whatever a late reply
// logs is seen by the test.
async function answered(page: Page): Promise<void> {
  const open = unanswered.get(page)!
  const deadline = Date.now() + 15_000
  for (let quiet = 0; quiet < 2; ) {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))))
    quiet = open.size === 0 ? quiet + 1 : 0
    if (Date.now() > deadline) throw new Error(`still unanswered: ${[...open].map((r) => r.url()).join(', ')}`)
  }
}

// A page whose user has accepted the terms before, in the given theme.
async function openFrame(theme = 'default', userAgent?: string): Promise<{ page: Page; problems: string[] }> {
  const page = await session.browser.newPage({ viewport: { width: 1024, height: 768 }, userAgent })
  await page.addInitScript((t) => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    localStorage.setItem('lumdra-theme', t)
  }, theme)
  const problems = watchProblems(page)
  trackRequests(page)
  return { page, problems }
}

// The frame is up once the start-up loader has gone and the layout is drawn.
async function settle(page: Page): Promise<void> {
  await page.waitForFunction(() => !document.getElementById('startup-loader'), null, { timeout: 15_000 })
  await page.locator('.main-layout .content').waitFor({ state: 'visible' })
  await answered(page)
}

// Opens a route from the address bar and waits until the router has landed on it (after any
// redirect): no side entry but the one of the address shown is highlighted (a page outside the
// side list leaves none), and what the page asked for on mounting has come back.
async function visit(page: Page, route: string): Promise<void> {
  await page.evaluate((r) => {
    window.location.hash = '#' + r
  }, route)
  await page.waitForFunction(
    () => [...document.querySelectorAll('.nav-item.active')].every((item) => item.getAttribute('href') === window.location.hash),
    null,
    { timeout: 15_000 },
  )
  await answered(page)
}

test('every route loads without a policy refusal or a console error', async () => {
  const { page, problems } = await openFrame()
  await page.goto(pageUrl(session.host, '/dashboard'))
  await settle(page)
  for (const route of ROUTES) {
    await visit(page, route)
    expect(problems, route).toEqual([])
  }
  await page.close()
})

test("the first screen loads none of the drives' clients; the first page that runs them brings them", async () => {
  const { page, problems } = await openFrame()
  const scripts = () =>
    page.evaluate(() => performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname.split('/').pop() ?? ''))
  await page.goto(pageUrl(session.host, '/dashboard'))
  await settle(page)
  expect((await scripts()).filter((name) => name.startsWith('implementation-'))).toEqual([])
  await visit(page, '/rename')
  await page.locator('.main-layout .content').getByText('选择文件夹').first().waitFor()
  expect((await scripts()).filter((name) => name.startsWith('implementation-')).length).toBe(4)
  expect(problems).toEqual([])
  await page.close()
})

test.each(['default', 'dark'])('the dashboard in the %s theme', async (theme) => {
  const { page, problems } = await openFrame(theme)
  await page.goto(pageUrl(session.host, '/dashboard'))
  await settle(page)
  expect(await page.evaluate(() => document.documentElement.dataset.theme ?? 'default')).toBe(theme)
  expect(await page.getByText('我已阅读并同意以上条款').count()).toBe(0)
  await page.screenshot({ path: join(shotDir, `dashboard-${theme}.png`) })
  expect(problems).toEqual([])
  await page.close()
})

test('on a Mac the frame shows, with only the title bar changed', async () => {
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36'
  const { page, problems } = await openFrame('default', mac)
  await page.goto(pageUrl(session.host, '/dashboard'))
  await settle(page)
  const seen = await page.evaluate(() => {
    const shown = (selector: string) => {
      const element = document.querySelector(selector) as HTMLElement | null
      return !!element && getComputedStyle(element).display !== 'none' && element.getBoundingClientRect().height > 0
    }
    return {
      mac: document.documentElement.classList.contains('platform-mac'),
      page: ['.main-layout', '.titlebar', '.sidebar', '.content', '.statusbar'].map(shown),
      controls: shown('.titlebar-controls'),
      logo: shown('.titlebar-logo-img'),
      padding: getComputedStyle(document.querySelector('.titlebar')!).paddingLeft,
    }
  })
  expect(seen).toEqual({ mac: true, page: [true, true, true, true, true], controls: false, logo: false, padding: '80px' })
  await page.screenshot({ path: join(shotDir, 'dashboard-mac.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('the icons draw from the WOFF2 font; no TrueType file is asked for', async () => {
  const { page, problems } = await openFrame()
  const fonts: string[] = []
  page.on('request', (request) => {
    if (/\.(ttf|woff2?)(\?|$)/.test(request.url())) fonts.push(request.url())
  })
  await page.goto(pageUrl(session.host, '/settings'))
  await settle(page)
  await page.evaluate(() => document.fonts.ready)
  const drawn = await page.evaluate(() => ({
    solid: document.fonts.check('900 16px "Font Awesome 6 Free"'),
    glyph: getComputedStyle(document.querySelector('.nav-item i')!, '::before').content,
  }))
  expect(drawn.solid).toBe(true)
  expect(drawn.glyph).not.toMatch(/^(none|normal|"")$/)
  expect(fonts.length).toBeGreaterThan(0)
  expect(fonts.filter((url) => !/\.woff2(\?|$)/.test(url))).toEqual([])
  await page.screenshot({ path: join(shotDir, 'settings-icons.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('the loader painted by the entry page stays 800 ms from that paint, then fades over 450 ms', async () => {
  type Seen = { hidden?: number; removed?: number }
  const { page, problems } = await openFrame()
  await page.addInitScript(() => {
    const seen: Seen = {}
    ;(window as unknown as { __loaderSeen: Seen }).__loaderSeen = seen
    new MutationObserver(() => {
      const loader = document.getElementById('startup-loader')
      if (seen.hidden === undefined && loader?.classList.contains('startup-loader-hidden')) seen.hidden = performance.now()
      if (seen.hidden !== undefined && seen.removed === undefined && !loader) seen.removed = performance.now()
    }).observe(document, { subtree: true, childList: true, attributes: true })
  })
  await page.goto(pageUrl(session.host, '/dashboard'))
  await page.waitForFunction(() => (window as unknown as { __loaderSeen: Seen }).__loaderSeen.removed !== undefined, null, {
    timeout: 15_000,
  })
  const seen = await page.evaluate(() => {
    const paints = performance.getEntriesByType('paint')
    const first = paints.find((entry) => entry.name === 'first-paint') ?? paints[0]
    return { ...(window as unknown as { __loaderSeen: Seen }).__loaderSeen, painted: first?.startTime }
  })
  expect(seen.painted).toBeDefined()
  expect(seen.hidden! - seen.painted!).toBeGreaterThanOrEqual(800)
  // A timer may fire up to a millisecond before the clock read beside it says.
  expect(seen.removed! - seen.hidden!).toBeGreaterThanOrEqual(449)
  expect(problems).toEqual([])
  await page.close()
})
