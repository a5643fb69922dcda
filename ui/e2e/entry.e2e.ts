import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { launchBrowser, pageUrl, shotDir, startHost, watchProblems, type Host } from './harness'

let host: Host
let browser: Browser

beforeAll(async () => {
  host = await startHost()
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await host?.stop()
})

test('the entry page loads under its policy and its first call reaches the core', async () => {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
  const problems = watchProblems(page)
  const firstCall = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke'))
  const response = await page.goto(pageUrl(host))
  expect(response?.headers()['content-security-policy']).toMatch(/style-src [^;]*'nonce-\d+'/)
  const reply = await (await firstCall).json()
  expect(reply.ok).toBe(true)
  await page.waitForLoadState('networkidle')
  await page.screenshot({ path: join(shotDir, 'entry.png') })
  expect(problems).toEqual([])
  await page.close()
})

test('a page without the token reaches nothing', async () => {
  const page = await browser.newPage()
  const refused = page.waitForResponse((r) => r.url().endsWith('/__lumdra/invoke'))
  await page.goto(host.url)
  expect((await refused).status()).toBe(403)
  await page.close()
})
