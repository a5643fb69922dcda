// The advertising-file cleaner and the batch rename in a real browser: each
// page scans a folder of the fake Quark drive and runs the batch, against
// the built core, with the drive served from ui/fakes/quark on loopback.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
const session = useFakeQuarkSession(USER)

const rowTexts = (page: Page, selector: string) => page.locator(`.task-list__row ${selector}`).allTextContents()
const trimmed = (texts: string[]) => texts.map((text) => text.trim())

const { names } = session

test('the cleaner scans a folder for a keyword added on the page and deletes what it found', async () => {
  await session.fake.control({
    op: 'addNodes',
    pus: USER,
    parent: '0',
    items: [
      {
        name: '清理',
        children: [
          { name: '正片.mp4', size: 7000 },
          { name: '【广告】扫码领红包.png', size: 30 },
          { name: '说明', children: [{ name: '广告位招租.txt', size: 5 }, { name: '字幕.srt', size: 5 }] },
        ],
      },
    ],
  })
  const { page, problems } = await session.open('/clean', '.ad-cleaner')
  await page.locator('.folder-selector__path').fill('/清理')
  await page.locator('.ad-cleaner .config-bar__button').click()
  await page.locator('.keyword-manager__keyword').fill('广告')
  await page.locator('.keyword-manager__keyword').press('Enter')
  await expect.poll(() => page.locator('.keyword-manager__card').allTextContents()).toEqual([expect.stringContaining('广告')])
  await page.keyboard.press('Escape')
  await page.locator('[data-box="recursive"]').check()
  await page.locator('.batch-page__run').click()

  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 20_000 }).toEqual(['已删除', '已删除'])
  expect(trimmed(await rowTexts(page, '.task-list__name')).sort()).toEqual(['【广告】扫码领红包.png', '广告位招租.txt'].sort())
  expect(await names('/清理')).toEqual(['正片.mp4', '说明'].sort())
  expect(await names('/清理/说明')).toEqual(['字幕.srt'])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'clean-task-list.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('the batch rename previews the new names and renames by a rule added on the page', async () => {
  await session.fake.control({
    op: 'addNodes',
    pus: USER,
    parent: '0',
    items: [
      {
        name: '剧集',
        children: [
          { name: '[www.ad.com]第01集.mkv', size: 10 },
          { name: '[www.ad.com]第02集.mkv', size: 10 },
          { name: '片花.mp4', size: 10 },
        ],
      },
    ],
  })
  const { page, problems } = await session.open('/rename', '.batch-rename')
  await page.locator('.folder-selector__path').fill('/剧集')
  await page.locator('.batch-rename .config-bar__button').click()
  // The editor's buttons wear the kit's look: adding is a primary button like the page's run button.
  const background = (selector: string) => page.locator(selector).first().evaluate((element) => getComputedStyle(element).backgroundColor)
  await expect.poll(() => background('.rule-editor__add')).toBe(await background('.batch-page__run'))
  await page.locator('.rule-editor__add').click()
  await page.locator('.rule-editor__pattern').fill('[www.ad]')
  await page.locator('.rule-editor__pattern').press('Enter')
  await expect.poll(() => page.locator('.rule-editor__rule').count()).toBe(1)
  // The rule is corrected in place: a double click on its cell, Enter saves.
  await page.locator('.rule-editor__rule .rule-editor__cell').first().dblclick()
  await page.locator('.rule-editor__edit-pattern').fill('[www.ad.com]')
  await page.locator('.rule-editor__edit-pattern').press('Enter')
  await expect.poll(() => page.locator('.rule-editor__rule .rule-editor__cell').first().textContent()).toBe('[www.ad.com]')
  await page.locator('.rule-editor__close').click()
  await page.locator('.batch-page__run').click()

  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 20_000 }).toEqual(['完成', '完成'])
  expect(trimmed(await rowTexts(page, '.task-list__new-name'))).toEqual(['第01集.mkv', '第02集.mkv'])
  expect(await names('/剧集')).toEqual(['片花.mp4', '第01集.mkv', '第02集.mkv'].sort())
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'rename-task-list.png') })
  expect(problems).toEqual([])
  await page.close()
})
