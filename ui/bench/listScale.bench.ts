// The windowed lists at scale in Chromium: the task list view with 10,000
// rows (built from e2e/pages/task-list) and the auto-sync page with 1,000
// stored tasks over the real core and the served fake Quark drive. Prints the
// time to the first rows, the rows and elements in the document at the top and
// at the end of the list, and the JS heap after a collection. A benchmark run
// by scripts/bench ui, not a test.
import vue from '@vitejs/plugin-vue'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import type { Page } from 'playwright-core'
import { build } from 'vite'
import { test } from 'vitest'
import { launchBrowser, useFakeQuarkSession } from '../e2e/harness'

const TYPES: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' }
const SYNC_TASKS = Number(process.env.LUMDRA_BENCH_SYNC_TASKS ?? 1_000)
const PUS = 'bench-sync-list'

const quark = useFakeQuarkSession(PUS, () => ({
  scheduledTasks: Array.from({ length: SYNC_TASKS }, (_, index) => ({
    id: `task_bench_${index}`,
    name: `同步任务 ${index}`,
    type: 'sync',
    enabled: false,
    diskType: 'quark',
    schedule: { type: 'interval', value: '86400000' },
    status: 'pending',
    config: { shareUrl: `https://pan.quark.cn/s/bench${index}`, folderPath: '/', targetPath: `/追更/${index}`, frequency: 'daily', remark: `任务 ${index}`, slotId: 1 },
  })),
}))

interface Figures {
  rows: number
  elements: number
}

const figures = (page: Page): Promise<Figures> =>
  page.evaluate(
    () =>
      new Promise<Figures>((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => resolve({ rows: document.querySelectorAll('.task-list__row').length, elements: document.getElementsByTagName('*').length })),
        ),
      ),
  )

/** The used JS heap once a full collection has run. */
async function heapAfterCollection(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.enable')
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }
  await cdp.detach()
  return usedSize
}

async function report(label: string, page: Page, list: string, openedMs: number): Promise<void> {
  const top = await figures(page)
  await page.locator(list).evaluate((element) => {
    element.scrollTop = element.scrollHeight
  })
  const end = await figures(page)
  const heap = await heapAfterCollection(page)
  console.log(
    `${label}: first rows after ${openedMs.toFixed(0)} ms; rows in document ${top.rows} at the top, ${end.rows} at the end; ` +
      `elements ${top.elements} / ${end.elements}; JS heap after a collection ${(heap / 1048576).toFixed(2)} MiB (rows goal < 200)`,
  )
}

test('task list, 10,000 rows', async () => {
  const outDir = mkdtempSync(join(tmpdir(), 'lumdra-bench-task-list-'))
  await build({
    root: join(__dirname, '..', 'e2e', 'pages', 'task-list'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [vue()],
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
  })
  const origin = 'http://task-list.test'
  const browser = await launchBrowser()
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 800 } })
    await page.route(`${origin}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname
      const file = normalize(join(outDir, path === '/' ? 'index.html' : path))
      if (!file.startsWith(outDir)) return route.fulfill({ status: 403 })
      try {
        await route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' })
      } catch {
        await route.fulfill({ status: 404 })
      }
    })
    const start = performance.now()
    await page.goto(`${origin}/`)
    await page.waitForFunction(() => (window as unknown as { taskListReady?: boolean }).taskListReady === true)
    await page.waitForSelector('.task-list__row')
    await report('task list, 10000 rows', page, '.virtual-rows', performance.now() - start)
  } finally {
    await browser.close()
    rmSync(outDir, { recursive: true, force: true })
  }
}, 600_000)

test(`sync list, ${SYNC_TASKS} tasks`, async () => {
  const start = performance.now()
  const { page } = await quark.open('/sync', '.auto-sync')
  await page.waitForFunction((count) => document.querySelector('.task-list__subtitle')?.textContent?.includes(`/${count} `) === true, SYNC_TASKS, { timeout: 60_000 })
  await page.waitForSelector('.task-list__row')
  await report(`sync list, ${SYNC_TASKS} tasks`, page, '.task-list__rows', performance.now() - start)
}, 600_000)
