import { expect, test } from 'vitest'
import { join } from 'node:path'
import { pageUrl, shotDir, startHost, useSession, watchProblems } from './harness'

const session = useSession()

// The served entry page's module script and the links in its head that load
// or preload scripts and styles.
function servedEntry(html: string): { entry: string; links: string[] } {
  const head = html.slice(0, html.indexOf('</head>'))
  const entry = /<script type="module"[^>]* src="([^"]+)"/.exec(html)?.[1] ?? ''
  const links = [...head.matchAll(/<link [^>]*rel="(stylesheet|modulepreload|preload)"[^>]*>/g)].map((m) => m[0])
  return { entry, links }
}

function commandOf(body: string | null): unknown {
  return (JSON.parse(body ?? '{}') as { cmd?: unknown }).cmd
}

test('the entry page loads under its policy and its first call reaches the core', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1024, height: 768 } })
  const problems = watchProblems(page)
  // A call the page makes at every start and the core always answers; which call answers first depends on the machine's speed.
  const firstCall = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke') && commandOf(r.request().postData()) === 'get_app_directory')
  const response = await page.goto(pageUrl(session.host))
  expect(response?.headers()['content-security-policy']).toMatch(/style-src [^;]*'nonce-\d+'/)
  const reply = await (await firstCall).json()
  expect(reply.ok).toBe(true)
  // The page says when its start-up is over: every start-up call answered, the loader gone.
  await page.waitForSelector('html[data-started]', { state: 'attached', timeout: 15_000 })
  await page.screenshot({ path: join(shotDir, 'entry.png') })
  expect(problems).toEqual([])
  await page.close()
})

test("the loader paints from the page's own markup before the application's scripts and styles are fetched", async () => {
  const page = await session.browser.newPage({ viewport: { width: 1024, height: 768 } })
  const problems = watchProblems(page)
  const response = await page.goto(pageUrl(session.host))
  const served = servedEntry(await response!.text())
  // Nothing before the loader holds its paint: no style sheet, no preloaded module.
  expect(served.links).toEqual([])
  await page.waitForFunction(() => (document.getElementById('app')?.children.length ?? 0) > 0, null, { timeout: 15_000 })
  const seen = await page.evaluate((entry) => {
    const paint = performance.getEntriesByName('first-contentful-paint')[0]?.startTime
    const fetched = performance
      .getEntriesByType('resource')
      .filter((r) => /\.(js|css)$/.test(new URL(r.name).pathname) && !r.name.endsWith(entry))
      .map((r) => ({ name: new URL(r.name).pathname, at: r.startTime }))
    return { paint, fetched: fetched.length, early: fetched.filter((r) => paint === undefined || r.at < paint) }
  }, served.entry)
  expect(seen.paint).toBeGreaterThan(0)
  expect(seen.fetched).toBeGreaterThan(2)
  expect(seen.early).toEqual([])
  await page.waitForSelector('html[data-started]', { state: 'attached', timeout: 15_000 })
  expect(problems).toEqual([])
  await page.close()
})

test('a page without the token reaches nothing', async () => {
  const page = await session.browser.newPage()
  const refused = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke'))
  await page.goto(session.host.url)
  expect((await refused).status()).toBe(403)
  await page.close()
})

test('an endpoints override is served only by a host started with an endpoints file, and only for loopback', async () => {
  const override = { roles: { quark_pan: 'http://127.0.0.1:9' } }
  const page = await session.browser.newPage()
  const refused = await page.goto(pageUrl(session.host, '', override))
  expect(refused?.status()).toBe(403)
  await page.close()

  const host = await startHost({ endpoints: override })
  try {
    const foreign = await session.browser.newPage()
    const refusal = foreign.waitForEvent('console', (m) => m.text().startsWith('[ipc] endpoints override refused'))
    const served = await foreign.goto(pageUrl(host, '', { roles: { quark_pan: 'https://pan.example.com' } }))
    expect(served?.status()).toBe(200)
    expect((await refusal).text()).toBe('[ipc] endpoints override refused: endpoint "quark_pan" is not an accepted address')
    await foreign.close()
  } finally {
    await host.stop()
  }
})
