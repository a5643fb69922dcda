// The file browser and share saving in a real browser against the real
// core: the page (e2e/pages/drive-browser, built here) is served at the
// host's origin, so its commands go to the host, and every drive request
// goes through the core's `http_request` to the fake Quark drive served on
// loopback by its serve entry.
import vue from '@vitejs/plugin-vue'
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { build } from 'vite'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, serveFakeQuarkDrive, shotDir, type ServedFakeDrive, startHost, watchProblems, type Host } from './harness'

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
}
const PUS = 'e2e-user'
const COOKIE = `__pus=${PUS}; __kp=k`

let outDir = ''
let fake: ServedFakeDrive
let roles: Record<string, string> = {}
let host: Host
let browser: Browser

const control = <T,>(command: Record<string, unknown>): Promise<T> => fake.control<T>(command)

const find = (path: string) => control<{ fid: string; file_name: string } | null>({ op: 'find', pus: PUS, path })

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'lumdra-drive-browser-'))
  await build({
    root: join(__dirname, 'pages', 'drive-browser'),
    configFile: false,
    logLevel: 'warn',
    base: './',
    plugins: [vue()],
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false },
  })
  fake = await serveFakeQuarkDrive()
  roles = fake.roles
  await control({ op: 'addUser', pus: PUS })
  await control({ op: 'set', tqGap: 50 })
  host = await startHost({ endpoints: { roles } })
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await fake?.stop()
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

async function openPage(): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const origin = new URL(host.url).origin
  const context = await browser.newContext({ viewport: { width: 1040, height: 760 } })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin })
  const page = await context.newPage()
  const problems = watchProblems(page)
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
  const query = new URLSearchParams({ lumdraToken: host.token, lumdraEndpoints: JSON.stringify({ roles }), quarkCookie: COOKIE })
  await page.goto(`${origin}/__e2e/index.html?${query}`)
  await page.waitForFunction(() => (window as unknown as { browserPageReady?: boolean }).browserPageReady === true, null, { timeout: 15_000 })
  return { context, page, problems }
}

const rowOf = (page: Page, name: string) => page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: name }) })
const names = (page: Page) => page.locator('.file-browser__name').allTextContents()
const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()

async function menu(page: Page, name: string, action: string): Promise<void> {
  await rowOf(page, name).click({ button: 'right' })
  await page.locator(`.file-browser__menu-item[data-action="${action}"]`).click()
}

test('the browser lists, renames, deletes and shares on the fake Quark drive', async () => {
  await control({
    op: 'addNodes',
    pus: PUS,
    parent: '0',
    items: [{ name: '文档', children: [{ name: '说明.txt', size: 12 }] }, { name: '报告.pdf', size: 2_400_000 }, { name: '旧名.txt', size: 10 }],
  })
  const { context, page, problems } = await openPage()
  try {
    await page.waitForSelector('.file-browser__row')
    expect((await names(page)).sort()).toEqual(['报告.pdf', '文档', '旧名.txt'].sort())

    await menu(page, '旧名.txt', 'rename')
    await page.locator('.file-browser__rename').fill('新名.txt')
    await page.locator('.file-browser__rename').press('Enter')
    await expect.poll(() => names(page)).toContain('新名.txt')
    expect(await find('/新名.txt')).not.toBeNull()
    expect(await find('/旧名.txt')).toBeNull()

    await menu(page, '报告.pdf', 'delete')
    await expect.poll(() => page.locator('.browser-confirm .confirm-dialog__message').textContent()).toBe('确定要删除 "报告.pdf" 吗？此操作不可恢复！')
    await page.locator('.browser-confirm__confirm').click()
    await expect.poll(() => names(page)).not.toContain('报告.pdf')
    expect(await find('/报告.pdf')).toBeNull()

    await menu(page, '文档', 'share')
    await expect.poll(() => toasts(page)).toContain('分享成功，链接已复制到剪贴板')
    const copied = await page.evaluate(() => navigator.clipboard.readText())
    expect(copied).toMatch(new RegExp(`^${roles.quark_pan}/s/\\w+$`))

    await rowOf(page, '文档').dblclick()
    await expect.poll(() => names(page)).toEqual(['说明.txt'])
    await expect.poll(() => page.locator('.file-browser__crumb').allTextContents()).toEqual(['根目录', '文档'])
    await page.locator('.file-browser__crumb', { hasText: '根目录' }).click()
    await expect.poll(() => names(page)).toContain('文档')
    await page.screenshot({ path: join(shotDir, 'browser-quark.png') })
    expect(problems).toEqual([])
  } finally {
    await context.close()
  }
})

test('a pasted share link is saved into the fake Quark drive and shows in the browser', async () => {
  const share = await control<{ shareUrl: string }>({
    op: 'addShare',
    title: '分享合集',
    passcode: 'k3Lm',
    items: [{ name: '分享合集', children: [{ name: '第一集.mp4', size: 100 }, { name: '第二集.mp4', size: 200 }] }],
  })
  const { context, page, problems } = await openPage()
  try {
    await page.locator('.share-paste__text').fill(`链接：${share.shareUrl} 提取码：k3Lm\n复制这段话打开夸克`)
    await page.locator('.share-paste__save').click()
    await expect.poll(() => page.locator('.share-paste__result').textContent(), { timeout: 20_000 }).toMatch(/^转存成功：/)
    expect(await find('/分享合集/第一集.mp4')).not.toBeNull()
    expect(await find('/分享合集/第二集.mp4')).not.toBeNull()
    await expect.poll(() => names(page)).toContain('分享合集')
    expect(problems).toEqual([])
  } finally {
    await context.close()
  }
})

test('a long folder draws about a viewport of rows from the start and pages in as it scrolls', async () => {
  const files = Array.from({ length: 250 }, (_, index) => ({ name: `长-${String(index).padStart(3, '0')}.txt`, size: 100 + index }))
  await control({ op: 'addNodes', pus: PUS, parent: '0', items: [{ name: '长列表', children: files }] })
  const { context, page, problems } = await openPage()
  try {
    await rowOf(page, '长列表').dblclick()
    await expect.poll(() => names(page)).toContain('长-000.txt')
    // The list's own height decides how many rows are drawn: those in view and ten past its end.
    const view = await page.evaluate(() => {
      const list = document.querySelector('.file-browser__list') as HTMLElement
      return { height: list.clientHeight, space: (list.firstElementChild as HTMLElement).offsetHeight }
    })
    expect(view.space).toBe(100 * 36)
    const inView = Math.ceil(view.height / 36)
    expect(inView).toBeGreaterThan(5)
    const drawn = await page.locator('.file-browser__row').count()
    expect(drawn).toBeGreaterThanOrEqual(inView)
    expect(drawn).toBeLessThanOrEqual(inView + 10)
    await page.screenshot({ path: join(shotDir, 'browser-long-folder.png') })

    // Scrolled to the end, the next page comes in and the rows stay a window.
    for (let pages = 2; pages <= 3; pages++) {
      await expect
        .poll(async () => {
          await page.locator('.file-browser__list').evaluate((list) => {
            list.scrollTop = list.scrollHeight
            list.dispatchEvent(new Event('scroll'))
          })
          return page.locator('.file-browser__list .virtual-rows__space').evaluate((space) => (space as HTMLElement).offsetHeight)
        })
        .toBe(Math.min(250, pages * 100) * 36)
    }
    await page.locator('.file-browser__list').evaluate((list) => (list.scrollTop = list.scrollHeight))
    await expect.poll(() => names(page)).toContain('长-249.txt')
    expect(await names(page)).not.toContain('长-000.txt')
    expect(await page.locator('.file-browser__row').count()).toBeLessThanOrEqual(inView + 21)
    expect(problems).toEqual([])
  } finally {
    await context.close()
  }
})
