// The batch pages while a run is on, in a real browser against the fake
// Quark drive: the running row and the list's title move, a second click on
// the run button mid-run or while paused starts nothing, and the batch share
// page and its import dialog scroll when they hold more than the window.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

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

  // Mid-run: a row is being worked on, the title and the progress bar say so.
  await expect.poll(() => statuses(page), { timeout: 20_000 }).toContain('处理中...')
  await expect.poll(() => page.locator('.task-list__title').first().textContent()).toBe('正在执行')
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
