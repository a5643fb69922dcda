// The run record at scale: a run of 5,000 and of 20,000 rows through the task
// list with its record (e2e/pages/run-record), then a reload and the rows
// restored from it, in WebKitGTK as the window runs it (bench/record_view.c
// under Xvfb, the window's drawing setting and web-process environment) and
// in Chromium. Prints the time per row over the first and the last 500 rows
// and their ratio (goal: within 20 %), the longest main-thread stall (goal
// < 50 ms), and the time to the restored rows after the reload (goal < 1 s).
// A benchmark run by scripts/bench ui, not a test.
import vue from '@vitejs/plugin-vue'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { build } from 'vite'
import { afterAll, beforeAll, test } from 'vitest'
import { launchBrowser } from '../e2e/harness'
import type { Result } from '../e2e/pages/run-record/run'

const SIZES = (process.env.LUMDRA_BENCH_RECORD_ROWS ?? '5000,20000').split(',').map(Number)
const TYPES: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' }
// What the window's web processes run with (src/shell/gtk/web_process_env.cpp).
const WEB_PROCESS_ENV = {
  GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=131072',
  JSC_thresholdForJITAfterWarmUp: '2000',
  JSC_thresholdForOptimizeAfterWarmUp: '100000',
  JSC_thresholdForOptimizeAfterLongWarmUp: '100000',
}

let work = ''
let server: Server
let origin = ''

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lumdra-bench-record-'))
  const outDir = join(work, 'page')
  await build({
    root: join(__dirname, '..', 'e2e', 'pages', 'run-record'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [vue()],
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
  })
  server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname
    const file = normalize(join(outDir, path === '/' ? 'index.html' : path))
    try {
      if (!file.startsWith(outDir)) throw new Error('outside')
      const body = readFileSync(file)
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
      response.end(body)
    } catch {
      response.writeHead(404)
      response.end()
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
}, 120_000)

afterAll(async () => {
  await new Promise((done) => server?.close(done))
  if (work) rmSync(work, { recursive: true, force: true })
})

function print(engine: string, result: Result): void {
  const ratio = result.lastMsPerRow / result.firstMsPerRow
  console.log(
    `${engine}, ${result.rows} rows: ${result.firstMsPerRow.toFixed(3)} ms/row over the first 500, ${result.lastMsPerRow.toFixed(3)} over the last 500 ` +
      `(ratio ${ratio.toFixed(2)}, goal 0.80–1.20); longest stall ${result.longestStallMs.toFixed(1)} ms at ${(result.stallAtMs / 1000).toFixed(1)} s (goal < 50); run ${(result.runMs / 1000).toFixed(1)} s; ` +
      `restored ${result.restoredRows}/${result.rows} rows in ${result.restoreMs?.toFixed(0)} ms (goal < 1000; reading ${result.readMs?.toFixed(0)} ms, the session ${result.sessionMs?.toFixed(0)} ms)${result.recordLost ? `; record lost: ${result.recordLost}` : ''}`,
  )
}

test('in WebKitGTK', () => {
  const viewer = join(work, 'record_view')
  const source = join(__dirname, '..', '..', 'bench', 'record_view.c')
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/)
  execFileSync('cc', ['-O2', '-o', viewer, source, ...flags])
  return SIZES.reduce(
    (previous, rows) =>
      previous.then(
        () =>
          new Promise<void>((resolve, reject) => {
            const data = mkdtempSync(join(work, 'webkit-'))
            const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', viewer, `${origin}/?rows=${rows}`, data, '900'], {
              env: { ...process.env, ...WEB_PROCESS_ENV },
              stdio: ['ignore', 'pipe', 'inherit'],
            })
            let out = ''
            child.stdout.on('data', (chunk) => (out += String(chunk)))
            child.on('close', (code) => {
              const line = out.trim().split('\n').at(-1) ?? ''
              if (code !== 0 || !line.startsWith('{')) return reject(new Error(`record_view ended ${code}: ${out}`))
              print('WebKitGTK', JSON.parse(line) as Result)
              resolve()
            })
          }),
      ),
    Promise.resolve(),
  )
}, 1_800_000)

test('in Chromium', async () => {
  const browser = await launchBrowser()
  try {
    for (const rows of SIZES) {
      const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
      await page.goto(`${origin}/?rows=${rows}`)
      await page.waitForFunction(() => (window as unknown as { benchResult?: unknown }).benchResult !== undefined, null, { timeout: 900_000, polling: 500 })
      print('Chromium', await page.evaluate(() => (window as unknown as { benchResult: Result }).benchResult))
      await page.close()
    }
  } finally {
    await browser.close()
  }
}, 1_800_000)
