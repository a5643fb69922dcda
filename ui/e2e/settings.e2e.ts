import { expect, test } from 'vitest'
import type { Page } from 'playwright-core'
import { join } from 'node:path'
import { pageUrl, shotDir, useSession, watchProblems } from './harness'

const session = useSession()

async function openSettings(route: string): Promise<{ page: Page; problems: string[] }> {
  const page = await session.browser.newPage({ viewport: { width: 1024, height: 768 } })
  await page.addInitScript(() => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
  })
  const problems = watchProblems(page)
  await page.goto(pageUrl(session.host, route))
  await page.waitForSelector('.settings-page', { timeout: 15_000 })
  return { page, problems }
}

test('the settings page shows its four tabs and each one opens', async () => {
  const { page, problems } = await openSettings('/settings')
  await expect.poll(() => page.locator('.settings-tab').allTextContents()).toEqual(['账户', '浏览器', '个性化', '关于'])
  expect(await page.locator('.settings-body').getAttribute('data-active-tab')).toBe('account')
  for (const [tab, probe] of [
    ['browser', '浏览器配置（Edge / Chrome）'],
    ['personalize', '随机延迟设置'],
    ['about', '检查更新'],
    ['account', '账号1'],
  ] as const) {
    await page.locator(`.settings-tab[data-tab="${tab}"]`).click()
    await expect.poll(() => page.locator('.settings-body').innerText()).toContain(probe)
  }
  await page.screenshot({ path: join(shotDir, 'settings-account.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('a delay typed on the personalize tab reaches config.json on disk', async () => {
  const { page, problems } = await openSettings('/settings?tab=personalize')
  await page.locator('.delay-max').fill('4.5')
  const { readFileSync } = await import('node:fs')
  const configFile = join(session.host.home, 'com.lumdra.app', 'config', 'config.json')
  const readWritten = () => JSON.parse(readFileSync(configFile, 'utf8'))
  // The save is debounced; wait for it rather than for a fixed time.
  const writtenMax = () => {
    try {
      return readWritten().globalSettings?.randomDelay?.max
    } catch {
      return undefined // not written yet, or caught mid-rename
    }
  }
  await expect.poll(writtenMax, { timeout: 15_000 }).toBe(4500)
  const written = readWritten()
  expect(typeof written.sensitiveDataEnc).toBe('string')
  await page.screenshot({ path: join(shotDir, 'settings-personalize.png') })
  expect(problems).toEqual([])
  await page.close()
})
