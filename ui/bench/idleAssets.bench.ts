// What the start page has loaded at idle, in Chromium over the real core: the
// page opened on a fresh application folder (the terms of use up, as on a
// first start) and, in a second page, with the terms accepted (every later
// start), each left alone for LUMDRA_BENCH_IDLE_MS (default 10 s). Prints the
// scripts, fonts and style sheets it fetched, with their decoded bytes and
// the largest of each. Run by scripts/bench idle-memory beside the window's
// memory (the same built page), and by scripts/bench ui; not a test.
import { test } from 'vitest'
import { launchBrowser, pageUrl, startHost } from '../e2e/harness'

const IDLE_MS = Number(process.env.LUMDRA_BENCH_IDLE_MS ?? 10_000)

type Loaded = { name: string; bytes: number }

const KINDS: [string, RegExp][] = [
  ['script', /\.m?js$/],
  ['font', /\.(woff2?|ttf|otf)$/],
  ['style', /\.css$/],
]

test('start page: what is loaded at idle', async () => {
  const host = await startHost()
  const browser = await launchBrowser()
  try {
    for (const accepted of [false, true]) {
      const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
      if (accepted) {
        await page.addInitScript(() =>
          localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' })),
        )
      }
      await page.goto(pageUrl(host))
      await page.waitForFunction(() => !document.getElementById('startup-loader'), null, { timeout: 30_000 })
      await page.waitForTimeout(IDLE_MS)
      const loaded = await page.evaluate(() =>
        (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).map((entry) => ({
          name: new URL(entry.name).pathname.split('/').pop() ?? entry.name,
          bytes: entry.decodedBodySize,
        })),
      )
      const parts = KINDS.map(([kind, pattern]) => {
        const files = loaded.filter((entry: Loaded) => pattern.test(entry.name)).sort((a: Loaded, b: Loaded) => b.bytes - a.bytes)
        const total = files.reduce((sum: number, entry: Loaded) => sum + entry.bytes, 0)
        const largest = files.slice(0, 4).map((entry: Loaded) => `${entry.name} ${(entry.bytes / 1024).toFixed(0)} KB`)
        return `${kind}s ${files.length}, ${(total / 1024).toFixed(0)} KB decoded (${largest.join(', ')})`
      })
      console.log(`idle ${IDLE_MS / 1000} s, ${accepted ? 'terms accepted' : 'fresh folder'}: ${parts.join('; ')}`)
      await page.close()
    }
  } finally {
    await browser.close()
    await host.stop()
  }
}, 300_000)
