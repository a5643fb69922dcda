// The pages in a small window (1024×640), in a real browser against the fake
// Quark drive: every navigation entry stays in reach, the share-management
// tabs and toolbars keep their shape, the batch-share selection sits styled
// inside the page, names keep both of two blanks, and a page that cannot
// start says why.
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, pageUrl, shotDir, startHost, useFakeQuarkSession, watchProblems, type Host } from './harness'

const USER = 'e2e-user'
const SMALL = { width: 1024, height: 640 }
const session = useFakeQuarkSession(USER)
let bare: Host | null = null

beforeAll(async () => {
  // A host with no account signed in.
  bare = await startHost()
})
afterAll(async () => {
  await bare?.stop()
})

async function openSmall(browser: Browser, url: string, ready: string, storage: Record<string, unknown> = {}, size = SMALL): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport: size })
  await page.addInitScript((values) => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, JSON.stringify(value))
  }, storage)
  const problems = watchProblems(page)
  await page.goto(url)
  await page.waitForSelector(ready, { timeout: 15_000 })
  return { page, problems }
}

const url = (route: string) => pageUrl(session.host, route, { roles: session.fake.roles })

/** How many lines an element's text takes. */
const lineCount = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element) => {
    const range = document.createRange()
    range.selectNodeContents(element)
    return new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top))).size
  })

/** Whether the element is shown whole and is what a click at its middle reaches. */
const reachable = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element) => {
    const box = element.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return box.top >= 0 && box.bottom <= window.innerHeight && hit !== null && element.contains(hit)
  })

/** Whether a button wears the page's button style rather than the browser's own. */
const styled = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((buttons) =>
    buttons.map((button) => {
      const style = getComputedStyle(button)
      return style.borderTopStyle === 'solid' && style.borderTopLeftRadius !== '0px'
    }),
  )

test('every navigation entry is in reach: at 1024×640 in sight, in a lower window through a visible scrollbar', async () => {
  // Scrollbars as a desktop window shows them.
  const browser = await launchBrowser({ showScrollbars: true })
  const { page, problems } = await openSmall(browser, url('/'), '.nav-list')
  const settings = '.nav-list a[href="#/settings"]'
  await expect.poll(() => reachable(page, settings)).toBe(true)
  // The start page's 广告插入 card says what that page does.
  await expect.poll(() => page.locator('.dashboard a[href="#/random-insert"]').innerText()).toContain('向文件夹中插入广告文件')
  await page.screenshot({ path: join(shotDir, 'small-window-nav.png') })

  await page.setViewportSize({ width: 1024, height: 480 })
  await expect.poll(() => reachable(page, settings)).toBe(false)
  const bar = await page.locator('.nav-list').evaluate((list) => ({ overflows: list.scrollHeight > list.clientHeight, width: list.offsetWidth - list.clientWidth }))
  expect(bar.overflows).toBe(true)
  expect(bar.width).toBeGreaterThan(0)
  await page.locator('.nav-list').hover()
  await page.mouse.wheel(0, 600)
  await expect.poll(() => reachable(page, settings)).toBe(true)
  await page.locator(settings).click()
  await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/settings')
  await page.screenshot({ path: join(shotDir, 'small-window-nav-480.png') })
  expect(problems).toEqual([])
  await browser.close()
}, 60_000)

test('share management: tabs on one line, toolbars styled, the empty list names its 刷新 button', async () => {
  const { page, problems } = await openSmall(session.browser, url('/share-management'), '.share-management .mode-tabs')
  for (const n of [1, 2]) expect(await lineCount(page, `.share-management .mode-tabs__tab:nth-child(${n}) span`)).toBe(1)
  await page.waitForSelector('.my-shares__toolbar button')
  expect(await styled(page, '.my-shares__toolbar button')).toEqual([true, true, true, true])
  await expect.poll(() => page.locator('[data-test="empty"]').innerText()).toContain('点上方「刷新」拉取当前网盘的分享')
  expect(await page.locator('.my-shares__toolbar button', { hasText: '刷新' }).count()).toBe(1)
  await page.screenshot({ path: join(shotDir, 'small-window-my-shares.png') })

  await page.locator('.mode-tabs__tab', { hasText: '链接检测' }).click()
  await page.waitForSelector('.link-check__buttons button')
  expect(await lineCount(page, '.share-management .mode-tabs__tab:nth-child(2) span')).toBe(1)
  expect(await styled(page, '.link-check__buttons button')).toEqual([true, true, true])
  await page.screenshot({ path: join(shotDir, 'small-window-link-check.png') })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

test('batch share: the selection sits styled inside the page, names keep both blanks, and each is shared', async () => {
  const names = ['资源  文件0.mp4', '第1集  高清.mkv', '说明 .txt']
  const { fids } = await session.fake.control<{ fids: string[] }>({ op: 'addNodes', pus: USER, parent: '0', items: names.map((name) => ({ name, size: 10 })) })
  const now = new Date().toISOString()
  const items = names.map((name, n) => ({ refId: fids[n], name, diskType: 'quark', isFolder: false, signature: `${name}|10|` }))
  const library = { categories: [], fileCategoryMap: {}, selectionSets: [{ id: 'set', name: '双空格', scope: 'file', source: 'manual', createdAt: now, updatedAt: now, items }] }
  const { page, problems } = await openSmall(session.browser, url('/batch-share'), '.batch-share', { 'lumdra:library': library })
  await page.locator('.batch-share__import').click({ timeout: 15_000 })
  await page.locator('.batch-share__set strong', { hasText: '双空格' }).click()
  await page.locator('.batch-share__restore').click()
  await page.locator('.batch-share__replace').click()
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 3 个')

  const list = page.locator('.batch-share__list')
  expect(await list.evaluate((element) => getComputedStyle(element.querySelector('li')!).display)).not.toBe('list-item')
  const [inner, content] = [(await list.boundingBox())!, (await page.locator('.batch-share').boundingBox())!]
  expect(inner.x >= content.x && inner.x + inner.width <= content.x + content.width).toBe(true)
  // innerText is the text as laid out: a collapsed blank would be missing from it.
  expect(await page.locator('.batch-share__name').evaluateAll((spans) => spans.map((span) => (span as HTMLElement).innerText))).toEqual(names)
  await page.screenshot({ path: join(shotDir, 'small-window-batch-share.png') })

  await page.locator('.batch-share__run').click()
  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 60_000 }).toEqual(['分享完成', '分享完成', '分享完成'])
  const shown = await page.locator('.task-list__row .task-list__name .task-list__text').evaluateAll((spans) => spans.map((span) => (span as HTMLElement).innerText))
  expect([...shown].sort()).toEqual([...names].sort())
  await page.screenshot({ path: join(shotDir, 'small-window-batch-share-done.png') })
  expect(problems).toEqual([])
  await page.close()
}, 90_000)

test('link conversion without an account says why 一键转换 is disabled', async () => {
  const { page, problems } = await openSmall(session.browser, pageUrl(bare!), '.nav-list')
  await page.goto(pageUrl(bare!, '/link-convert'))
  await page.waitForSelector('.link-convert')
  await page.locator('.link-convert__box textarea').fill('https://pan.quark.cn/s/abcdefgh12')
  expect(await page.locator('.action-button__execute').isDisabled()).toBe(true)
  await expect.poll(() => page.locator('[data-test="start-hint"]').textContent()).toBe('尚未登录任何网盘账号，请先在 设置 → 账户 中登录后再转换')
  expect(problems).toEqual([])
  await page.close()
}, 60_000)
