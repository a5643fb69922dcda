import { expect, test } from 'vitest'
import { join } from 'node:path'
import { pageUrl, shotDir, useSession, watchProblems } from './harness'

const session = useSession()

test('the entry page loads under its policy and its first call reaches the core', async () => {
  const page = await session.browser.newPage({ viewport: { width: 1024, height: 768 } })
  const problems = watchProblems(page)
  const firstCall = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke'))
  const response = await page.goto(pageUrl(session.host))
  expect(response?.headers()['content-security-policy']).toMatch(/style-src [^;]*'nonce-\d+'/)
  const reply = await (await firstCall).json()
  expect(reply.ok).toBe(true)
  await page.waitForLoadState('networkidle')
  await page.screenshot({ path: join(shotDir, 'entry.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('a page without the token reaches nothing', async () => {
  const page = await session.browser.newPage()
  const refused = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke'))
  await page.goto(session.host.url)
  expect((await refused).status()).toBe(403)
  await page.close()
})
