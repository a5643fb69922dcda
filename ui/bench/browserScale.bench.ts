// The file browser at scale in Chromium, over the real core and the served
// fake Quark drive: a folder of N files paged in 100 at a time. Prints the
// rows and nodes in the document, the JS heap and the time of each page
// (scroll to the bottom until the next page's lines are laid out); the
// first pages are paired with the last ones for the ratio. The rows drawn
// before the first scroll are set against the rows the list has room for.
// A benchmark run by scripts/bench ui, not a test.
import vue from '@vitejs/plugin-vue'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { build } from 'vite'
import { test } from 'vitest'
import { launchBrowser, serveFakeQuarkDrive, startHost } from '../e2e/harness'

const TYPES: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' }
const PUS = 'bench-user'
const FILES = Number(process.env.LUMDRA_BENCH_FILES ?? 10_000)
const RUNS = Number(process.env.LUMDRA_BENCH_RUNS ?? 2)
const SAMPLE = 5

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

test('file browser scale', async () => {
  const outDir = mkdtempSync(join(tmpdir(), 'lumdra-bench-browser-'))
  await build({
    root: join(__dirname, '..', 'e2e', 'pages', 'drive-browser'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [vue()],
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
  })
  const fake = await serveFakeQuarkDrive()
  const host = await startHost({ endpoints: { roles: fake.roles } })
  const browser = await launchBrowser()
  try {
    await fake.control({ op: 'addUser', pus: PUS })
    const items = Array.from({ length: FILES }, (_, i) => ({ name: `file-${String(i).padStart(5, '0')}.txt`, size: 1000 + i }))
    await fake.control({ op: 'addNodes', pus: PUS, parent: '0', items })
    const origin = new URL(host.url).origin
    const ratios: number[] = []
    for (let run = 1; run <= RUNS; run++) {
      const context = await browser.newContext({ viewport: { width: 1040, height: 760 } })
      const page = await context.newPage()
      await page.route(`${origin}/__e2e/**`, async (route) => {
        const path = new URL(route.request().url()).pathname.slice('/__e2e'.length)
        const file = normalize(join(outDir, path === '/' ? 'index.html' : path))
        if (!file.startsWith(outDir)) return route.fulfill({ status: 403 })
        try {
          await route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' })
        } catch {
          await route.fulfill({ status: 404 })
        }
      })
      const query = new URLSearchParams({ lumdraToken: host.token, lumdraEndpoints: JSON.stringify({ roles: fake.roles }), quarkCookie: `__pus=${PUS}; __kp=k` })
      await page.goto(`${origin}/__e2e/index.html?${query}`)
      await page.waitForSelector('.file-browser__row', { timeout: 30_000 })
      const counts = () =>
        page.evaluate(() => {
          const list = document.querySelector('.file-browser__list') as HTMLElement
          return {
            rows: document.querySelectorAll('.file-browser__row').length,
            inView: Math.ceil(list.clientHeight / 36),
            nodes: document.getElementsByTagName('*').length,
            heap: (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0,
          }
        })
      const atStart = await counts()
      const times: number[] = []
      for (let loaded = 100; loaded < FILES; loaded += 100) {
        // Past the scroll gap, then to the bottom; done once the list grew.
        await page.waitForTimeout(110)
        const ms = await page.evaluate(async () => {
          const list = document.querySelector('.file-browser__list') as HTMLElement
          const before = list.scrollHeight
          const start = performance.now()
          list.scrollTop = list.scrollHeight
          list.dispatchEvent(new Event('scroll'))
          while (list.scrollHeight === before) await new Promise((done) => requestAnimationFrame(done))
          return performance.now() - start
        })
        times.push(ms)
      }
      const figures = await counts()
      const first = median(times.slice(0, SAMPLE))
      const last = median(times.slice(-SAMPLE))
      ratios.push(last / first)
      console.log(
        `run ${run}: at start ${atStart.rows} rows (${atStart.inView} in view), nodes ${atStart.nodes}; ` +
          `${FILES} files, ${times.length + 1} pages; rows in document ${figures.rows}, nodes ${figures.nodes}, ` +
          `JS heap ${(figures.heap / 1048576).toFixed(1)} MiB; page time first ${first.toFixed(1)} ms, last ${last.toFixed(1)} ms, last/first ${(last / first).toFixed(2)}`,
      )
      await context.close()
    }
    console.log(`median last/first page time: ${median(ratios).toFixed(2)} (goal ≤ 1.2); rows goal < 200, at start about the rows in view`)
  } finally {
    await browser.close()
    await host.stop()
    await fake.stop()
    rmSync(outDir, { recursive: true, force: true })
  }
}, 1_800_000)
