// File transfer and link conversion with tidying in a real browser: a pasted
// share link is saved into the fake Quark drive, then the saved folder is
// renamed by the drive's rules and cleaned of advertising files, and the row
// shows the counts post-processing returned; against the built core, with
// the drive served from ui/fakes/quark on loopback.
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
// The drive's stored rename rule and the global clean keyword the tidying applies.
const session = useFakeQuarkSession(USER, () => {
  const now = new Date().toISOString()
  return {
    featureSettings: { rename: { recursive: true }, adCleaner: { recursive: true } },
    diskConfigs: {
      quark: {
        renameRules: [
          { id: 'rule-1-aaaaaaaaa', name: '移除字符: 【推广】', type: 'remove', pattern: '【推广】', replacement: '', enabled: true, createdAt: now, updatedAt: now },
        ],
      },
    },
    cleanKeywords: [{ id: 'keyword-1-aaaaaaaaa', keyword: '广告', enabled: true, createdAt: now, updatedAt: now }],
  }
})

const rowTexts = (page: Page, selector: string) => page.locator(`.task-list__row ${selector}`).allTextContents()
const { names } = session

test('a transfer saves a share and tidies what it saved: renamed by the rules, advertising files removed', async () => {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '收藏', children: [] }] })
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addShare',
    title: '剧集合集',
    items: [{ name: '剧集合集', children: [{ name: '【推广】第01集.mkv', size: 10 }, { name: '第02集.mkv', size: 10 }, { name: '广告.txt', size: 1 }] }],
  })
  const { page, problems } = await session.open('/transfer', '.file-transfer')
  await page.locator('.folder-selector__path').fill('/收藏')
  await page.locator('.file-transfer__options input').nth(0).check()
  await page.locator('.file-transfer__options input').nth(1).check()
  await page.locator('.file-transfer__box textarea').fill(share.shareUrl)
  await page.locator('.action-button__execute').click()

  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 30_000 }).toEqual(['转存完成'])
  await expect.poll(() => names('/收藏/剧集合集'), { timeout: 10_000 }).toEqual(['第01集.mkv', '第02集.mkv'])
  expect(await rowTexts(page, '.task-list__sub-status')).toEqual(['共重命名1个，清理1个广告'])
  await page.locator('.task-list').first().screenshot({ path: join(shotDir, 'transfer-tidy.png') })
  expect(problems).toEqual([])
  await page.close()
}, 60_000)

test('a link conversion saves a share, tidies what it saved and shows the counts it returned', async () => {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '转换', children: [] }] })
  const share = await session.fake.control<{ shareUrl: string }>({
    op: 'addShare',
    title: '纪录片',
    items: [{ name: '纪录片', children: [{ name: '【推广】上集.mkv', size: 10 }, { name: '下集.mkv', size: 10 }, { name: '广告1.txt', size: 1 }, { name: '广告2.txt', size: 1 }] }],
  })
  const { page, problems } = await session.open('/link-convert', '.link-convert')
  await page.locator('.folder-selector__path').fill('/转换')
  await page.locator('.link-convert__options input').nth(0).check()
  await page.locator('.link-convert__options input').nth(1).check()
  await page.locator('.link-convert__box textarea').fill(share.shareUrl)
  await page.locator('.action-button__execute').click()

  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 30_000 }).toEqual(['转换完成'])
  await expect.poll(() => rowTexts(page, '.task-list__sub-status'), { timeout: 30_000 }).toEqual(['共重命名1个，清理2个广告'])
  expect(await names('/转换/纪录片')).toEqual(['上集.mkv', '下集.mkv'])
  expect(problems).toEqual([])
  await page.close()
}, 60_000)
