// The task list view in a real browser: 10,000 rows, only those in view in
// the document, while scrolling from the top to the end. The page is built
// here from e2e/pages/task-list and served to the browser from memory.
import vue from '@vitejs/plugin-vue'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { build } from 'vite'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, watchProblems } from './harness'

const ORIGIN = 'http://task-list.test'
const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
}

let outDir = ''
let browser: Browser

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'lumdra-task-list-'))
  await build({
    root: join(__dirname, 'pages', 'task-list'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [vue()],
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
  })
  browser = await launchBrowser()
})

afterAll(async () => {
  await browser?.close()
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

async function openPage(): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } })
  const problems = watchProblems(page)
  await page.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname
    const file = normalize(join(outDir, path === '/' ? 'index.html' : path))
    if (!file.startsWith(outDir)) return route.fulfill({ status: 403 })
    try {
      await route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' })
    } catch {
      await route.fulfill({ status: 404 })
    }
  })
  await page.goto(`${ORIGIN}/`)
  await page.waitForFunction(() => (window as unknown as { taskListReady?: boolean }).taskListReady === true)
  await page.waitForSelector('.task-list__row')
  return { page, problems }
}

interface View {
  rows: number
  names: string[]
  statuses: string[]
  topRowName: string | null
  scrollTop: number
  position: string | null
}

// What the list shows now, once a frame has passed.
function view(page: Page): Promise<View> {
  return page.evaluate(
    () =>
      new Promise<View>((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const list = document.querySelector<HTMLElement>('.virtual-rows')!
            const box = list.getBoundingClientRect()
            const top = document.elementFromPoint(box.left + 40, box.top + 4)?.closest('.task-list__row')
            const rows = [...document.querySelectorAll('.task-list__row')]
            resolve({
              rows: rows.length,
              names: rows.map((row) => row.querySelector('.task-list__name')?.textContent?.trim() ?? ''),
              statuses: rows.map((row) => row.querySelector('.task-list__status-text')?.textContent?.trim() ?? ''),
              topRowName: top?.querySelector('.task-list__name')?.textContent?.trim() ?? null,
              scrollTop: list.scrollTop,
              position: document.querySelector('.task-list__position')?.textContent?.trim() ?? null,
            })
          }),
        ),
      ),
  )
}

test('10,000 rows: only the visible ones are in the document, from the top to the end', async () => {
  const { page, problems } = await openPage()
  expect(await page.locator('.task-list__subtitle').textContent()).toBe('进度 5000/10000 (50%)，执行中 1667，失败 1666')

  const first = await view(page)
  expect(first.rows).toBeGreaterThan(5)
  expect(first.rows).toBeLessThan(200)
  expect(first.names.slice(0, 6)).toEqual(['文件-1.txt', '文件-2.txt', '文件-3.txt', '文件-4.txt', '文件-5.txt', '文件-6.txt'])
  expect(first.statuses.slice(0, 6)).toEqual(['等待中', '处理中...', '完成', '存在同名', '文件被锁定', '已取消'])
  expect(first.position).toBe('0%')

  // Wheel steps through the first part: the row under the top edge is always drawn.
  await page.mouse.move(500, 400)
  for (let step = 0; step < 20; step++) {
    await page.mouse.wheel(0, 900)
    const now = await view(page)
    expect(now.rows).toBeLessThan(200)
    expect(now.topRowName, `after ${now.scrollTop}px`).toBe(`文件-${Math.floor((now.scrollTop + 4) / 44) + 1}.txt`)
  }

  await page.evaluate(() => {
    const list = document.querySelector<HTMLElement>('.virtual-rows')!
    list.scrollTop = list.scrollHeight
  })
  const end = await view(page)
  expect(end.rows).toBeLessThan(200)
  expect(end.names.at(-1)).toBe('文件-10000.txt')
  expect(end.statuses.at(-1)).toBe('存在同名')
  expect(end.position).toBe('100%')
  await expect(page.getByText('文件-10000.txt', { exact: true }).isVisible()).resolves.toBe(true)

  expect(problems).toEqual([])
  await page.close()
})
