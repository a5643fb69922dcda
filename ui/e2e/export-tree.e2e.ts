// The directory-tree export in a real browser: a folder of the fake Quark
// drive, picked in the drive browser, is written as a tree text into a
// local folder, against the built core, with the drive served on loopback.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
const session = useFakeQuarkSession(USER)
const out = mkdtempSync(join(tmpdir(), 'lumdra-export-'))
afterAll(() => rmSync(out, { recursive: true, force: true }))

test('exports a folder picked in the drive browser into a local text file', async () => {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '资料', children: [{ name: 'a.txt' }, { name: 'b', children: [{ name: 'c.txt' }] }] }] })
  const { page, problems } = await session.open('/export-tree', '.export-tree')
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
