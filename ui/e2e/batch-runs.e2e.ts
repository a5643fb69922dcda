// The batch pages while a run is on, in a real browser against the fake
// Quark drive: the running row and the list's title move, a second click on
// the run button mid-run or while paused starts nothing, and the batch share
// page and its import dialog scroll when they hold more than the window.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { pageUrl, shotDir, useFakeQuarkSession, watchProblems } from './harness'

const USER = 'e2e-user'
// A long wait between items leaves time to act mid-run.
const session = useFakeQuarkSession(USER, () => ({ globalSettings: { randomDelay: { min: 1500, max: 1500 } } }))

const statuses = (page: Page) => page.locator('.task-list__row .task-list__status-text').allTextContents()

test('batch rename: a double click mid-run and a click while paused start no second run', async () => {
  await session.fake.control({
    op: 'addNodes',
    pus: USER,
    parent: '0',
    items: [{ name: '连播', children: [0, 1, 2].map((n) => ({ name: `ep${n}.mkv`, size: 10 })) }],
  })
  const { page, problems } = await session.open('/rename', '.batch-rename')
  await page.locator('.folder-selector__path').fill('/连播')
  await page.locator('.batch-rename .config-bar__button').click()
  await page.locator('.rule-editor__add').click()
  await page.locator('.rule-editor__pattern').fill('ep')
  await page.locator('.rule-editor__replacement').fill('ep_HD')
  await page.locator('.rule-editor__pattern').press('Enter')
  await expect.poll(() => page.locator('.rule-editor__rule').count()).toBe(1)
  await page.locator('.rule-editor__close').click()
  const run = page.locator('.batch-page__run')
  await run.click()

  // Mid-run (a drive call is too short to catch its row's "处理中..."): the title and the progress bar say so.
  await expect.poll(() => page.locator('.task-list__title').first().textContent(), { timeout: 20_000 }).toBe('正在执行')
  expect(await page.locator('.task-list__progress').count()).toBe(1)
  expect(await run.isDisabled()).toBe(true)
  await run.dblclick({ force: true })
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'rename-mid-run.png') })

  await page.getByRole('button', { name: '暂停执行' }).click()
  await expect.poll(() => page.getByRole('button', { name: '继续执行' }).count()).toBe(1)
  await expect.poll(() => page.locator('.task-list__title').first().textContent()).toBe('已暂停')
  expect(await run.isDisabled()).toBe(true)
  await run.click({ force: true })
  await page.screenshot({ path: join(shotDir, 'rename-paused.png') })
  await page.getByRole('button', { name: '继续执行' }).click()

  await expect.poll(() => statuses(page), { timeout: 30_000 }).toEqual(['完成', '完成', '完成'])
  expect(await session.names('/连播')).toEqual(['ep_HD0.mkv', 'ep_HD1.mkv', 'ep_HD2.mkv'])
  expect(await run.isDisabled()).toBe(false)
  expect(problems).toEqual([])
  await page.close()
})

test('batch share: 50 saved sets in the import dialog and 30 selected items scroll into reach', async () => {
  const now = new Date().toISOString()
  const items = Array.from({ length: 30 }, (_, n) => ({
    refId: `${'f'.repeat(30)}${n.toString(16).padStart(2, '0')}`,
    name: `资源文件${n}.mp4`,
    diskType: 'quark',
    isFolder: false,
    signature: `资源文件${n}.mp4|10|`,
  }))
  const selectionSets = Array.from({ length: 50 }, (_, n) => ({
    id: `set-${n}`,
    name: `分类${n}`,
    scope: 'file',
    source: 'manual',
    createdAt: now,
    updatedAt: now,
    items: n === 49 ? items : items.slice(0, 1),
  }))
  const library = { categories: [], fileCategoryMap: {}, selectionSets }
  // A short window, so 50 sets overflow the dialog and 30 selected rows the page whatever the
  // font: each row is at least a line and a button tall (over 16 px), and 30 of them alone pass
  // the page's visible part of under 500 px.
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 560 } })
  await page.addInitScript((value) => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    localStorage.setItem('lumdra:library', JSON.stringify(value))
  }, library)
  const problems = watchProblems(page)
  await page.goto(pageUrl(session.host, '/batch-share', { roles: session.fake.roles }))
  await page.locator('.batch-share__import').click({ timeout: 15_000 })

  const dialog = page.locator('.batch-share__dialog-body')
  const window = page.viewportSize()!
  expect(await dialog.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true)
  await page.locator('.batch-share__set strong', { hasText: '分类49' }).click()
  const restore = page.locator('.batch-share__restore')
  await restore.scrollIntoViewIfNeeded()
  const box = (await restore.boundingBox())!
  expect(box.y >= 0 && box.y + box.height <= window.height).toBe(true)
  await page.screenshot({ path: join(shotDir, 'batch-share-import-50.png') })
  await restore.click()
  await page.locator('.batch-share__replace').click()
  await expect.poll(() => page.locator('.batch-share__selection').innerText()).toContain('已选 30 个')

  // The run button starts below the page's visible part; the wheel scrolls it into reach.
  const run = page.locator('.batch-share__run')
  const shown = async () => {
    const at = (await run.boundingBox())!
    const room = (await page.locator('.batch-share').boundingBox())!
    return at.y >= room.y && at.y + at.height <= room.y + room.height
  }
  expect(await shown()).toBe(false)
  await page.mouse.move(700, 400)
  for (let n = 0; n < 10; n++) await page.mouse.wheel(0, 400)
  await expect.poll(shown).toBe(true)
  await page.screenshot({ path: join(shotDir, 'batch-share-30-selected.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('cleaner keywords: leaving an edit cancels it, its save button still saves', async () => {
  const { page, problems } = await session.open('/clean', '.ad-cleaner')
  await page.locator('.ad-cleaner .config-bar__button').click()
  await page.locator('.keyword-manager__keyword').fill('推广')
  await page.locator('.keyword-manager__keyword').press('Enter')
  const card = page.locator('.keyword-manager__card .keyword-manager__text', { hasText: '推广' })
  await card.dblclick()
  await page.locator('.keyword-manager__edit').fill('改过的')
  await page.locator('.keyword-manager__keyword').click()
  await expect.poll(() => page.locator('.keyword-manager__edit').count()).toBe(0)
  expect(await page.locator('.keyword-manager__text').allTextContents()).toContain('推广')

  await card.dblclick()
  await page.locator('.keyword-manager__edit').fill('推广位')
  await page.locator('.keyword-manager__save').click()
  await expect.poll(() => page.locator('.keyword-manager__text').allTextContents()).toContain('推广位')
  expect(problems).toEqual([])
  await page.close()
})
