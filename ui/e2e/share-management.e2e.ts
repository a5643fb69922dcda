// The link-management page in a real browser against the fake Quark drive:
// opened first at start-up it lists the own shares at once, and a refresh on
// Baidu with no Baidu account offers the Baidu sign-in.
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
const session = useFakeQuarkSession(USER)

test('My Shares opened first at start-up lists the own shares', async () => {
  await session.fake.control({ op: 'addOwnShare', pus: USER, title: '冷启动的分享', items: [{ name: 'a.txt', size: 4 }] })
  const { page, problems } = await session.open('/share-management', '.my-shares')
  await expect.poll(() => page.locator('[data-test="summary"]').textContent(), { timeout: 15_000 }).toBe('共 1 · 1 有效 · 0 失效')
  expect(await page.locator('[data-test="share-row"]').allInnerTexts()).toEqual([expect.stringContaining('冷启动的分享')])
  await page.screenshot({ path: join(shotDir, 'my-shares-cold-start.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('refreshing Baidu with no Baidu account offers the Baidu sign-in', async () => {
  const { page } = await session.open('/share-management', '.my-shares')
  await page.locator('.my-shares__drive[data-drive="baidu"]').click()
  await page.locator('.my-shares__drive--active[data-drive="baidu"]').waitFor()
  await page.locator('[data-test="refresh"]').click()
  await expect.poll(() => page.locator('.baidu-cookie-modal .signin-reason').count(), { timeout: 15_000 }).toBe(1)
  await page.screenshot({ path: join(shotDir, 'my-shares-baidu-sign-in.png') })
  await page.close()
})
