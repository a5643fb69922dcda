// The batch pages as a user meets them, in a real browser against the built
// core and the fake Quark and UC drives served from ui/fakes/quark: every
// drive button of the folder field answers, a listing the drive refuses is
// shown as a failed scan in the drive's words, and a folder download from
// the file browser shows its progress and its end.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, expect, test } from 'vitest'
import { pageUrl, shotDir, useFakeQuarkSession, watchProblems } from './harness'

const USER = 'e2e-user'
const LISTING = '/1/clouddrive/file/sort'
const session = useFakeQuarkSession(
  USER,
  () => {
    const now = new Date().toISOString()
    return {
      diskConfigs: {
        quark: { renameRules: [{ id: 'rule-1-aaaaaaaaa', name: '关键词替换: ep', type: 'keyword', pattern: 'ep', replacement: 'ep_HD', enabled: true, createdAt: now, updatedAt: now }] },
      },
      cleanKeywords: [{ id: 'keyword-1-aaaaaaaaa', keyword: '广告', enabled: true, createdAt: now, updatedAt: now }],
    }
  },
  ['quark', 'uc'],
)
const local = mkdtempSync(join(tmpdir(), 'lumdra-batch-pages-'))
afterAll(() => rmSync(local, { recursive: true, force: true }))

// Quark: a folder with nested, oddly named files; UC: a folder of its own.
const FILES = Array.from({ length: 40 }, (_, index) => ({ name: `ep${index} [1080p] 第${index}集 #&%.mkv`, size: 10 + index }))
let folderFid = ''
let adFid = ''
beforeAll(async () => {
  const { fids } = await session.fake.control<{ fids: string[] }>({
    op: 'addNodes',
    pus: USER,
    parent: '0',
    items: [
      { name: 'Q资料', children: [...FILES, { name: '广告.txt', size: 3 }, { name: '子 目录', children: [{ name: 'ep_extra.mp4', size: 4 }] }] },
      { name: '素材', children: [{ name: 'ad.txt', size: 3 }] },
    ],
  })
  folderFid = fids[0]
  const [ad] = await session.fake.control<{ fid: string }[]>({ op: 'children', pus: USER, fid: fids[1] })
  adFid = ad.fid
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: 'U资料', children: [{ name: 'u.txt', size: 1 }] }] }, 'uc_api')
})

// A page of the app at `route` with `storage` in localStorage, once `ready` shows.
async function openPage(route: string, ready: string, storage: Record<string, unknown> = {}): Promise<{ page: Page; problems: string[] }> {
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 860 } })
  await page.addInitScript((entries) => {
    localStorage.setItem('user_agreement_accepted', JSON.stringify({ accepted: true, version: '1.0.0', timestamp: '' }))
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value))
  }, storage)
  const problems = watchProblems(page)
  await page.goto(pageUrl(session.host, route, { roles: session.fake.roles }))
  await page.waitForSelector(ready, { timeout: 15_000 })
  await page.locator('#startup-loader').waitFor({ state: 'detached', timeout: 15_000 })
  return { page, problems }
}

const browserNames = (page: Page) => page.locator('.file-browser__name').allTextContents()
const toasts = (page: Page) => page.locator('.floating-message__text').allTextContents()

const FIELD_PAGES = [
  { route: '/rename', ready: '.batch-rename' },
  { route: '/clean', ready: '.ad-cleaner' },
  { route: '/random-insert', ready: '.random-insert' },
  { route: '/export-tree', ready: '.export-tree' },
  { route: '/batch-share', ready: '.batch-share' },
]

test('every drive button of the folder field answers on every page that shows it', async () => {
  for (const { route, ready } of FIELD_PAGES) {
    // A signed-in drive opens the browser on its own root.
    for (const [drive, root] of [['quark', 'Q资料'], ['uc', 'U资料']]) {
      const { page, problems } = await openPage(route, ready)
      await page.locator(`${ready} .folder-selector .folder-selector__drive[data-drive="${drive}"]`).first().click()
      await expect.poll(() => browserNames(page), { timeout: 15_000, message: `${route} ${drive}` }).toContain(root)
      if (drive === 'quark') await page.screenshot({ path: join(shotDir, `folder-field-${route.slice(1)}.png`) })
      expect(problems, `${route} ${drive}`).toEqual([])
      await page.close()
    }
    // A drive without an account leads to its sign-in; the export page does not offer a drive that cannot export.
    for (const drive of ['baidu', 'xunlei']) {
      const { page } = await openPage(route, ready)
      if (route === '/export-tree' && drive === 'xunlei') {
        expect(await page.locator(`${ready} .folder-selector__drive[data-drive="${drive}"]`).count(), route).toBe(0)
        await page.close()
        continue
      }
      await page.locator(`${ready} .folder-selector .folder-selector__drive[data-drive="${drive}"]`).first().click()
      await expect.poll(() => decodeURIComponent(new URL(page.url()).hash), { timeout: 10_000, message: `${route} ${drive}` }).toBe(`#/settings?tab=account&disk=${drive}`)
      await page.close()
    }
  }
}, 240_000)

// Each scanning page started on the Quark folder, up to the moment its scan runs.
const SCANS: { name: string; start(fail: () => Promise<unknown>): Promise<Page> }[] = [
  {
    name: 'rename',
    async start(fail) {
      const { page } = await openPage('/rename', '.batch-rename')
      await fail()
      await page.locator('.folder-selector__path').fill('/Q资料')
      await page.locator('.batch-page__run').click()
      return page
    },
  },
  {
    name: 'cleaner',
    async start(fail) {
      const { page } = await openPage('/clean', '.ad-cleaner')
      await fail()
      await page.locator('.folder-selector__path').fill('/Q资料')
      await page.locator('.batch-page__run').click()
      return page
    },
  },
  {
    name: 'insertion',
    async start(fail) {
      const { page } = await openPage('/random-insert', '.random-insert', {
        'lumdra-ad-insert-files': { version: '1.0.0', data: { quark: [{ fid: adFid, file_name: 'ad.txt' }] }, timestamp: 0 },
        'lumdra-ad-insert-target': { version: '1.0.0', data: { quark: { path: '/Q资料', fid: folderFid } }, timestamp: 0 },
      })
      const run = page.locator('.random-insert__run')
      await expect.poll(() => run.isEnabled(), { timeout: 15_000 }).toBe(true)
      await fail()
      await run.click()
      return page
    },
  },
  {
    name: 'batch share',
    async start(fail) {
      const now = new Date().toISOString()
      const library = {
        categories: [],
        fileCategoryMap: {},
        selectionSets: [
          {
            id: 'set-1', name: '资料夹', scope: 'file', source: 'manual', createdAt: now, updatedAt: now,
            items: [{ refId: folderFid, name: 'Q资料', diskType: 'quark', isFolder: true, signature: 'Q资料|0|' }],
          },
        ],
      }
      const { page } = await openPage('/batch-share', '.batch-share', { 'lumdra:library': library })
      await page.locator('.batch-share__import').click()
      await page.locator('.batch-share__set strong', { hasText: '资料夹' }).click()
      await page.locator('.batch-share__restore').click()
      await page.locator('.batch-share__replace').click()
      await page.getByText('递归分享').click()
      await fail()
      await page.locator('.batch-share__run').click()
      return page
    },
  },
  {
    name: 'export',
    async start(fail) {
      const { page } = await openPage('/export-tree', '.export-tree')
      await page.locator('.folder-selector__drive[data-drive="quark"]').first().click()
      await page.locator('.file-browser__row', { hasText: 'Q资料' }).click({ timeout: 15_000 })
      await expect.poll(() => page.locator('.folder-selector__path').first().inputValue()).toBe('/Q资料')
      await page.locator('.folder-selector__path').nth(1).fill(local)
      await fail()
      await page.locator('.batch-page__run').click()
      return page
    },
  },
]

const FAILURES: { kind: string; status: number; body?: Record<string, unknown>; raw?: string; text: string }[] = [
  { kind: 'HTTP 500', status: 500, body: { status: 500, code: 50001, message: 'server busy' }, text: 'server busy' },
  { kind: 'code 31001', status: 200, body: { status: 401, code: 31001, message: '登录已过期' }, text: '登录已过期' },
  // A gateway's own page, not the drive's JSON: said as a sentence, never as markup.
  { kind: 'HTML 502', status: 502, raw: '<html>bad gateway</html>', text: '网盘服务器暂时出错（HTTP 502，bad gateway），请稍后重试' },
]

test('a listing the drive refuses is a failed scan in the drive’s words on every page that scans', async () => {
  for (const failure of FAILURES) {
    for (const scan of SCANS) {
      const label = `${scan.name}, ${failure.kind}`
      const page = await scan.start(() => session.fake.control({ op: 'failNext', path: LISTING, times: 1000, status: failure.status, body: failure.body, raw: failure.raw }))
      if (scan.name === 'export') {
        // The export's own row tells the failure.
        await expect.poll(() => toasts(page), { timeout: 30_000, message: label }).toContain(`导出失败: ${failure.text}`)
        // The row shows the start of a long text.
        const [shown, ...more] = await page.locator('.task-list__row .task-list__status-text').allTextContents()
        expect(more, label).toEqual([])
        expect(failure.text.startsWith(shown.replace(/\.\.\.$/, '')), `${label}: ${shown}`).toBe(true)
      } else {
        await expect.poll(() => toasts(page), { timeout: 30_000, message: label }).toContain(`扫描失败，未能获取文件列表：${failure.text}`)
        expect(await page.locator('.task-list__row').count(), label).toBe(0)
      }
      if (scan.name === 'rename') expect(await page.locator('.task-list__empty').textContent(), label).toBe(`扫描失败：${failure.text}`)
      const body = await page.locator('body').innerText()
      expect(body.match(/无法找到文件夹|找不到文件夹|扫描完成|完成！|<html>/)?.[0], `${label}: ${body}`).toBeUndefined()
      await page.screenshot({ path: join(shotDir, `scan-failure-${scan.name.replace(' ', '-')}-${failure.kind.replace(' ', '-')}.png`) })
      await session.fake.control({ op: 'clearFailures' })
      await page.close()
    }
  }
}, 300_000)

test('a folder download from the file browser shows its progress and ends with its counts', async () => {
  const files = Array.from({ length: 150 }, (_, index) => ({ name: `第${String(index).padStart(3, '0')}集 (高清) & 花絮.mp4`, size: 2000 + index }))
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name: '下载合集', children: [...files.slice(0, 100), { name: '附录', children: files.slice(100) }] }] })
  const { page, problems } = await openPage('/rename', '.batch-rename')
  await page.route('**/__lumdra/invoke', async (route) => {
    const call = JSON.parse(route.request().postData() ?? '{}') as { cmd?: string }
    if (call.cmd !== 'plugin:dialog|open') return route.continue()
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: local }) })
  })
  await page.locator('.batch-rename .folder-selector__drive[data-drive="quark"]').click()
  const row = page.locator('.file-browser__row', { has: page.locator('.file-browser__name', { hasText: '下载合集' }) })
  await row.click({ button: 'right', timeout: 15_000 })
  await page.locator('.file-browser__menu-item[data-action="download"]').click()

  // Progress shows at once and moves through the files.
  const label = page.locator('.file-browser__progress-label')
  await expect.poll(() => label.textContent(), { timeout: 5_000 }).toMatch(/^下载文件夹 下载合集（/)
  await expect.poll(() => label.textContent(), { timeout: 30_000 }).toMatch(/^下载文件夹 下载合集（\d+\/150）/)
  await page.screenshot({ path: join(shotDir, 'folder-download-progress.png') })
  await expect.poll(() => toasts(page), { timeout: 120_000 }).toContain('文件夹下载完成：下载合集（150 个文件）')
  await page.screenshot({ path: join(shotDir, 'folder-download-done.png') })
  const saved = join(local, '下载合集')
  expect(readdirSync(saved).filter((name) => name.endsWith('.mp4'))).toHaveLength(100)
  expect(readdirSync(join(saved, '附录'))).toHaveLength(50)
  expect(problems).toEqual([])
  await page.close()
}, 180_000)
