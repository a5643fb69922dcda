// The directory-tree export in a real browser: a folder of the fake Quark
// drive, picked in the drive browser, is written as a tree text into a
// local folder, against the built core, with the drive served on loopback.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { launchBrowser, openAppPage, seedQuarkAccount, serveFakeQuarkDrive, shotDir, startHost, type Host, type ServedFakeDrive } from './harness'

let fake: ServedFakeDrive
let host: Host
let browser: Awaited<ReturnType<typeof launchBrowser>>
const out = mkdtempSync(join(tmpdir(), 'lumdra-export-'))
beforeAll(async () => {
  fake = await serveFakeQuarkDrive()
  host = await startHost({ endpoints: { roles: fake.roles } })
  seedQuarkAccount(host, 'e2e-user')
  browser = await launchBrowser()
  mkdirSync(shotDir, { recursive: true })
  await fake.control({ op: 'addUser', pus: 'e2e-user' })
})
afterAll(async () => {
  await browser?.close()
  await host?.stop()
  await fake?.stop()
  rmSync(out, { recursive: true, force: true })
})
test('exports a folder picked in the drive browser into a local text file', async () => {
  await fake.control({ op: 'addNodes', pus: 'e2e-user', parent: '0', items: [{ name: '资料', children: [{ name: 'a.txt' }, { name: 'b', children: [{ name: 'c.txt' }] }] }] })
  const { page, problems } = await openAppPage(browser, host, '/export-tree', '.export-tree', { roles: fake.roles })
  await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
  await page.waitForSelector('.file-browser__row', { timeout: 15_000 })
  await page.locator('.file-browser__row').first().click()
  await page.waitForSelector('.task-list', { timeout: 10_000 })
  expect(await page.locator('.folder-selector__path').first().inputValue()).toBe('/资料')
  await page.locator('.folder-selector__path').nth(1).fill(out)
  await page.locator('.batch-page__run').click()

  await expect.poll(() => page.locator('.task-list__row .task-list__status-text').allTextContents(), { timeout: 20_000 }).toEqual(['导出完成'])
  const file = join(out, '资料_文件目录.txt')
  expect(await page.locator('.task-list__row .task-list__new-name').textContent()).toContain(file)
  expect(readFileSync(file, 'utf8')).toBe(['资料', '├── b/', '│   └── c.txt', '└── a.txt'].join('\n'))
  await page.screenshot({ path: join(shotDir, 'export-tree.png'), fullPage: true })
  expect(problems).toEqual([])
}, 60_000)
