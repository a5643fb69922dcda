// Folder listings the fake Quark drive cuts short, on the pages that rely on
// whole folders, in a real browser against the built core: the cleaner and
// the renamer fail with the cut in the drive's words and change nothing; the
// tree export keeps each entry once and notes the cut folder; a typed path
// finds a folder past its parent's first page.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, afterEach, expect, test } from 'vitest'
import { shotDir, useFakeQuarkSession } from './harness'

const USER = 'e2e-user'
const session = useFakeQuarkSession(USER)
const { names } = session
const out = mkdtempSync(join(tmpdir(), 'lumdra-cuts-'))
afterAll(() => rmSync(out, { recursive: true, force: true }))
afterEach(() => session.fake.control({ op: 'set', laterPages: '', repeatPages: false }))

const files = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => ({ name: `${prefix}${String(i).padStart(4, '0')}.txt`, size: 3 }))
const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()
const rowTexts = (page: Page, selector: string) => page.locator(`.task-list__row ${selector}`).allTextContents()

async function addFolder(name: string, children: unknown[]): Promise<void> {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name, children }] })
}

async function cleanerRun(folder: string, cut: Record<string, unknown>): Promise<Page> {
  const { page } = await session.open('/clean', '.ad-cleaner')
  await page.locator('.folder-selector__path').fill(folder)
  await page.locator('.ad-cleaner .config-bar__button').click()
  await page.locator('.keyword-manager__keyword').fill('广告')
  await page.locator('.keyword-manager__keyword').press('Enter')
  await expect.poll(() => page.locator('.keyword-manager__card').allTextContents()).toEqual([expect.stringContaining('广告')])
  await page.keyboard.press('Escape')
  await page.locator('[data-box="recursive"]').check()
  await session.fake.control({ op: 'set', ...cut })
  await page.locator('.batch-page__run').click()
  return page
}

test('the tree export keeps each entry of a folder whose page 2 repeats page 1 once and notes the cut', async () => {
  await addFolder('导出', files(2100, 'f'))
  const { page } = await session.open('/export-tree', '.export-tree')
  // The file's first test: the folder is the root's only entry, picked in the drive browser.
  await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
  await page.waitForSelector('.file-browser__row', { timeout: 15_000 })
  await page.locator('.file-browser__row').first().click()
  await page.waitForSelector('.task-list', { timeout: 10_000 })
  expect(await page.locator('.folder-selector__path').first().inputValue()).toBe('/导出')
  await page.locator('.folder-selector__path').nth(1).fill(out)
  await session.fake.control({ op: 'set', repeatPages: true })
  await page.locator('.batch-page__run').click()
  await expect.poll(() => rowTexts(page, '.task-list__status-text'), { timeout: 60_000 }).toEqual(['导出完成'])
  const lines = readFileSync(join(out, '导出_文件目录.txt'), 'utf8').split('\n')
  const entries = lines.filter((line) => /f\d{4}\.txt$/.test(line))
  expect(new Set(entries).size).toBe(entries.length)
  expect(entries).toHaveLength(2000)
  expect(lines.some((line) => line.includes('(获取失败: 列表已截断: 服务重复返回同一页)'))).toBe(true)
  await page.close()
}, 120_000)

test.each([
  ['an empty page 2 that promises more', '/清理甲', { laterPages: 'empty' }, false, '列表已截断: 服务返回空页，却说还有后续'],
  ["a failing page 2 of a sub-folder", '/清理乙', { laterPages: 'fail' }, true, '扫描文件夹失败: 子: 列表已截断: 第 2 页读取失败: internal server error'],
])('the cleaner on a folder whose listing has %s fails with the cut and deletes nothing', async (_what, folder, cut, nested, words) => {
  const name = folder.slice(1)
  await addFolder(name, nested ? [{ name: '广告.txt', size: 3 }, { name: '子', children: files(120, '广告') }] : files(151, '广告'))
  const page = await cleanerRun(folder, cut)
  await expect.poll(() => toasts(page), { timeout: 30_000 }).toContain(`扫描失败，文件列表不完整：${words}`)
  await session.fake.control({ op: 'set', laterPages: '' })
  expect(await names(folder)).toHaveLength(nested ? 2 : 151)
  if (nested) expect(await names(`${folder}/子`)).toHaveLength(120)
  expect(await rowTexts(page, '.task-list__status-text')).not.toContain('已删除')
  await page.screenshot({ path: join(shotDir, `clean-cut-${name}.png`) })
  await page.close()
}, 90_000)

test('the renamer finds a typed folder past its parent\'s first page and fails, renaming nothing, when its pages repeat', async () => {
  // 217 entries before it: the folder sits on page 3 of the root.
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: files(217, '根') })
  await addFolder('大文件夹', [{ name: '[ad]第01集.mkv', size: 3 }, { name: '[ad]第02集.mkv', size: 3 }, { name: '片花.mp4', size: 3 }])
  const { page } = await session.open('/rename', '.batch-rename')
  await page.locator('.folder-selector__path').fill('/大文件夹')
  await page.locator('.batch-rename .config-bar__button').click()
  await page.locator('.rule-editor__add').click()
  await page.locator('.rule-editor__pattern').fill('[ad]')
  await page.locator('.rule-editor__pattern').press('Enter')
  await expect.poll(() => page.locator('.rule-editor__rule').count()).toBe(1)
  await page.locator('.rule-editor__close').click()

  await session.fake.control({ op: 'set', repeatPages: true })
  await page.locator('.batch-page__run').click()
  await expect.poll(() => toasts(page), { timeout: 30_000 }).toContain('扫描失败，文件列表不完整：列表已截断: 服务重复返回同一页')
  await session.fake.control({ op: 'set', repeatPages: false })
  expect(await names('/大文件夹')).toEqual(['[ad]第01集.mkv', '[ad]第02集.mkv', '片花.mp4'])

  // The same path on the whole listing: the folder on page 3 is found and renamed.
  await page.locator('.batch-page__run').click()
  await expect.poll(() => names('/大文件夹'), { timeout: 60_000 }).toEqual(['片花.mp4', '第01集.mkv', '第02集.mkv'].sort())
  await page.close()
}, 180_000)

